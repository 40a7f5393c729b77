// The host side of the real binary: a bad QUILVEX_TEST_FAIL stops it before
// anything else, QUILVEX_TEST_CALLS is written on every way out, a failed
// call of the swap file at the first, a middle or the last of its seeks ends
// the run with the manager's internal error and leaves the log as it was,
// and the swap file has no name while a run goes on, even one killed outright.
#include "e2e/run_helper.h"

#include <gtest/gtest.h>

#include <cctype>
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

// The counts file: "kind count" for every kind, in order, then "calls
// count" (at least the kinds' sum), "failed N" after a fault, then
// "FILE:kind count" lines.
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
    std::string name;
    uint64_t calls = 0, sum = 0;
    EXPECT_TRUE(in >> name >> calls && name == "calls") << text;
    for (auto& [kind, n] : counts) sum += n;
    EXPECT_GE(calls, sum) << text;
    std::map<std::string, uint64_t> by_file;
    uint64_t n;
    while (in >> name >> n) {
        if (name == "failed") {
            EXPECT_LE(n, calls) << text;
            continue;
        }
        size_t colon = name.rfind(':');
        EXPECT_NE(colon, std::string::npos) << name;
        if (colon != std::string::npos) by_file[name.substr(colon + 1)] += n;
    }
    EXPECT_TRUE(in.eof()) << text;
    for (auto& [kind, total] : by_file) EXPECT_LE(total, counts[kind]) << kind << " of the files above the kind's";
    return counts;
}

std::vector<std::string> swap_names(const TempDir& dir) {
    std::vector<std::string> names;
    for (const std::string& n : dir.list())
        if (n.rfind("$", 0) == 0) names.push_back(n);
    return names;
}

// The release program has no test layer: every QUILVEX_TEST_* variable,
// good or bad, leaves its run as it is without them.
TEST(HostE2E, ReleaseProgramIgnoresTheTestVariables) {
    const std::string log = scattered_log(3000);
    TempDir clean;
    clean.write("LOG.TXT", log);
    RunResult expected = run_release({"LOG.TXT", "OUT.TXT"}, clean.path());
    ASSERT_EQ(expected.status, 0) << expected.out << expected.err;
    const std::map<std::string, std::string> envs[] = {
        {{"QUILVEX_TEST_FAIL", "write:1+:39"}},
        {{"QUILVEX_TEST_FAIL", "open:1+"}, {"QUILVEX_TEST_CALLS", "calls.txt"}},
        {{"QUILVEX_TEST_FAIL", "nothing"}},
        {{"QUILVEX_TEST_BREAK", "3"}},
        {{"QUILVEX_TEST_CRASH", "5:dropped"}},
    };
    for (const auto& env : envs) {
        SCOPED_TRACE(env.begin()->first + "=" + env.begin()->second);
        TempDir dir;
        dir.write("LOG.TXT", log);
        RunResult r = run_release({"LOG.TXT", "OUT.TXT"}, dir.path(), env);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, expected.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.read("OUT.TXT"), clean.read("OUT.TXT"));
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"LOG.TXT", "OUT.TXT"}));
    }
}

