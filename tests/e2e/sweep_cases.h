// What the sweeps over a run's host calls share on both hosts: the log they
// sort, the modes and store set-ups they take, how a mode is run, and the
// files a case leaves.
#pragma once
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e/driver_expect.h"

namespace sweep_cases {

inline constexpr int CRASH_STATUS = 86;  // the status of a run the crash layer ended

inline bool full_sweep() {
    const char* v = std::getenv("QUILVEX_SWEEP");
    return v && std::string(v) == "full";
}

// count shuffled short messages: 4,500 make about 250 KB, whose index swaps
// with the disk store alone in 64 KB of conventional memory.
inline std::string sweep_log(int count) {
    std::vector<int> numbers(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) numbers[static_cast<size_t>(i)] = i;
    std::mt19937 rng(19);
    std::shuffle(numbers.begin(), numbers.end(), rng);
    std::string log = cp932("- 会議室 MES(1)\r\n");
    char message[128];
    for (int n : numbers) {
        std::snprintf(message, sizeof message, "%05d/%05d ABC12345 t\r\nbody of message %d, some text\r\n", n,
                      count, n);
        log += message;
    }
    return log;
}

struct Mode {
    const char* what;
    std::vector<std::string> args;
    const char* output;  // where the sorted log goes
    const char* backup;  // where the former log is kept, or null
    bool piped;          // the log comes on standard input
};

inline const Mode MODES[] = {
    {"new file", {"-S", "LOG.TXT", "OUT.TXT"}, "OUT.TXT", nullptr, false},
    {"backup", {"-S", "-B", "LOG.TXT"}, "LOG.TXT", "LOG.BAK", false},
    {"backup directory", {"-S", "-BBAK", "LOG.TXT"}, "LOG.TXT", "BAK/LOG.TXT", false},
    {"work file", {"-S", "LOG.TXT"}, "LOG.TXT", nullptr, false},
    {"from a pipe", {"-S", "-", "OUT.TXT"}, "OUT.TXT", nullptr, true},
};

struct Stores {
    const char* what;
    std::map<std::string, std::string> env;
};

inline const Stores STORES[] = {
    {"default stores", {}},
    {"disk store alone", {{"QUILVEX_EMS", "0"}, {"QUILVEX_XMS", "0"}, {"QUILVEX_CONVMEM", "64"}}},
};

// What one sweep runs on: the mode, the stores, the log and its sorted form.
struct Sweep {
    const Mode* mode;
    const Stores* stores;
    std::string log;
    std::string sorted;
};

inline RunResult run_mode(const Sweep& s, const TempDir& dir, const std::map<std::string, std::string>& extra) {
    auto env = s.stores->env;
    for (auto& [k, v] : extra) env[k] = v;
    return test_host::run(quilvex_binary(env), s.mode->args, dir.path(), quilvex_environment(env),
                          s.mode->piped ? s.log : std::string());
}

// Every file under the directory (one level of subdirectories), by
// relative name.
inline std::vector<std::string> files_of(const TempDir& dir) {
    std::vector<std::string> files;
    for (const std::string& name : dir.list()) {
        if (test_host::kind_of(dir.at(name)) == test_host::Kind::Directory) {
            for (const std::string& inner : dir.list(name)) files.push_back(name + "/" + inner);
        } else {
            files.push_back(name);
        }
    }
    return files;
}

}  // namespace sweep_cases
