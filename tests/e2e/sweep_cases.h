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

inline void prepare(const Sweep& s, const TempDir& dir) {
    if (!s.mode->piped) dir.write("LOG.TXT", s.log);
    if (s.mode->backup && std::string(s.mode->backup).find('/') != std::string::npos) dir.mkdir("BAK");
}

// The log's sorted form, as the release program makes it.
inline std::string sorted_of(const std::string& log) {
    TempDir dir("quilvex-sweep-");
    dir.write("LOG.TXT", log);
    EXPECT_EQ(run_release({"-S", "LOG.TXT", "SORTED.TXT"}, dir.path()).status, 0);
    return dir.read("SORTED.TXT");
}

inline std::map<std::string, long> read_counts(const std::string& text) {
    std::map<std::string, long> counts;
    std::istringstream in(text);
    std::string kind;
    long n;
    while (in >> kind >> n) counts[kind] = n;
    return counts;
}

// The calls of a clean run, by kind and in all ("calls"); none when it failed.
inline std::map<std::string, long> count_calls(const Sweep& s) {
    TempDir dir("quilvex-sweep-");
    prepare(s, dir);
    RunResult r = run_mode(s, dir, {{"QUILVEX_TEST_CALLS", dir.at("calls")}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (r.status != 0) return {};
    return read_counts(dir.read("calls"));
}

// The crash layer's states follow the run's commits, at every stride-th
// of the calls of a clean run: dropped leaves only names and data that were committed (so the log,
// its sorted form, or a copy complete because it was committed before its
// name), kept leaves what the run has made; at some call a file made but
// not yet committed is in the one and not in the other, and at some the
// sorted log is in place.
inline void expect_crash_states_follow_the_commits(const Sweep& s, long calls, long stride) {
    bool made_not_committed = false, sorted_kept = false;
    for (long n = 1; n <= calls; n += stride) {
        SCOPED_TRACE("crash at call " + std::to_string(n));
        std::map<std::string, std::vector<std::string>> left;
        bool ended = false;
        for (const char* how : {"dropped", "kept"}) {
            TempDir dir("quilvex-crash-");
            prepare(s, dir);
            RunResult r = run_mode(s, dir, {{"QUILVEX_TEST_CRASH", std::to_string(n) + ":" + how}});
            // The copy threads' calls share the numbering: a run may make a
            // call or two fewer than the counted one and end before call n,
            // whole (then it is a complete run, nothing crashed).
            if (r.status == 0 && n + 2 >= calls) {
                EXPECT_EQ(dir.read("LOG.TXT"), s.sorted) << "a run that ended without the crash";
                ended = true;
                break;
            }
            EXPECT_EQ(r.status, CRASH_STATUS);
            left[how] = files_of(dir);
            if (std::string(how) == "dropped") {
                for (const std::string& rel : left[how]) {
                    std::string data = dir.read(rel);
                    EXPECT_TRUE(data == s.log || data == s.sorted) << rel << " holds what was never committed";
                }
            } else if (dir.read("LOG.TXT") == s.sorted) {
                sorted_kept = true;
            }
        }
        if (ended) continue;
        for (const std::string& rel : left["kept"])
            if (std::find(left["dropped"].begin(), left["dropped"].end(), rel) == left["dropped"].end())
                made_not_committed = true;
    }
    EXPECT_TRUE(made_not_committed) << "no crash dropped a file made and not committed";
    EXPECT_TRUE(sorted_kept) << "no crash came after the sorted log was in place";
}

}  // namespace sweep_cases
