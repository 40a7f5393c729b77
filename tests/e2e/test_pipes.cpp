// A log read once, from a pipe, standard input or a FIFO, into a new output
// file: it is copied into the work file while it is scanned, sorted from that
// copy, and the copy goes at the end. The output is the one the file gives.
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

}  // namespace
