// A log read once, from a pipe, standard input or a FIFO, into a new output
// file: it is copied while it is scanned (into a file without a name, on
// Windows one under a name no work file has), sorted from that copy,
// and the copy goes at the end. The output is the one the file gives.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "e2e/driver_expect.h"
#include "e2e/pipe_logs.h"

namespace {

const char* const WORK_LEFT = "前回の作業ﾌｧｲﾙが残っています(%s)";
const char* const LOG_KEPT = "元のﾛｸﾞは%sに残っています";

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

// A work file that is already there is in no run's way: the copy of a
// pipe has no name of its own (Linux), or one that no run's work file can
// have (Windows), and the file stays as it is.
TEST(Pipes, AWorkFileThereStandsInNoPipeRunsWay) {
    const std::string log = many_messages();
    const char* const left[] = {"~QUILVEX.$$$", "tmp/~QUILVEX.$$$"};
    const std::vector<std::string> args[] = {{"-S", "-", "OUT.TXT"}, {"-S", "-Wtmp", "-", "OUT.TXT"}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(left[i]);
        TempDir dir;
        dir.write(left[i], "an earlier run's copy");
        RunResult r = run_piped(args[i], dir.path(), log);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(dir.read("OUT.TXT"), sorted_from_file(log));
        EXPECT_EQ(dir.read(left[i]), "an earlier run's copy");
    }
}

// Two runs from pipes in one directory at once: each has a copy of its own,
// both complete, and nothing is left.
TEST(Pipes, TwoPipeRunsInOneDirectoryBothComplete) {
    const std::string log = many_messages();
    std::string big;
    while (big.size() < 4 * 1024 * 1024) big += log.substr(log.find("\r\n") + 2);
    big = log.substr(0, log.find("\r\n") + 2) + big;
    const std::string sorted = sorted_from_file(big);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        RunResult a, b;
        std::thread first([&] { a = run_piped({"-S", "-", "A.TXT"}, dir.path(), big); });
        std::thread second([&] { b = run_piped({"-S", "-", "B.TXT"}, dir.path(), big); });
        first.join();
        second.join();
        EXPECT_EQ(a.status, 0) << a.out;
        EXPECT_EQ(b.status, 0) << b.out;
        EXPECT_EQ(dir.read("A.TXT"), sorted);
        EXPECT_EQ(dir.read("B.TXT"), sorted);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.TXT", "B.TXT"}));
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
// one, stays beside the work file under the sorted log's name with the work
// file's extension, and is named; where that is taken, as the work file.
TEST(Pipes, TextAfterACtrlZKeepsTheCopy) {
    const std::string log = many_messages();
    const std::string tail = "\x1a" "00001/00300 ABC12345 after the end\r\n";
    struct Case {
        std::vector<std::string> args;
        const char* taken;  // a file there before, or null
        const char* kept;
    };
    const Case cases[] = {
        {{"-S", "-", "OUT.TXT"}, nullptr, "OUT.$$$"},
        {{"-S", "-Wtmp", "-", "OUT.TXT"}, nullptr, "tmp/OUT.$$$"},
        {{"-S", "-", "OUT.TXT"}, "OUT.$$$", "~QUILVEX.$$$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        TempDir dir;
        dir.mkdir("tmp");
        if (c.taken) dir.write(c.taken, "another file");
        RunResult r = run_piped(c.args, dir.path(), log + tail);
        EXPECT_EQ(r.status, 0);
        std::string count = std::to_string(tail.size() - 1);
        EXPECT_EQ(r.out, cp932_console("ﾌｧｲﾙ終端(1Ah)以降の" + count + "ﾊﾞｲﾄは処理していません\n") +
                             message(LOG_KEPT, dos_path(dir.at(c.kept))) + "\r\n");
        EXPECT_EQ(dir.read("OUT.TXT"), sorted_from_file(log));
        EXPECT_EQ(dir.read(c.kept), log + tail);
        if (c.taken) {
            EXPECT_EQ(dir.read(c.taken), "another file");
        }
    }
}

}  // namespace
