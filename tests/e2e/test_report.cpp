// The report of a run (-L) and the rooms of a log, end to end: the facts of
// logs with gaps, repeats, near-miss header lines, several rooms and text
// after a Ctrl-Z, exact on the console in both charsets and in a file; no
// report of a run that fails; names that cannot hold a report refused
// before anything is written; and the line that says a log holds messages
// of several rooms whose numbers overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/pipe_logs.h"

namespace {

std::string H(int number, const std::string& title = "t") {
    char line[64];
    std::snprintf(line, sizeof line, "%05d/00001 ABC12345 ", number);
    return line + title + "\r\n";
}

// A UTF-8 text as the UTF-8 console shows it (the host's line end).
std::string utf8_console(const std::string& text) {
    if (!test_host::on_windows()) return text;
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string head(const std::string& in, const std::string& out) {
    return "★ ﾚﾎﾟｰﾄ\n"
           " 入力ﾌｧｲﾙ             : " + in + "\n"
           " 出力ﾌｧｲﾙ             : " + out + "\n";
}

struct Facts {
    const char* what;
    std::string log;      // code page 932, CR LF
    std::string console;  // the report's body after its head, UTF-8 with LF, as the console shows it
    std::string file;     // the same in a file, when it differs (lists shown whole); empty: as on the console
    std::string before;   // what -S still shows before it (the Ctrl-Z line), UTF-8
};

std::vector<Facts> fact_cases() {
    std::vector<Facts> cases;
    cases.push_back({"gaps and repeats",
                     H(3) + "b3\r\n" + H(1) + H(2) + H(7) + H(3, "again") + H(12) + H(10),
                     " 書き込んだﾒｯｾｰｼﾞ     : 6件\n"
                     " 省いた古いｺﾋﾟｰ       : 1件\n"
                     " 番号の範囲           : #00001～#00012\n"
                     " 欠番                 : 6件 (3箇所)\n"
                     "     #00004～#00006\n"
                     "     #00008～#00009\n"
                     "     #00011\n"
                     " ﾍｯﾀﾞに似た行         : なし\n"
                     " 会議室               : なし\n",
                     "", ""});
    // Each kind of line that looks like a header and is none, with its
    // line number; lines that do not look like one are not named.
    cases.push_back({"near-miss header lines",
                     "title\r\n" +
                         std::string("0001/0001 ABC12345 four digits\r\n") +  // 2
                         H(1) +                                            // 3
                         "001/001  ABC12345 a space too few\r\n"           // 4
                         "001/001    ABC12345 a space too many\r\n"        // 5
                         "00002/00001  ABC12345 two spaces\r\n"            // 6
                         "00002/00001\tABC12345 a tab\r\n"                 // 7
                         "00002/00001\x81\x40" "ABC12345 full-width\r\n"   // 8
                         "00002/00001 ABC1234* code\r\n"                   // 9
                         "00002/00001 \r\n"                                // 10: no user code
                         "001/00001 ABC12345 mixed\r\n"                    // 11
                         "12/345 ABC12345 two digits\r\n"                  // not: two digits
                         "123456/00001 ABC12345 six digits\r\n"            // not
                         "\x82\x4f\x82\x4f\x82\x53/\x82\x4f\x82\x50\x82\x4f   ABC12345\r\n"  // not: full-width
                         "00002-00001 ABC12345 dash\r\n"                   // not
                         "00002/12 ABC12345 two after\r\n" +               // not
                         H(2),
                     " 書き込んだﾒｯｾｰｼﾞ     : 2件\n"
                     " 省いた古いｺﾋﾟｰ       : 0件\n"
                     " 番号の範囲           : #00001～#00002\n"
                     " 欠番                 : なし\n"
                     " ﾍｯﾀﾞに似た行         : 9行\n"
                     "     2行目\n"
                     "     4行目\n"
                     "     5行目\n"
                     "     6行目\n"
                     "     7行目\n"
                     "     8行目\n"
                     "     9行目\n"
                     "     10行目\n"
                     "     11行目\n"
                     " 会議室               : なし\n",
                     "", ""});
    // Rooms: their names trimmed of half- and full-width spaces, messages
    // before the first conference header, numbers under two rooms, and the
    // bytes after a Ctrl-Z.
    cases.push_back({"two rooms and a Ctrl-Z",
                     H(5) + "before\r\n" + cp932("- 雑談会議室 MES(1)\r\n") + H(1) + H(2) + H(3) +
                         "- \x81\x40" + cp932("技術会議室") + "\x81\x40 MES(2)\r\n" + H(2) + H(3) + H(9) +
                         cp932("-  雑談会議室  MES(3) への返信\r\n") + H(7) + H(9) + "\x1atail!",
                     " 書き込んだﾒｯｾｰｼﾞ     : 6件\n"
                     " 省いた古いｺﾋﾟｰ       : 3件\n"
                     " 番号の範囲           : #00001～#00009\n"
                     " 欠番                 : 3件 (3箇所)\n"
                     "     #00004\n"
                     "     #00006\n"
                     "     #00008\n"
                     " ﾍｯﾀﾞに似た行         : なし\n"
                     " 会議室               : 2室\n"
                     "     雑談会議室 : 5件\n"
                     "     技術会議室 : 3件\n"
                     "     (会議室の見出しの前) : 1件\n"
                     " 複数の会議室の番号   : 3件 (2箇所)\n"
                     "     #00002～#00003\n"
                     "     #00009\n"
                     " ﾌｧｲﾙ終端(1Ah)以降    : 5ﾊﾞｲﾄ\n",
                     "", "ﾌｧｲﾙ終端(1Ah)以降の5ﾊﾞｲﾄは処理していません\n"});
    // Long lists: the console shows the first 20 gaps and how many more, a
    // file all of them; near-miss lines are 20 and how many more in both.
    {
        std::string log = cp932("- 会議室 MES(1)\r\n");
        std::string gaps, all_gaps, lines;
        for (int n = 1; n <= 45; n += 2) log += H(n);  // 23 messages, 22 gaps
        for (int i = 0; i < 23; ++i) log += "00001/001 x\r\n";
        for (int g = 0; g < 22; ++g) {
            char one[32];
            std::snprintf(one, sizeof one, "     #%05d\n", 2 + 2 * g);
            if (g < 20) gaps += one;
            all_gaps += one;
        }
        for (int i = 0; i < 20; ++i) lines += "     " + std::to_string(25 + i) + "行目\n";
        std::string top = " 書き込んだﾒｯｾｰｼﾞ     : 23件\n"
                          " 省いた古いｺﾋﾟｰ       : 0件\n"
                          " 番号の範囲           : #00001～#00045\n"
                          " 欠番                 : 22件 (22箇所)\n";
        std::string rest = " ﾍｯﾀﾞに似た行         : 23行\n" + lines + "     ほか3行\n" +
                           " 会議室               : 1室\n"
                           "     会議室 : 23件\n";
        cases.push_back({"long lists", log, top + gaps + "     ほか2箇所\n" + rest, top + all_gaps + rest, ""});
    }
    return cases;
}

// The report on the console under -S (so that it stands alone) in both
// charsets, and in a file, code page 932 with CR LF; the sorted log is the
// same as without -L.
TEST(Report, FactsOnTheConsoleAndInAFile) {
    for (const Facts& c : fact_cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("LOG.TXT", c.log);
        RunResult plain = run_quilvex({"-S", "LOG.TXT", "PLAIN.TXT"}, dir.path());
        ASSERT_EQ(plain.status, 0) << plain.out;
        const std::string in = dos_path(dir.path()) + "\\LOG.TXT";
        const std::string out = dos_path(dir.path()) + "\\OUT.TXT";
        const std::string text = head(in, out) + c.console;
        const std::string file_text = head(in, out) + (c.file.empty() ? c.console : c.file);

        RunResult r = run_quilvex({"-S", "-L", "LOG.TXT", "OUT.TXT"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, cp932_console(c.before + text));
        EXPECT_TRUE(dir.read("OUT.TXT") == dir.read("PLAIN.TXT"));

        RunResult u = run_quilvex({"-S", "-L", "LOG.TXT", "OUT.TXT"}, dir.path(), {{"QUILVEX_CHARSET", "UTF-8"}});
        ASSERT_EQ(u.status, 0) << u.out;
        EXPECT_EQ(u.out, utf8_console(c.before + text));

        for (const char* charset : {"CP932", "UTF-8"}) {
            SCOPED_TRACE(charset);
            RunResult f = run_quilvex({"-S", "-LREPORT.TXT", "LOG.TXT", "OUT.TXT"}, dir.path(),
                                      {{"QUILVEX_CHARSET", charset}});
            ASSERT_EQ(f.status, 0) << f.out;
            std::string before = std::string(charset) == "CP932" ? cp932_console(c.before) : utf8_console(c.before);
            EXPECT_EQ(f.out, before);
            EXPECT_EQ(dir.read("REPORT.TXT"), cp932_console(file_text));
        }
    }
}

// Without -S the report follows the run's last line; in place it names the
// input as the output too. An existing report file is replaced, a later
// bare -L keeps the name an earlier one gave.
TEST(Report, FollowsTheRunInEveryMode) {
    const std::string log = H(2) + H(1);
    struct Mode {
        std::vector<std::string> args;
        const char* output;
    } modes[] = {
        {{"-LR.TXT", "LOG.TXT", "OUT.TXT", "-L"}, "OUT.TXT"},
        {{"-LR.TXT", "-B", "LOG.TXT"}, "LOG.TXT"},
        {{"-LR.TXT", "LOG.TXT"}, "LOG.TXT"},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.args.size());
        TempDir dir;
        dir.write("LOG.TXT", log);
        dir.write("R.TXT", std::string(5000, 'x'));
        RunResult r = run_quilvex(m.args, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string last = cp932_console(" →処理完了\n");
        ASSERT_GE(r.out.size(), last.size());
        EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
        EXPECT_EQ(dir.read("R.TXT"),
                  cp932_console(head(dos_path(dir.path()) + "\\LOG.TXT", dos_path(dir.path()) + "\\" + m.output) +
                                " 書き込んだﾒｯｾｰｼﾞ     : 2件\n"
                                " 省いた古いｺﾋﾟｰ       : 0件\n"
                                " 番号の範囲           : #00001～#00002\n"
                                " 欠番                 : なし\n"
                                " ﾍｯﾀﾞに似た行         : なし\n"
                                " 会議室               : なし\n"));
        EXPECT_EQ(dir.read(m.output), H(1) + H(2));
    }
}

// A run that does not complete has no report: nothing on the console, no
// file made, an existing one left as it was.
TEST(Report, NoneAfterARunThatFails) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing report file" : "new report file");
        TempDir dir;
        dir.write("LOG.TXT", "no messages\r\n");
        if (existing) dir.write("R.TXT", "kept\r\n");
        auto before = snapshot(dir.path());
        for (const char* report : {"-L", "-LR.TXT"}) {
            RunResult r = run_quilvex({"-S", report, "LOG.TXT"}, dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(snapshot(dir.path()), before);
        }
    }
}

// A report name that cannot be opened, or that names a file of the run, is
// refused with its message before anything is written, in every mode.
TEST(Report, RefusedNames) {
    const std::string log = H(2) + H(1);
    const char* const OPEN_REPORT = "ﾚﾎﾟｰﾄﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";
    const char* const BAD_REPORT = "ﾚﾎﾟｰﾄﾌｧｲﾙ名の指定がおかしい(%s)";
    const char* const SAME_FILE = "入力ﾌｧｲﾙと同じﾌｧｲﾙは指定できません(%s)";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* format;
        std::string quoted;  // "{D}" is the directory's DOS path; as typed otherwise
    } cases[] = {
        {"no such directory, new output", {"-LNODIR/R.TXT", "LOG.TXT", "OUT.TXT"}, OPEN_REPORT, "{D}\\NODIR\\R.TXT"},
        {"no such directory, backup", {"-B", "-LNODIR/R.TXT", "LOG.TXT"}, OPEN_REPORT, "{D}\\NODIR\\R.TXT"},
        {"no such directory, work file", {"-LNODIR/R.TXT", "LOG.TXT"}, OPEN_REPORT, "{D}\\NODIR\\R.TXT"},
        {"a directory", {"-Lsub", "LOG.TXT", "OUT.TXT"}, OPEN_REPORT, "{D}\\sub"},
        {"the input", {"-LLOG.TXT", "LOG.TXT", "OUT.TXT"}, SAME_FILE, "{D}\\LOG.TXT"},
        {"the input in place", {"-LLOG.TXT", "LOG.TXT"}, SAME_FILE, "{D}\\LOG.TXT"},
        {"the output", {"-LOUT.TXT", "LOG.TXT", "OUT.TXT"}, BAD_REPORT, "{D}\\OUT.TXT"},
        {"an input joined", {"-J", "-LOLD.TXT", "LOG.TXT", "OLD.TXT", "ALL.TXT"}, SAME_FILE, "{D}\\OLD.TXT"},
        {"the output joined", {"-J", "-LALL.TXT", "LOG.TXT", "OLD.TXT", "ALL.TXT"}, BAD_REPORT, "{D}\\ALL.TXT"},
        {"the backup", {"-B", "-LLOG.BAK", "LOG.TXT"}, BAD_REPORT, "{D}\\LOG.BAK"},
        {"the existing backup", {"-B", "-LOLD.BAK", "OLD.TXT"}, BAD_REPORT, "{D}\\OLD.BAK"},
        {"the work file", {"-L~QUILVEX.$$$", "LOG.TXT"}, BAD_REPORT, "{D}\\~QUILVEX.$$$"},
        {"not a valid path", {"-L" + std::string(90, 'R'), "LOG.TXT"}, BAD_REPORT, "-L" + std::string(90, 'R')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("LOG.TXT", log);
        dir.write("OUT.TXT", "old output\r\n");
        dir.write("OLD.TXT", log);
        dir.write("OLD.BAK", "old backup\r\n");
        dir.mkdir("sub");
        auto before = snapshot(dir.path());
        std::string quoted = c.quoted;
        if (quoted.rfind("{D}", 0) == 0) quoted = dos_path(dir.path()) + quoted.substr(3);
        RunResult r = run_quilvex(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        std::string usage = usage_console(message(c.format, quoted), false);
        ASSERT_GE(r.out.size(), usage.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - usage.size()), usage);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// One number under the headers of two rooms: the run goes on as for one
// room, says so after the analyse phase (not under -S), and an in-place run
// without -B keeps its work file, which alone holds the copy left out, and
// names it. Repeats within one room, two rooms without a shared number and
// messages before any header shared with a room are no such case.
TEST(Rooms, NumbersUnderSeveralRooms) {
    const std::string zatsu = cp932("- 雑談会議室 MES(1)\r\n");
    const std::string gijutsu = cp932("- 技術会議室 MES(1)\r\n");
    struct Case {
        const char* what;
        std::string log;
        long overlaps;  // 0: no line
    } cases[] = {
        {"two rooms, two numbers shared", zatsu + H(1) + H(2) + H(3) + gijutsu + H(1) + H(2), 2},
        {"a room named again between", zatsu + H(1) + gijutsu + H(2) + zatsu + H(2) + H(1) + gijutsu + H(1), 2},
        {"one room, repeats", zatsu + H(1) + H(2) + zatsu + H(1) + "- \x81\x40" + cp932("雑談会議室  MES(2)\r\n") + H(2), 0},
        {"two rooms, no number shared", zatsu + H(1) + H(2) + gijutsu + H(3), 0},
        {"before any header and under a room", H(1) + zatsu + H(1), 0},
        {"no conference header", H(1) + H(1), 0},
    };
    struct Mode {
        const char* what;
        std::vector<std::string> args;
        bool keeps_work;
        std::vector<std::string> left;  // the files a run leaves, the kept copy aside
    } modes[] = {
        {"new output", {"LOG.TXT", "OUT.TXT"}, false, {"LOG.TXT", "OUT.TXT"}},
        {"backup", {"-B", "LOG.TXT"}, false, {"LOG.BAK", "LOG.TXT"}},
        {"work file", {"LOG.TXT"}, true, {"LOG.TXT"}},
    };
    for (const Case& c : cases) {
        for (const Mode& m : modes) {
            for (bool quiet : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + ", " + m.what + (quiet ? ", -S" : ""));
                TempDir dir;
                dir.write("LOG.TXT", c.log);
                std::vector<std::string> args = m.args;
                if (quiet) args.insert(args.begin(), "-S");
                RunResult r = run_quilvex(args, dir.path());
                ASSERT_EQ(r.status, 0) << r.out;
                const std::string line =
                    cp932_console("※複数の会議室のﾒｯｾｰｼﾞがあります(重なる番号" + std::to_string(c.overlaps) + "件)\n");
                // The kept copy's name is the run's to choose: it is read
                // from the line that names it, the run's last.
                const std::string kept_head = cp932_console("元のﾛｸﾞは") + dos_path(dir.path()) + "\\";
                const std::string kept_tail = cp932_console("に残っています\n");
                size_t head_at = r.out.rfind(kept_head);
                std::string kept_name;
                if (head_at != std::string::npos && r.out.size() >= kept_tail.size() &&
                    r.out.compare(r.out.size() - kept_tail.size(), kept_tail.size(), kept_tail) == 0)
                    kept_name = r.out.substr(head_at + kept_head.size(),
                                             r.out.size() - kept_tail.size() - head_at - kept_head.size());
                bool keeps = c.overlaps && m.keeps_work;
                EXPECT_EQ(!kept_name.empty(), keeps) << r.out;
                if (quiet) {
                    EXPECT_EQ(r.out, keeps ? kept_head + kept_name + kept_tail : "");
                } else {
                    const std::string sort = cp932_console("★ ソート処理\n");
                    size_t at = r.out.find(sort);
                    ASSERT_NE(at, std::string::npos);
                    const std::string analysed = r.out.substr(0, at);
                    bool shown = analysed.size() >= line.size() &&
                                 analysed.compare(analysed.size() - line.size(), line.size(), line) == 0;
                    EXPECT_EQ(shown, c.overlaps != 0) << analysed;
                    EXPECT_EQ(r.out.find(line), c.overlaps ? at - line.size() : std::string::npos);
                }
                std::vector<std::string> left = m.left;
                if (keeps && !kept_name.empty()) {
                    EXPECT_TRUE(dir.read(kept_name) == c.log);
                    left.push_back(kept_name);
                    std::sort(left.begin(), left.end());
                }
                EXPECT_EQ(dir.list(), left);
            }
        }
    }
}

// A log of two rooms read from a pipe: its copy, the only one of the
// copies left out, stays and is named, as after a Ctrl-Z.
TEST(Rooms, APipedLogKeepsItsCopy) {
    const std::string log = cp932("- 雑談会議室 MES(1)\r\n") + H(1, "zatsu") + H(2) +
                            cp932("- 技術会議室 MES(1)\r\n") + H(1, "gijutsu");
    TempDir dir;
    RunResult r = run_piped({"-S", "-", "OUT.TXT"}, dir.path(), log);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string head = cp932_console("元のﾛｸﾞは") + dos_path(dir.path()) + "\\";
    const std::string tail = cp932_console("に残っています\n");
    ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    ASSERT_GE(r.out.size(), head.size() + tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    const std::string kept = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
    EXPECT_TRUE(dir.read(kept) == log);
    EXPECT_EQ(dir.read("OUT.TXT"), sorted_from_file(log));
}

// Rooms past the first 1000 are one: the report names 1000 and counts the
// rest together; a number shared between a named room and a later one is
// still told.
TEST(Rooms, PastTheRoomsKeptByName) {
    std::string log;
    for (int room = 1; room <= 1003; ++room) log += "- R" + std::to_string(room) + " MES(1)\r\n" + H(room);
    log += "- R1 MES(2)\r\n" + H(1002);
    TempDir dir;
    dir.write("LOG.TXT", log);
    RunResult r = run_quilvex({"-S", "-L", "LOG.TXT", "OUT.TXT"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    std::string rooms = cp932_console(" 会議室               : 1001室以上\n");
    for (int room = 1; room <= 1000; ++room)
        rooms += cp932_console("     R" + std::to_string(room) + " : " + std::to_string(room == 1 ? 2 : 1) + "件\n");
    rooms += cp932_console("     (1001室目以降の会議室) : 3件\n"
                           " 複数の会議室の番号   : 1件 (1箇所)\n"
                           "     #01002\n");
    ASSERT_GE(r.out.size(), rooms.size());
    EXPECT_EQ(r.out.substr(r.out.size() - rooms.size()), rooms);
}

}  // namespace
