// No byte of the log is dropped or garbled, in any of the three modes: header
// text inside a line longer than one read, a last line without a line end,
// text after a Ctrl-Z, and a long conference header cut between characters.
// Each case runs the real binary and compares the files it leaves, byte for
// byte, and what it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/driver_expect.h"

namespace {

constexpr size_t kRead = 4223;  // bytes of one read of a line
// The work file kept when text follows the Ctrl-Z: named after its log.
const char* const WORK_FILE = "LOG.$$$";

struct Mode {
    const char* what;
    std::vector<std::string> args;  // after -S
    const char* sorted;             // the file that holds the sorted log
    const char* former;             // the file that holds the former log, byte for byte
};

const Mode kModes[] = {
    {"new output file", {"LOG.TXT", "OUT.TXT"}, "OUT.TXT", "LOG.TXT"},
    {"in place with backup", {"-B", "LOG.TXT"}, "LOG.TXT", "LOG.BAK"},
    {"in place with work file", {"LOG.TXT"}, "LOG.TXT", nullptr},
};

std::string H(int number, const std::string& title) {
    char line[64];
    std::snprintf(line, sizeof line, "%05d/00001 ABC12345 ", number);
    return line + title + "\r\n";
}

std::vector<std::string> with_quiet(const Mode& m) {
    std::vector<std::string> args{"-S"};
    args.insert(args.end(), m.args.begin(), m.args.end());
    return args;
}

// The files a finished run leaves: the log, and the output or the backup.
std::vector<std::string> files_left(const Mode& m) {
    std::vector<std::string> left{"LOG.TXT"};
    if (m.former && std::string(m.former) != "LOG.TXT") left.push_back(m.former);
    if (std::string(m.sorted) != "LOG.TXT") left.push_back(m.sorted);
    std::sort(left.begin(), left.end());
    return left;
}

// Sorts the log in every mode under -S: the sorted file must hold `sorted`,
// the former log must stay whole, and nothing may be shown.
void expect_sorted_everywhere(const std::string& log, const std::string& sorted) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        TempDir dir;
        dir.write("LOG.TXT", log);
        RunResult r = run_quilvex(with_quiet(m), dir.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.list(), files_left(m));
        std::string got = dir.read(m.sorted);
        EXPECT_TRUE(got == sorted)
            << "the sorted log differs from byte "
            << std::mismatch(got.begin(), got.end(), sorted.begin(), sorted.end()).first - got.begin();
        if (m.former) {
            EXPECT_TRUE(dir.read(m.former) == log);
        }
    }
}