TEST(HostE2E, BadTestFailValueStopsTheRunBeforeAnything) {
    TempDir dir;
    const std::string log = scattered_log(10);
    dir.write("LOG.TXT", log);
    for (const char* value : {"write", "write:0", "nothing:1", "read:1:300", "@write:1", "A/B@write:1"}) {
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

// A fault by file counts only that file's calls of its kind: the output's
// first write, the swap file's first seek, the copy's creation; the log of a
// run to a new file is never written, so a fault on its writes never comes.
TEST(HostE2E, FaultsByFileHitThatFileAlone) {
    const std::string log = scattered_log(30000);
    struct Case {
        const char* fail;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"OUT.TXT@write:1", {"-S", "LOG.TXT", "OUT.TXT"}, 1},
        {"out.txt@write:1+", {"-S", "LOG.TXT", "OUT.TXT"}, 1},
        {"LOG.TXT@write:1", {"-S", "LOG.TXT", "OUT.TXT"}, 0},
        {"<temp>@seek:1", {"-S", "LOG.TXT", "OUT.TXT"}, 255},
        {"~QUILVEX.PRT@create:1", {"-S", "LOG.TXT"}, 1},
        {"~QUILVEX.PRT@create:2", {"-S", "LOG.TXT"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        TempDir dir;
        dir.write("LOG.TXT", log);
        auto env = kDiskOnly;
        env["QUILVEX_TEST_FAIL"] = c.fail;
        env["QUILVEX_TEST_CALLS"] = dir.at("calls.txt");
        RunResult r = run_quilvex(c.args, dir.path(), env);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.args.size() == 3) {
            EXPECT_EQ(dir.read("LOG.TXT"), log);
        }
        // The failed call is counted on its file, under its upper-cased name.
        std::string file(c.fail, std::string(c.fail).find('@'));
        if (file != "<temp>")
            for (char& ch : file) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        std::string kind = std::string(c.fail).substr(file.size() + 1);
        kind = kind.substr(0, kind.find(':'));
        std::string counts = dir.read("calls.txt");
        read_counts(counts);
        if (c.status != 0) {
            EXPECT_NE(counts.find("\n" + file + ":" + kind + " "), std::string::npos) << counts;
        }
    }
}

// The interruption layer: at the chosen host call the run is interrupted as
// by the user, and ends as an interrupted run; the crash layer ends it with
// its own status; bad values stop the run before anything.
TEST(HostE2E, InterruptionAndCrashAtAChosenCall) {
    const std::string log = scattered_log(3000);
    TempDir base;
    base.write("LOG.TXT", log);
    RunResult counted = run_quilvex({"-S", "LOG.TXT", "OUT.TXT"}, base.path(), {{"QUILVEX_TEST_CALLS", base.at("calls")}});
    ASSERT_EQ(counted.status, 0);
    std::istringstream in(base.read("calls"));
    std::string word;
    uint64_t calls = 0;
    while (in >> word && word != "calls") {
    }
    ASSERT_TRUE(in >> calls);
    for (uint64_t n : {calls / 3, calls / 2}) {
        SCOPED_TRACE("interrupted at call " + std::to_string(n) + " of " + std::to_string(calls));
        TempDir dir;
        dir.write("LOG.TXT", log);
        RunResult r = run_quilvex({"-S", "LOG.TXT", "OUT.TXT"}, dir.path(), {{"QUILVEX_TEST_BREAK", std::to_string(n)}});
        EXPECT_EQ(r.status, test_host::interrupted_status(test_host::Interruption::CtrlC)) << r.out << r.err;
        EXPECT_EQ(r.out, cp932_console("×中断しました\n"));
        EXPECT_EQ(dir.list(), std::vector<std::string>{"LOG.TXT"});
    }
    for (const char* how : {"dropped", "kept", "names"}) {
        SCOPED_TRACE(how);
        TempDir dir;
        dir.write("LOG.TXT", log);
        RunResult r = run_quilvex({"-S", "LOG.TXT", "OUT.TXT"}, dir.path(),
                                  {{"QUILVEX_TEST_CRASH", std::to_string(calls / 2) + ":" + how}});
        EXPECT_EQ(r.status, 86);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.read("LOG.TXT"), log);
    }
    for (auto [name, value] : {std::pair{"QUILVEX_TEST_BREAK", "0"}, std::pair{"QUILVEX_TEST_BREAK", "x"},
                               std::pair{"QUILVEX_TEST_CRASH", "5"}, std::pair{"QUILVEX_TEST_CRASH", "5:lost"}}) {
        SCOPED_TRACE(std::string(name) + "=" + value);
        RunResult r = run_quilvex({"-S", "LOG.TXT", "OUT.TXT"}, base.path(), {{name, value}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(std::string(name) + ": bad value", 0), 0u) << r.err;
    }
}

// An interruption at any call up to the output's first writes leaves no
// output file: the one the run created goes, even when the interruption
// comes while it is being created.
TEST(HostE2E, InterruptedRunLeavesNoNewOutput) {
    const std::string log = scattered_log(3000);
    for (int n = 1; n <= 30; ++n) {
        SCOPED_TRACE("interrupted at call " + std::to_string(n));
        TempDir dir;
        dir.write("LOG.TXT", log);
        RunResult r = run_quilvex({"-S", "LOG.TXT", "OUT.TXT"}, dir.path(), {{"QUILVEX_TEST_BREAK", std::to_string(n)}});
        EXPECT_EQ(r.status, test_host::interrupted_status(test_host::Interruption::CtrlC)) << r.out << r.err;
        EXPECT_EQ(dir.list(), std::vector<std::string>{"LOG.TXT"});
        EXPECT_EQ(dir.read("LOG.TXT"), log);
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
