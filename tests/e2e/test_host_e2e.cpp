// The host side of the real binary: a bad QUILVEX_TEST_FAIL stops it before
// anything else, QUILVEX_TEST_CALLS is written on every way out, a failed
// call of the swap file at the first, a middle or the last of its seeks ends
// the run with the manager's internal error and leaves the log as it was,
// and the swap file has no name while a run goes on, even one killed outright.
#include "e2e/run_helper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A log of count messages in a scattered order: its index is far beyond
// the 128 KB the manager keeps in memory.
std::string scattered_log(int count) {
    std::string log = cp932("- テスト会議室 MES(12):ログ\r\n");
    char line[96];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "%05d/%05d ABC%05d title\r\nbody %d\r\n", (i * 7919) % count, i,
                      i % 7919, i);
        log += line;
    }
    return log;
}

const std::map<std::string, std::string> kDiskOnly = {{"QUILVEX_XMS", "0"}, {"QUILVEX_EMS", "0"}};

// The counts file: "kind count" for every kind, in order.
std::map<std::string, uint64_t> read_counts(const std::string& text) {
    static const char* const kinds[] = {"open",   "create", "read", "write", "seek",    "close",
                                        "delete", "rename", "commit", "lock", "truncate", "thread"};
    std::map<std::string, uint64_t> counts;
    std::istringstream in(text);
    for (const char* kind : kinds) {
        std::string name;
        uint64_t n;
        EXPECT_TRUE(in >> name >> n) << text;
        EXPECT_EQ(name, kind) << text;
        counts[name] = n;
    }
    std::string rest;
    EXPECT_FALSE(in >> rest) << "more than a line per kind: " << text;
    return counts;
}

std::vector<std::string> swap_names(const TempDir& dir) {
    std::vector<std::string> names;
    for (const std::string& n : dir.list())
        if (n.rfind("$", 0) == 0) names.push_back(n);
    return names;
}

TEST(HostE2E, BadTestFailValueStopsTheRunBeforeAnything) {
    TempDir dir;
    const std::string log = scattered_log(10);
    dir.write("LOG.TXT", log);
    for (const char* value : {"write", "write:0", "nothing:1", "read:1:300"}) {
        SCOPED_TRACE(value);
        RunResult r = run_quilvex({"LOG.TXT"}, dir.path(), {{"QUILVEX_TEST_FAIL", value}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(std::string("QUILVEX_TEST_FAIL: bad value \"") + value + "\"", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
        EXPECT_TRUE(dir.read("LOG.TXT") == log);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"LOG.TXT"});
    }
}

TEST(HostE2E, CountsFileOnEveryWayOut) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int status;
    } cases[] = {
        {"a complete run", {"-S", "LOG.TXT", "OUT.TXT"}, {}, 0},
        {"a command-line error", {"-Q", "LOG.TXT"}, {}, 1},
        {"the manager's fatal end", {"-S", "LOG.TXT", "OUT.TXT"},
         {{"QUILVEX_XMS", "0"}, {"QUILVEX_EMS", "0"}, {"VMTMP", "/nonexistent-quilvex-dir"}}, 255},
        {"a bad setting", {"LOG.TXT"}, {{"QUILVEX_CONVMEM", "x"}}, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("LOG.TXT", scattered_log(20000));
        auto env = c.env;
        env["QUILVEX_TEST_CALLS"] = dir.at("calls.txt");
        RunResult r = run_quilvex(c.args, dir.path(), env);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        ASSERT_TRUE(dir.exists("calls.txt"));
        auto counts = read_counts(dir.read("calls.txt"));
        if (c.status == 0) {  // the log opened, read and written out
            EXPECT_GE(counts["open"], 1u);
            EXPECT_GE(counts["read"], 2u);
            EXPECT_GE(counts["write"], 1u);
            EXPECT_GE(counts["close"], 2u);
        }
    }
}

// Seeks of a run with only a disk store are the swap file's: each failed one
// ends the run as an internal error of saving or loading a page.
TEST(HostE2E, SwapFileFailuresEndTheRunAndKeepTheLog) {
    const std::string log = scattered_log(30000);
    TempDir base;
    base.write("LOG.TXT", log);
    auto env = kDiskOnly;
    env["VMTMP"] = base.path();
    env["QUILVEX_TEST_CALLS"] = base.at("calls.txt");
    RunResult r = run_quilvex({"-S", "LOG.TXT", "OUT.TXT"}, base.path(), env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    uint64_t seeks = read_counts(base.read("calls.txt"))["seek"];
    ASSERT_GT(seeks, 1000u) << "the run did not page through the swap file";

    const std::string save = "DED_Uva ERR=50:ZOVUV internal error: vm_dos(1024) write()\r\n";
    const std::string load = "DED_Uva ERR=50:ZOVUV internal error: vm_dos(897) read()\r\n";
    struct Case {
        std::string fail;
        const std::string* text;  // null: that of saving or of loading
    } cases[] = {
        {"seek:1", &save},  // the first page out
        {"seek:" + std::to_string(seeks / 2), nullptr},
        {"seek:" + std::to_string(seeks), &load},  // the last page in
        {"seek:" + std::to_string(seeks / 3) + "+", nullptr},
        {"write:1:39,seek:2", &save},  // the output's writes come later
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.fail);
        TempDir dir;
        dir.write("LOG.TXT", log);
        auto fail_env = kDiskOnly;
        fail_env["VMTMP"] = dir.path();
        fail_env["QUILVEX_TEST_FAIL"] = c.fail;
        RunResult f = run_quilvex({"-S", "LOG.TXT", "OUT.TXT"}, dir.path(), fail_env);
        EXPECT_EQ(f.status, 255);
        if (c.text) {
            EXPECT_EQ(f.out, *c.text);
        } else {
            EXPECT_TRUE(f.out == save || f.out == load) << f.out;
        }
        EXPECT_TRUE(dir.read("LOG.TXT") == log);
        EXPECT_EQ(swap_names(dir), std::vector<std::string>{});
    }
}

TEST(HostE2E, KilledRunLeavesNoSwapFile) {
    TempDir dir;
    const std::string log = scattered_log(60000);
    dir.write("LOG.TXT", log);
    auto env = kDiskOnly;
    env["VMTMP"] = dir.path();
    // In place, with a work file; what it shows goes to a file beside the log.
    test_host::Process run = start_quilvex({"-S", "LOG.TXT"}, dir.path(), dir.at("console"), env);
    // Caught with its swap file open, stopped there and looked at, then killed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string swap;
    while (swap.empty() && std::chrono::steady_clock::now() < deadline && !run.ended_within(0)) {
        swap = run.open_file(dir.at("$AA.AAA"));
        if (swap.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    bool seen = !swap.empty();
    if (seen) run.pause();
    EXPECT_TRUE(seen) << "the run was never seen with its swap file open";
    if (test_host::on_windows()) {
        // The name stays while the file is open: the system takes it away with the handle.
        EXPECT_EQ(swap_names(dir), seen ? std::vector<std::string>{"$AA.AAA"} : std::vector<std::string>{});
    } else {
        EXPECT_EQ(swap, seen ? dir.at("$AA.AAA") + " (deleted)" : "");
        EXPECT_EQ(swap_names(dir), std::vector<std::string>{}) << "a name while the run goes on";
    }
    if (seen) run.kill();
    int status = run.wait();
    EXPECT_EQ(status, seen ? test_host::killed_status() : 0);
    EXPECT_EQ(swap_names(dir), std::vector<std::string>{});
}

}  // namespace
