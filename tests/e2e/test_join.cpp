// Logs joined (-J) end to end: three logs with title lines give the sort of
// the three joined without them; the title lines are nowhere in the output;
// a later file's copy of a number wins; a file that does not end its last
// line does not run into the next; standard input may be one of them; the
// report counts per input; -C takes the last input's stamp; the free space
// asked for is their sum; and every refusal shows its message with nothing
// written.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/pipe_logs.h"

namespace {

std::string H(int number, const std::string& title) {
    char line[64];
    std::snprintf(line, sizeof line, "%05d/00001 ABC12345 ", number);
    return line + title + "\r\n";
}

struct Piece {
    const char* name;
    std::string title;  // the lines before the first message header
    std::string body;   // from the first message header on
};

// The files of a year each: a title, a conference header, messages; 1999's
// last line has no line end, and 2000 repeats numbers of both.
const std::vector<Piece>& years() {
    static const std::vector<Piece> pieces = {
        {"1998.LOG", cp932("ＮＩＦＴＹ　ＦＰＣ　1998年保存分\r\n\r\n"),
         cp932("- 雑談会議室 MES(1)\r\n") + H(3, "a3") + "a3 body\r\n" + H(1, "a1") + "a1 body\r\n" + H(5, "a5") +
             "a5 body\r\n"},
        {"1999.LOG", cp932("ＮＩＦＴＹ　ＦＰＣ　1999年保存分\r\n"),
         cp932("- 雑談会議室 MES(2)\r\n") + H(2, "b2") + "b2 body\r\n" + H(3, "b3") + "b3 body without end"},
        {"2000.LOG", cp932("2000年保存分\r\n----\r\n"),
         H(1, "c1") + "c1 body\r\n" + H(4, "c4") + "c4 body\r\n" + H(3, "c3") + "c3 body\r\n"},
    };
    return pieces;
}

// What the program makes of one log: the oracle the joined runs match.
std::string sorted_alone(const std::string& log) { return sorted_from_file(log); }

TEST(Join, ThreeLogsAsOneWithoutTheirTitles) {
    TempDir dir;
    std::string joined;  // the bodies as one log, each ending its last line
    for (const Piece& p : years()) {
        dir.write(p.name, p.title + p.body);
        joined += p.body;
        if (joined.back() != '\n') joined += "\r\n";
    }
    RunResult r = run_quilvex({"-S", "-J", "1998.LOG", "1999.LOG", "2000.LOG", "ALL.LOG"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    const std::string all = dir.read("ALL.LOG");
    EXPECT_EQ(all, sorted_alone(joined));
    for (const Piece& p : years()) {
        EXPECT_EQ(all.find(p.title), std::string::npos) << p.name;
        EXPECT_EQ(dir.read(p.name), p.title + p.body);  // the inputs stay as they were
    }
    // The latest copy is the later file's: 1 and 3 of 2000, and 1999's last
    // line ended on its own.
    EXPECT_NE(all.find(H(1, "c1")), std::string::npos);
    EXPECT_NE(all.find(H(3, "c3")), std::string::npos);
    EXPECT_EQ(all.find("a1 body"), std::string::npos);
    EXPECT_EQ(all.find("b3 body"), std::string::npos);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"1998.LOG", "1999.LOG", "2000.LOG", "ALL.LOG"}));
}