// A sorted log sorted once more is itself.
void expect_sorted_again_unchanged(const std::string& sorted) {
    TempDir dir;
    dir.write("LOG.TXT", sorted);
    RunResult r = run_quilvex({"-S", "LOG.TXT"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(dir.read("LOG.TXT") == sorted);
}

// Text that looks like a header where a read of a long line ends is part of
// that line: no message starts in the middle of a line.
TEST(LogContent, HeaderTextInsideALongLineIsBodyText) {
    const std::string x(kRead, 'x');
    struct Case {
        const char* what;
        std::string log;
        std::string sorted;
    } cases[] = {
        {"message header text at byte 4224",
         H(2, "two") + "body\r\n" + x + "00001/00003 ABC12345 text\r\n" + H(1, "one") + "b1\r\n",
         H(1, "one") + "b1\r\n" + H(2, "two") + "body\r\n" + x + "00001/00003 ABC12345 text\r\n"},
        {"message header text at the start of the third read",
         H(2, "two") + x + x + "00005/00003 ABC12345 text\r\n" + H(1, "one"),
         H(1, "one") + H(2, "two") + x + x + "00005/00003 ABC12345 text\r\n"},
        {"conference header text at byte 4224",
         H(2, "two") + x + "- MES(09) room\r\n" + H(1, "one") + "b1\r\n",
         H(1, "one") + "b1\r\n" + H(2, "two") + x + "- MES(09) room\r\n"},
        {"a line of exactly one read before a header", H(2, "two") + x + "\r\n" + H(1, "one"),
         H(1, "one") + H(2, "two") + x + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_sorted_everywhere(c.log, c.sorted);
        expect_sorted_again_unchanged(c.sorted);
    }
}

// The last line of a log without a final line end is written, with one.
TEST(LogContent, LastLineWithoutLineEndIsKept) {
    const std::string end = cp932("以上");
    const std::string q(10000, 'q');
    struct Case {
        const char* what;
        std::string log;
        std::string sorted;
    } cases[] = {
        {"a short last line", H(2, "two") + "body\r\n" + H(1, "one") + end,
         H(1, "one") + end + "\r\n" + H(2, "two") + "body\r\n"},
        {"a last line longer than one read", H(2, "two") + H(1, "one") + q,
         H(1, "one") + q + "\r\n" + H(2, "two")},
        {"a last line of exactly one read", H(1, "one") + q.substr(0, kRead),
         H(1, "one") + q.substr(0, kRead) + "\r\n"},
        {"the last line a header", H(2, "two") + "body\r\n" + "00001/00001 ABC12345 one",
         H(1, "one") + H(2, "two") + "body\r\n"},
        {"stray CRs after it", H(1, "one") + end + "\r\r", H(1, "one") + end + "\r\n"},
        {"LF line ends", "00002/00001 ABC12345 two\nbody\n00001/00001 ABC12345 one\n" + end,
         H(1, "one") + end + "\r\n" + H(2, "two") + "body\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_sorted_everywhere(c.log, c.sorted);
    }
}

std::string after_eof_line(size_t bytes) {
    return cp932_console("ﾌｧｲﾙ終端(1Ah)以降の" + std::to_string(bytes) + "ﾊﾞｲﾄは処理していません\n");
}

std::string log_kept_line(const TempDir& dir) {
    return cp932_console("元のﾛｸﾞは") + dos_path(dir.path()) + "\\" + WORK_FILE +
           cp932_console("に残っています\n");
}

// The text of a log ends at its first Ctrl-Z, as a DOS text file's does.
// What follows is sorted into nothing, so the run says so whatever -S says,
// and an in-place run without a backup keeps its work file, which alone
// still holds those bytes, and says where it is.
TEST(LogContent, TextAfterACtrlZIsReported) {
    const std::string first = H(2, "two") + "b2\r\n" + H(1, "one") + "b1\r\n";
    const std::string sorted = H(1, "one") + "b1\r\n" + H(2, "two") + "b2\r\n";
    const std::string second = H(3, "three") + "b3\r\n" + H(4, "four");
    struct Case {
        const char* what;
        std::string log;
        std::string sorted;
        size_t after;  // bytes reported, 0 for none
    } cases[] = {
        {"two logs joined, the first ending in a Ctrl-Z", first + "\x1a" + second, sorted, second.size()},
        {"a last line cut by the Ctrl-Z: message 1's", first + "last\x1a" + second,
         H(1, "one") + "b1\r\nlast\r\n" + H(2, "two") + "b2\r\n", second.size()},
        {"text after it, then padding", first + "\x1ax\x1a\x1a", sorted, 3},
        {"a Ctrl-Z at the end", first + "\x1a", sorted, 0},
        {"Ctrl-Z padding", first + std::string(200, '\x1a'), sorted, 0},
    };
    for (const Case& c : cases) {
        for (const Mode& m : kModes) {
            SCOPED_TRACE(std::string(c.what) + ", " + m.what);
            TempDir dir;
            dir.write("LOG.TXT", c.log);
            RunResult r = run_quilvex(with_quiet(m), dir.path());
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            bool work = m.former == nullptr;
            std::string shown = c.after ? after_eof_line(c.after) : "";
            std::vector<std::string> left = files_left(m);
            if (c.after && work) {
                shown += log_kept_line(dir);
                left.push_back(WORK_FILE);
                std::sort(left.begin(), left.end());
                EXPECT_TRUE(dir.read(WORK_FILE) == c.log);
            }
            EXPECT_EQ(r.out, shown);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(dir.list(), left);
            EXPECT_TRUE(dir.read(m.sorted) == c.sorted);
            if (m.former) {
                EXPECT_TRUE(dir.read(m.former) == c.log);
            }
        }
    }
}

// Without -S the line stands after the analyse phase's closing line, before
// the sort; the note on the work file ends the run.
TEST(LogContent, TextAfterACtrlZIsReportedBetweenThePhases) {
    const std::string log = H(1, "one") + "\x1a" + H(2, "two");
    TempDir dir;
    dir.write("LOG.TXT", log);
    RunResult r = run_quilvex({"LOG.TXT"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string analysed = cp932_console("★ 解析処理\n #00001\r →処理完了（#00001～#00001）\n");
    const std::string sort = cp932_console("★ ソート処理\n");
    const std::string written = cp932_console(" →処理完了\n");
    size_t at = r.out.find(analysed);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at + analysed.size(), after_eof_line(H(2, "two").size()).size() + sort.size()),
              after_eof_line(H(2, "two").size()) + sort);
    std::string last = written + log_kept_line(dir);
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
    EXPECT_TRUE(dir.read(WORK_FILE) == log);
    EXPECT_EQ(dir.read("LOG.TXT"), H(1, "one"));
}

// A log whose only messages stand after its Ctrl-Z is no log: nothing is
// changed, no copy is left, and the line still says what was not read.
TEST(LogContent, MessagesOnlyAfterACtrlZ) {
    const std::string tail = H(1, "one") + "b1\r\n";
    const std::string log = "just text\r\n\x1a" + tail;
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        TempDir dir;
        dir.write("LOG.TXT", log);
        RunResult r = run_quilvex(with_quiet(m), dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, after_eof_line(tail.size()));
        EXPECT_EQ(dir.list(), std::vector<std::string>{"LOG.TXT"});
        EXPECT_TRUE(dir.read("LOG.TXT") == log);
    }
}

// A conference header longer than the 81 bytes kept is cut before a
// double-byte character that would lose its second byte; characters are
// told apart from the line's start.
TEST(LogContent, ConferenceHeaderIsCutBetweenCharacters) {
    const std::string head = "- MES(01) ";         // 10 bytes
    const std::string kaigi = "\x89\xef\x8b\x63";  // two double-byte characters
    const std::string messages = H(2, "two") + H(1, "one");
    const std::string sorted = H(1, "one") + H(2, "two");
    std::string trails;  // second bytes in the range of first bytes
    for (int i = 0; i < 40; i++) trails += "\x88\x9f";
    struct Case {
        const char* what;
        std::string line;   // the conference header line, without its line end
        std::string first;  // the output's first line, without its line end
    } cases[] = {
        {"a character at bytes 81 and 82", head + std::string(70, 'c') + kaigi, head + std::string(70, 'c')},
        {"a character at bytes 80 and 81", head + std::string(69, 'c') + kaigi,
         head + std::string(69, 'c') + kaigi.substr(0, 2)},
        {"second bytes that look like first bytes", head + "c" + trails, head + "c" + trails.substr(0, 70)},
        {"single bytes: 81 kept", head + std::string(71, 'c'), head + std::string(71, 'c')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_sorted_everywhere(c.line + "\r\n" + messages, c.first + "\r\n" + sorted);
    }
}

}  // namespace
