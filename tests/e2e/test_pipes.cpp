// A log read once, from a pipe, standard input or a FIFO, into a new output
// file: it is copied into the work file while it is scanned, sorted from that
// copy, and the copy goes at the end. The output is the one the file gives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "e2e/driver_expect.h"

namespace {

const char* const WORK_LEFT = "前回の作業ﾌｧｲﾙが残っています(%s)";
const char* const OPEN_OUTPUT = "出力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";
const char* const TOO_BIG = "入力ﾌｧｲﾙが大きすぎます(%s)";
const char* const LOG_KEPT = "元のﾛｸﾞは%sに残っています";

std::map<std::string, std::string> run_env(const std::map<std::string, std::string>& extra = {}) {
    auto env = test_host::base_environment();
    env["LC_ALL"] = "C";
    env["QUILVEX_CHARSET"] = "CP932";
    for (auto& [k, v] : extra) env[k] = v;
    return env;
}

// Runs the program with input on its standard input, through a pipe.
RunResult run_piped(const std::vector<std::string>& args, const std::string& cwd, const std::string& input) {
    return test_host::run(QUILVEX_BIN, args, cwd, run_env(), input);
}

std::string many_messages() {
    std::string log = cp932("- 会議室 MES(1)\r\n");
    for (int i = 300; i > 0; --i) {
        char header[64];
        std::snprintf(header, sizeof header, "%05d/00300 ABC12345 t\r\n", (i * 37) % 301);
        log += header + cp932("本文\r\n") + std::string(static_cast<size_t>(i % 50), 'x') + "\r\n";
    }
    return log;
}

// What the program makes of the same log as a file.
std::string sorted_from_file(const std::string& log) {
    TempDir dir;
    dir.write("LOG.TXT", log);
    RunResult r = run_quilvex({"-S", "LOG.TXT", "OUT.TXT"}, dir.path());
    EXPECT_EQ(r.status, 0);
    return dir.read("OUT.TXT");
}

TEST(Pipes, StandardInputSortsAsTheFileDoes) {
    const std::string log = many_messages();
    const std::string sorted = sorted_from_file(log);
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"the work file in the current directory", {"-S", "-", "OUT.TXT"}},
        {"the work file in the -W directory", {"-S", "-Wtmp", "-", "OUT.TXT"}},
        {"-B only validated", {"-S", "-B", "-", "OUT.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.mkdir("tmp");
        RunResult r = run_piped(c.args, dir.path(), log);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.read("OUT.TXT"), sorted);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"OUT.TXT", "tmp"}));
        EXPECT_TRUE(dir.list("tmp").empty());
    }
}

// The work file's place, seen through a work file that is already there.
TEST(Pipes, TheCopyGoesWhereAnInPlaceRunPutsIt) {
    const std::string log = many_messages();
    struct Case {
        std::vector<std::string> args;
        const char* left;
    };
    const Case cases[] = {{{"-S", "-", "OUT.TXT"}, "~QUILVEX.$$$"}, {{"-S", "-Wtmp", "-", "OUT.TXT"}, "tmp/~QUILVEX.$$$"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        TempDir dir;
        dir.write(c.left, "an earlier run's copy");
        auto before = snapshot(dir.path());
        RunResult r = run_piped(c.args, dir.path(), log);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_console(message(WORK_LEFT, dos_path(dir.at(c.left)))));
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST(Pipes, APipeWithoutAMessageLeavesNothing) {
    TempDir dir;
    const std::string text = cp932("ただの文章です。\r\nno header here\r\n");
    RunResult r = run_piped({"-", "OUT.TXT"}, dir.path(), text);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, cp932_console(std::string(BANNER_U8) + "★ 解析処理\n" + " →処理完了\n" +
                                   "×会議室ﾛｸﾞではありませんでした\n"));
    EXPECT_TRUE(dir.list().empty());
}

// Text after a Ctrl-Z reaches only the copy: the copy of a pipe, its only
// one, stays and is named.
TEST(Pipes, TextAfterACtrlZKeepsTheCopy) {
    const std::string log = many_messages();
    const std::string tail = "\x1a" "00001/00300 ABC12345 after the end\r\n";
    TempDir dir;
    RunResult r = run_piped({"-S", "-", "OUT.TXT"}, dir.path(), log + tail);
    EXPECT_EQ(r.status, 0);
    std::string count = std::to_string(tail.size() - 1);
    EXPECT_EQ(r.out, cp932_console("ﾌｧｲﾙ終端(1Ah)以降の" + count + "ﾊﾞｲﾄは処理していません\n") +
                         message(LOG_KEPT, dos_path(dir.at("~QUILVEX.$$$"))) + "\r\n");
    EXPECT_EQ(dir.read("OUT.TXT"), sorted_from_file(log));
    EXPECT_EQ(dir.read("~QUILVEX.$$$"), log + tail);
}

// A FIFO named as the input: read once, like standard input; named as the
// input of an in-place run it cannot be rewritten and is refused.
TEST(Pipes, AFifoIsReadOnce) {
    const std::string log = many_messages();
    const std::string sorted = sorted_from_file(log);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"new output file", {"-S", "FIFO", "OUT.TXT"}, 0},
        {"in place", {"-S", "FIFO"}, 1},
        {"in place with a backup", {"-S", "-B", "FIFO"}, 1},
    };
    // A run that refuses the FIFO closes it under the writer: that write fails,
    // it must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(::mkfifo(dir.at("FIFO").c_str(), 0600), 0);
        std::thread writer([&] {
            std::ofstream f(dir.at("FIFO"), std::ios::binary);
            f.write(log.data(), static_cast<std::streamsize>(log.size()));
        });
        RunResult r = run_quilvex(c.args, dir.path());
        writer.join();
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(dir.read("OUT.TXT"), sorted);
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"FIFO", "OUT.TXT"}));
        } else {
            EXPECT_EQ(r.out, usage_console(message(OPEN_OUTPUT, dos_path(dir.at("FIFO")))));
            EXPECT_EQ(dir.list(), std::vector<std::string>{"FIFO"});
        }
    }
}

// A pipe that goes past 2^31 - 1 bytes, in one long line or in many: its
// offsets no longer fit, so the run stops, removes what it made and says why.
TEST(Pipes, APipePastTwoGigabytesIsRefused) {
    TempDir dir;
    struct statvfs fs;
    ASSERT_EQ(::statvfs(dir.path().c_str(), &fs), 0);
    if (uint64_t(fs.f_bavail) * fs.f_frsize < (uint64_t{5} << 30))
        GTEST_SKIP() << "the copy of 2 GB needs more free disk than this machine has";
    const char* const feeds[] = {
        "{ printf '00001/00001 ABC12345 x\\r\\n'; head -c 2147483648 /dev/zero; }",
        "{ printf '00001/00001 ABC12345 x\\r\\n'; yes 'a line of the body' | head -c 2147483648; }",
    };
    for (const char* feed : feeds) {
        SCOPED_TRACE(feed);
        std::string command = std::string(feed) + " | '" + QUILVEX_BIN + "' -S - OUT.TXT";
        RunResult r = test_host::run("/bin/sh", {"-c", command}, dir.path(), run_env());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_console(message(TOO_BIG, "-")));
        EXPECT_TRUE(dir.list().empty());
    }
}

}  // namespace