// Files that begin with a header right away, their numbers running on from
// one file into the next: each message's range ends with its file, so the
// messages that follow one another in the output are still read each from
// its own file.
TEST(Join, MessagesRunningOnAcrossFiles) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
    } cases[] = {
        {"in order", {H(1, "a") + "a\r\n" + H(2, "b"), H(3, "c") + "c\r\n" + H(4, "d") + "d", H(5, "e")}},
        {"a file of text alone between", {H(1, "a") + H(2, "b"), "text alone\r\n", H(3, "c") + H(4, "d")}},
        {"an empty file first", {"", H(2, "b") + "b", H(1, "a") + "a\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<std::string> args{"-S", "-J"};
        std::string joined;
        for (size_t k = 0; k < c.files.size(); ++k) {
            std::string name = "P" + std::to_string(k) + ".LOG";
            dir.write(name, c.files[k]);
            args.push_back(name);
            joined += c.files[k];
            if (!joined.empty() && joined.back() != '\n') joined += "\r\n";
        }
        args.push_back("ALL.LOG");
        RunResult r = run_quilvex(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        // Text alone in a file between stands after a message's end in the
        // joined one: that single log keeps it in the message before it.
        std::string expected = sorted_alone(joined);
        if (std::string(c.what) == "a file of text alone between") {
            size_t at = expected.find("text alone\r\n");
            ASSERT_NE(at, std::string::npos);
            expected.erase(at, std::string("text alone\r\n").size());
        }
        EXPECT_EQ(dir.read("ALL.LOG"), expected);
    }
}

// The order given is the order of the log: the last file's copy wins, and
// -J may stand anywhere among the names.
TEST(Join, TheLaterFileWins) {
    struct Case {
        std::vector<std::string> args;
        const char* one;    // the copy of message 1 kept
        const char* three;  // the copy of message 3 kept
    } cases[] = {
        {{"-S", "-J", "1998.LOG", "1999.LOG", "2000.LOG", "ALL.LOG"}, "c1", "c3"},
        {{"-S", "2000.LOG", "1999.LOG", "-J", "1998.LOG", "ALL.LOG"}, "a1", "a3"},
        {{"-S", "2000.LOG", "1998.LOG", "1999.LOG", "ALL.LOG", "-j"}, "a1", "b3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.one + std::string(c.three));
        TempDir dir;
        for (const Piece& p : years()) dir.write(p.name, p.title + p.body);
        RunResult r = run_quilvex(c.args, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string all = dir.read("ALL.LOG");
        EXPECT_NE(all.find(H(1, c.one)), std::string::npos);
        EXPECT_NE(all.find(H(3, c.three)), std::string::npos);
        EXPECT_EQ(all.find(cp932("保存分")), std::string::npos);
    }
}

// Standard input, once, anywhere among the inputs: read in its place, its
// copy gone at the end.
TEST(Join, StandardInputAsOneOfThem) {
    TempDir dir;
    const auto& y = years();
    dir.write("1998.LOG", y[0].title + y[0].body);
    dir.write("2000.LOG", y[2].title + y[2].body);
    RunResult r = run_piped({"-S", "-J", "1998.LOG", "-", "2000.LOG", "ALL.LOG"}, dir.path(), y[1].title + y[1].body);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.read("ALL.LOG"), sorted_alone(y[0].body + y[1].body + "\r\n" + y[2].body));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"1998.LOG", "2000.LOG", "ALL.LOG"}));
}

// Only one input may be read once: standard input under two names (a pipe
// through /dev/stdin, a host that has it) is refused before anything is read.
TEST(Join, OneInputReadOnce) {
    if (test_host::on_windows()) return;  // no /dev/stdin
    TempDir dir;
    dir.write("1998.LOG", years()[0].title + years()[0].body);
    auto before = snapshot(dir.path());
    RunResult r = run_piped({"-J", "-", "1998.LOG", "/dev/stdin", "ALL.LOG"}, dir.path(), years()[1].body);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage_console(message("ﾊﾟﾗﾒﾀの指定がおかしい(%s)", "/dev/stdin")));
    EXPECT_EQ(snapshot(dir.path()), before);
}

