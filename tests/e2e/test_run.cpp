// The run end to end: where the copy of an in-place run goes, what every
// failure shows and leaves behind, and that no failure costs the log.
#include <algorithm>
#include <gtest/gtest.h>

#include "e2e/driver_expect.h"

namespace {

const char* const OPEN_INPUT = "入力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";
const char* const OPEN_OUTPUT = "出力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";
const char* const WRITE_FAILED = "出力ﾌｧｲﾙ書き込みｴﾗｰ!(%s)";
const char* const WORK_LEFT = "前回の作業ﾌｧｲﾙが残っています(%s)";
const char* const LOG_KEPT = "元のﾛｸﾞは%sに残っています";

std::string expand(std::string s, const TempDir& dir) {
    for (size_t at; (at = s.find("{D}")) != std::string::npos;) s.replace(at, 3, dos_path(dir.path()));
    return s;
}

// The copy's name and place: an in-place run makes its copy as the work
// file, beside the backup with -B; a file (or anything) already at that name
// is left for the user and the run refuses before it writes anything.
TEST(Run, CopyGoesWhereTheOptionsSay) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* blocker;  // directory made where the copy is expected
        const char* format;
        const char* shown;
    };
    const Case cases[] = {
        {"work file beside the input, typed with \"/\"", {"sub/LOG.TXT"}, "sub/~QUILVEX.$$$", WORK_LEFT,
         "{D}\\sub\\~QUILVEX.$$$"},
        {"-W alone: the current directory", {"-W", "sub\\LOG.TXT"}, "~QUILVEX.$$$", WORK_LEFT,
         "{D}\\~QUILVEX.$$$"},
        {"-W with a directory", {"-wtmp\\", "sub\\LOG.TXT"}, "tmp/~QUILVEX.$$$", WORK_LEFT,
         "{D}\\tmp\\~QUILVEX.$$$"},
        {"-W on another drive", {"-WE:", "sub\\LOG.TXT"}, "e/~QUILVEX.$$$", WORK_LEFT, "E:\\~QUILVEX.$$$"},
        {"bare -B: beside the input", {"-B", "sub\\LOG.TXT"}, "sub/~QUILVEX.$$$", WORK_LEFT,
         "{D}\\sub\\~QUILVEX.$$$"},
        {"-B with a directory: there", {"-Bold", "sub\\LOG.TXT"}, "old/~QUILVEX.$$$", WORK_LEFT,
         "{D}\\old\\~QUILVEX.$$$"},
        {"-B wins over -W", {"-Wtmp", "-B", "sub\\LOG.TXT"}, "sub/~QUILVEX.$$$", WORK_LEFT,
         "{D}\\sub\\~QUILVEX.$$$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("sub/LOG.TXT", small_log());
        dir.mkdir("tmp");
        dir.mkdir("old");
        dir.mkdir("e");
        if (c.blocker) dir.mkdir(c.blocker);
        auto before = snapshot(dir.path());
        RunResult r = run_quilvex(c.args, dir.path(), {{"QUILVEX_DRIVE_E", dir.at("e")}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, cp932_console(BANNER_U8) + cp932_console("★ 解析処理\n") +
                             usage_console(message(c.format, expand(c.shown, dir)), false));
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// The copy takes the backup's name only once the sorted log is in place:
// when it cannot, the sorted log stays and the copy is named.
TEST(Run, BackupThatCannotTakeItsNameIsNamed) {
    TempDir dir;
    dir.write("LOG.TXT", small_log());
    dir.mkdir("LOG.BAK");
    dir.write("LOG.BAK/keep", "x");
    RunResult r = run_quilvex({"-S", "-B", "LOG.TXT"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, message(LOG_KEPT, dos_path(dir.path()) + "\\~QUILVEX.$$$") + "\r\n");
    EXPECT_EQ(dir.read("LOG.TXT"), small_log_sorted());
    EXPECT_EQ(dir.read("~QUILVEX.$$$"), small_log());
    EXPECT_EQ(dir.read("LOG.BAK/keep"), "x");
}

TEST(Run, FinishedRunsLeaveTheRightFiles) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::vector<std::string> left;
        const char* sorted_in;
    };
    const std::string size = std::to_string(small_log().size());
    const Case cases[] = {
        {"backup wins over -W, no work file made", {"-B", "-W.", "-Sxyz", "LOG.TXT"}, {}, {"LOG.BAK", "LOG.TXT"},
         "LOG.TXT"},
        {"output named: -B and -W only validated", {"-B.", "-W.", "-S", "LOG.TXT", "OUT.TXT"}, {},
         {"LOG.TXT", "OUT.TXT"}, "OUT.TXT"},
        {"-W alone leaves no work file", {"-W", "-S", "LOG.TXT"}, {}, {"LOG.TXT"}, "LOG.TXT"},
        {"free space equal to the input passes", {"-S", "LOG.TXT"}, {{"QUILVEX_FREE_C", size}}, {"LOG.TXT"},
         "LOG.TXT"},
        {"free space equal, backup", {"-S", "-B", "LOG.TXT"}, {{"QUILVEX_FREE_C", size}}, {"LOG.BAK", "LOG.TXT"},
         "LOG.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("LOG.TXT", small_log());
        RunResult r = run_quilvex(c.args, dir.path(), c.env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.list(), c.left);
        EXPECT_EQ(dir.read(c.sorted_in), small_log_sorted());
    }
}

// The null device as the output (C:\dev\null, Windows' NUL) takes the
// sorted log: a device is neither cut to the log's length nor left as a
// partial output, and the log stays as it was.
TEST(Run, TheNullDeviceTakesTheOutput) {
    const std::string log = cp932("- 会議室 MES(1)\r\n") + "00002/00002 ABC12345 b\r\nB\r\n00001/00002 ABC12345 a\r\nA\r\n";
    TempDir dir;
    dir.write("LOG.TXT", log);
    RunResult r = run_quilvex({"-S", "LOG.TXT", test_host::null_device()}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"LOG.TXT"});
    EXPECT_EQ(dir.read("LOG.TXT"), log);
}

TEST(Run, LogWithoutMessagesChangesNothing) {
    const std::string text = cp932("- 会議室 MES(1)\r\nただの文章です。\r\n12/34 ABC12345 x\r\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"-B", "LOG.TXT"},
         cp932_console(std::string(BANNER_U8) + "★ 解析処理\n" + " →処理完了\n" + "×会議室ﾛｸﾞではありませんでした\n")},
        {{"-S", "-B", "LOG.TXT"}, ""},
        {{"-S", "LOG.TXT"}, ""},
        {{"-S", "LOG.TXT", "OUT.TXT"}, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("LOG.TXT", text);
        RunResult r = run_quilvex(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"LOG.TXT"});
        EXPECT_EQ(dir.read("LOG.TXT"), text);
    }
}

TEST(Run, FailuresAfterTheStartShowTheirPath) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* format;
        const char* shown;
    };
    const Case cases[] = {
        {"output in a missing directory", {"-S", "LOG.TXT", "none\\OUT.TXT"}, OPEN_OUTPUT, "{D}\\none\\OUT.TXT"},
        // A drive without a root cannot report its free space; the open names the path.
        {"output on a drive that does not exist", {"-S", "LOG.TXT", "X:\\OUT.TXT"}, OPEN_OUTPUT, "X:\\OUT.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("LOG.TXT", small_log());
        auto before = snapshot(dir.path());
        RunResult r = run_quilvex(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        // Under -S the banner was never shown, so the usage text brings it.
        EXPECT_EQ(r.out, usage_console(message(c.format, expand(c.shown, dir))));
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// Writes that fail: the log is never lost, the run never ends with 0.
// (A full disk: Linux's /dev/full through a link, and on every host the
// fault layer's, every write of the output failing with it.)
TEST(Run, FailedWritesKeepTheLog) {
    TempDir dir;
    dir.write("LOG.TXT", small_log());
    dir.mkdir("d");
    const std::map<std::string, std::string> drive_d = {{"QUILVEX_DRIVE_D", dir.at("d")}};

    struct Full {
        const char* what;
        std::map<std::string, std::string> env;
    } fulls[] = {{"/dev/full", {}}, {"an injected full disk", {{"QUILVEX_TEST_FAIL", "write:1+:39"}}}};
    for (const Full& f : fulls) {
        SCOPED_TRACE(f.what);
        std::string why;
        if (f.env.empty() && (test_host::full_device().empty() ||
                              !test_host::make_symlink("/dev/full", dir.at("FULL.TXT"), &why)))
            continue;  // no such device on this host
        RunResult r = run_quilvex({"-S", "LOG.TXT", "FULL.TXT"}, dir.path(), f.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_console(message(WRITE_FAILED, dos_path(dir.path()) + "\\FULL.TXT")));
        EXPECT_EQ(dir.read("LOG.TXT"), small_log());
        test_host::remove_tree(dir.at("FULL.TXT"));
    }

    // A link that someone left at the work file's name is never written
    // through: the run refuses before it writes anything. (Symbolic links
    // where the host makes them; hard links on every host.)
    struct Link {
        std::vector<std::string> args;
        const char* link;
        bool symbolic;
    };
    const Link links[] = {{{"-S", "-WD:\\", "LOG.TXT"}, "d/~QUILVEX.$$$", true},
                          {{"-S", "-BD:", "LOG.TXT"}, "d/~QUILVEX.$$$", true},
                          {{"-S", "-WD:\\", "LOG.TXT"}, "d/~QUILVEX.$$$", false},
                          {{"-S", "-BD:", "LOG.TXT"}, "d/~QUILVEX.$$$", false}};
    dir.write("VICTIM.TXT", "not to be touched");
    for (const Link& c : links) {
        SCOPED_TRACE(c.args[1] + (c.symbolic ? " symbolic" : " hard"));
        std::string why;
        if (!c.symbolic) {
            test_host::hard_link(dir.at("VICTIM.TXT"), dir.at(c.link));
        } else if (!test_host::make_symlink(dir.at("VICTIM.TXT"), dir.at(c.link), &why)) {
            continue;  // no symbolic link on this host: the hard ones stand
        }
        RunResult r = run_quilvex(c.args, dir.path(), drive_d);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_console(message(WORK_LEFT, std::string("D:\\") + (c.link + 2))));
        EXPECT_EQ(dir.read("LOG.TXT"), small_log());
        EXPECT_EQ(dir.read("VICTIM.TXT"), "not to be touched");
        test_host::remove_tree(dir.at(c.link));
    }
}

// The manager ends the program itself (no swap store can take the pages):
// the input of an in-place run stays as it was, and no work file is left.
TEST(Run, FatalManagerErrorLeavesTheInput) {
    std::string log;
    for (int i = 9000; i > 0; --i) log += std::to_string(10000 + i) + "/99999 ABC12345 title\r\nbody\r\n";
    const std::map<std::string, std::string> no_stores = {
        {"QUILVEX_EMS", "0"}, {"QUILVEX_XMS", "0"}, {"VMTMP", "/nonexistent-quilvex-dir"}};
    for (const char* mode : {"-W", "-B"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        dir.write("LOG.TXT", log);
        RunResult r = run_quilvex({"-S", mode, "LOG.TXT"}, dir.path(), no_stores);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"LOG.TXT"});
        EXPECT_EQ(dir.read("LOG.TXT"), log);
    }
}

TEST(Run, ConferenceHeaderStandsOnItsOwnLine) {
    const std::string messages = "002/002   ABC12345 b\r\n001/002   ABC12345 a\r\n";
    const std::string sorted = "001/002   ABC12345 a\r\n002/002   ABC12345 b\r\n";
    struct Case {
        std::string head;        // lines before the messages
        std::string first_line;  // prefix of the output's first line; empty: no conference header
    };
    const Case cases[] = {
        {cp932("- 会議室 MES(1) " + std::string(100, 'x') + "\r\n"), cp932("- 会議室 MES(1) xxxx")},
        {cp932("- 会議室 MES(1)\r\n"), cp932("- 会議室 MES(1)")},
        {"", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("LOG.TXT", c.head + messages);
        RunResult r = run_quilvex({"-S", "LOG.TXT", "OUT.TXT"}, dir.path());
        ASSERT_EQ(r.status, 0);
        std::string out = dir.read("OUT.TXT");
        if (c.first_line.empty()) {
            EXPECT_EQ(out, sorted);
            continue;
        }
        // A header is cut to its 81 bytes and still ends its line before the first message.
        size_t eol = out.find("\r\n");
        ASSERT_NE(eol, std::string::npos);
        EXPECT_EQ(eol, std::min<size_t>(c.head.size() - 2, 81));
        EXPECT_EQ(out.substr(0, c.first_line.size()), c.first_line);
        EXPECT_EQ(out.substr(eol + 2), sorted);
    }
}

}  // namespace
