// Logs read once, through a pipe: the program's environment for them, a log
// of many messages, and what the program makes of the same log as a file.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "e2e/driver_expect.h"

inline std::map<std::string, std::string> run_env(const std::map<std::string, std::string>& extra = {}) {
    auto env = test_host::base_environment();
    env["LC_ALL"] = "C";
    env["QUILVEX_CHARSET"] = "CP932";
    for (auto& [k, v] : extra) env[k] = v;
    return env;
}

// Runs the program with input on its standard input, through a pipe.
inline RunResult run_piped(const std::vector<std::string>& args, const std::string& cwd, const std::string& input) {
    return test_host::run(QUILVEX_BIN, args, cwd, run_env(), input);
}

inline std::string many_messages() {
    std::string log = cp932("- 会議室 MES(1)\r\n");
    for (int i = 300; i > 0; --i) {
        char header[64];
        std::snprintf(header, sizeof header, "%05d/00300 ABC12345 t\r\n", (i * 37) % 301);
        log += header + cp932("本文\r\n") + std::string(static_cast<size_t>(i % 50), 'x') + "\r\n";
    }
    return log;
}

// What the program makes of the same log as a file.
inline std::string sorted_from_file(const std::string& log) {
    TempDir dir;
    dir.write("LOG.TXT", log);
    RunResult r = run_quilvex({"-S", "LOG.TXT", "OUT.TXT"}, dir.path());
    EXPECT_EQ(r.status, 0);
    return dir.read("OUT.TXT");
}