// The report names every input with the messages kept from it, and each
// near-miss line by its input and its line there.
TEST(Join, ReportCountsPerInput) {
    TempDir dir;
    for (const Piece& p : years()) dir.write(p.name, p.title + p.body);
    dir.write("2000.LOG", years()[2].title + years()[2].body + "00004/0001 ABC12345 four digits\r\n");
    RunResult r = run_quilvex({"-S", "-L", "-J", "1998.LOG", "1999.LOG", "2000.LOG", "ALL.LOG"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string d = dos_path(dir.path()) + "\\";
    EXPECT_EQ(r.out, cp932_console("★ ﾚﾎﾟｰﾄ\n"
                                   " 入力ﾌｧｲﾙ             : " + d + "1998.LOG (1件)\n"
                                   " 入力ﾌｧｲﾙ             : " + d + "1999.LOG (1件)\n"
                                   " 入力ﾌｧｲﾙ             : " + d + "2000.LOG (3件)\n"
                                   " 出力ﾌｧｲﾙ             : " + d + "ALL.LOG\n"
                                   " 書き込んだﾒｯｾｰｼﾞ     : 5件\n"
                                   " 省いた古いｺﾋﾟｰ       : 3件\n"
                                   " 番号の範囲           : #00001～#00005\n"
                                   " 欠番                 : なし\n"
                                   " ﾍｯﾀﾞに似た行         : 1行\n"
                                   "     " + d + "2000.LOG 9行目\n"
                                   " 会議室               : 1室\n"
                                   "     雑談会議室 : 8件\n"));
}

// The stamp options work as for one log; -C takes the stamp of the last
// input, wherever it stands.
TEST(Join, StampOptions) {
    struct Case {
        std::vector<std::string> options;
        PackedStamp stamp;
    } cases[] = {
        {{"-C"}, make_stamp(2000, 12, 31, 12, 0, 0)},
        {{"-R1998.LOG"}, make_stamp(1998, 12, 31, 10, 0, 0)},
        {{"-R1999.LOG", "-T08:30:00"}, make_stamp(1999, 12, 31, 8, 30, 0)},
        {{"-D2001/02/03", "-C"}, make_stamp(2000, 12, 31, 12, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front());
        TempDir dir;
        for (const Piece& p : years()) dir.write(p.name, p.title + p.body);
        set_mtime(dir.at("1998.LOG"), 1998, 12, 31, 10, 0, 0);
        set_mtime(dir.at("1999.LOG"), 1999, 12, 31, 11, 0, 0);
        set_mtime(dir.at("2000.LOG"), 2000, 12, 31, 12, 0, 0);
        std::vector<std::string> args{"-S"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (const char* a : {"-J", "1998.LOG", "1999.LOG", "2000.LOG", "ALL.LOG"}) args.push_back(a);
        RunResult r = run_quilvex(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(dos_stamp_of(dir.at("ALL.LOG")), c.stamp);
    }
}

// The output needs the room of all the inputs together: exactly that is
// enough, a byte less is refused.
TEST(Join, FreeSpaceForTheirSum) {
    size_t sum = 0;
    for (const Piece& p : years()) sum += p.title.size() + p.body.size();
    for (size_t free_bytes : {sum, sum - 1}) {
        SCOPED_TRACE(free_bytes);
        TempDir dir;
        for (const Piece& p : years()) dir.write(p.name, p.title + p.body);
        auto before = snapshot(dir.path());
        RunResult r = run_quilvex({"-S", "-J", "1998.LOG", "1999.LOG", "2000.LOG", "ALL.LOG"}, dir.path(),
                                  {{"QUILVEX_FREE_C", std::to_string(free_bytes)}});
        if (free_bytes == sum) {
            EXPECT_EQ(r.status, 0) << r.out;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_console(message("出力先の容量が足りません(%s)", "C:")));
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// Every refusal: its message, status 1, nothing written.
TEST(Join, Refusals) {
    const char* const FEW = "つなげる入力ﾌｧｲﾙが足りません(%s)";
    const char* const SAME = "入力ﾌｧｲﾙと同じﾌｧｲﾙは指定できません(%s)";
    const char* const BAD = "ﾊﾟﾗﾒﾀの指定がおかしい(%s)";
    const char* const MISSING = "入力ﾌｧｲﾙが存在しません(%s)";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* format;  // null: the usage text alone
        std::string quoted;  // "{D}" is the directory's DOS path
    } cases[] = {
        {"one input", {"-J", "1998.LOG", "ALL.LOG"}, FEW, "-J"},
        {"only a name", {"-Jx", "1998.LOG"}, FEW, "-Jx"},
        {"no name", {"-J"}, nullptr, ""},
        {"the output is an input", {"-J", "1998.LOG", "1999.LOG", "1998.LOG"}, SAME, "{D}\\1998.LOG"},
        {"the output is the first input", {"-J", "1999.LOG", "2000.LOG", "1999.LOG"}, SAME, "{D}\\1999.LOG"},
        {"standard input twice", {"-J", "-", "1998.LOG", "-", "ALL.LOG"}, BAD, "-"},
        {"standard input as the output", {"-J", "1998.LOG", "1999.LOG", "-"}, BAD, "-"},
        {"an input that is not there", {"-J", "1998.LOG", "NONE.LOG", "ALL.LOG"}, MISSING, "NONE.LOG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const Piece& p : years()) dir.write(p.name, p.title + p.body);
        auto before = snapshot(dir.path());
        RunResult r = run_quilvex(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        std::string quoted = c.quoted;
        if (quoted.rfind("{D}", 0) == 0) quoted = dos_path(dir.path()) + quoted.substr(3);
        EXPECT_EQ(r.out, usage_console(c.format ? message(c.format, quoted) : "", true, c.format != nullptr));
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

}  // namespace
