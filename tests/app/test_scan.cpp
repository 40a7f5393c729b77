// The log scan: header recognition, the ranges and the conference header it
// records, its console texts, long lines, and the copy it makes.
#include "index_fixture.h"

namespace {

// The lines one after another, and where each begins.
std::string JoinLines(const std::vector<std::string>& lines, std::vector<int32_t>* at) {
    std::string log;
    for (const std::string& line : lines) {
        at->push_back(static_cast<int32_t>(log.size()));
        log += line;
    }
    return log;
}

TEST(HeaderTest, MessageHeaderLayouts) {
    struct Case {
        std::string line;
        int header;
    } cases[] = {
        {"12345/00001 ABC12345 title\n", 1},
        {"123/001   ABC12345 title\n", 1},
        {"123/001   ******** title\n", 1},
        {"00000/99999 ******** ", 1},  // nothing after the last position is needed
        {"12345/67890 xyz00000 ", 1},
        {"123/001 ABC12345 title\n", 0},     // one space where three belong
        {"12345/00001 AB123456 title\n", 0},  // two letters, six digits
        {"12345/00001 ABC1234* title\n", 0},
        {"12345/00001 ***45678 title\n", 0},  // the two user-code forms mixed
        {"12345/00001 ABC12345title\n", 0},
        {"12345/00001 ABC12345", 0},  // ends before the last space
        {"1234/00001 ABC12345 \n", 0},
        {"12a45/00001 ABC12345 \n", 0},
        {"123/001   ABC12345\n", 0},
        {"123/00001 ABC12345 \n", 0},    // the short layout's start, the long one's rest
        {"12345/001   ABC12345 \n", 0},  // the long layout's start, the short one's rest
        {"12/001   ABC12345 \n", 0},
        {"123/001  ABC12345 \n", 0},
        {"", 0},
        {cp932("１２３４５/００００１ ABC12345 \n"), 0},  // full-width digits
        {cp932("12345/00001 ＡBC12345 \n"), 0},         // a double-byte letter
    };
    for (const Case& c : cases) EXPECT_EQ(is_message_header(c.line.c_str()), c.header) << c.line;
}

TEST(HeaderTest, ConferenceHeader) {
    struct Case {
        std::string line;
        int header;
    } cases[] = {
        {"- MES(01) room\n", 1},
        {"- room MES(7)\n", 1},
        {"- \x83MES(\n", 1},  // found in bytes, whatever the characters
        {"-MES(01)\n", 0},
        {" - MES(01)\n", 0},
        {"- MES 01\n", 0},
        {"-", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(is_conference_header(c.line.c_str()), c.header) << c.line;
}

class ScanTest : public IndexTest {};

// A log given as lines; each expected entry names its number, the line its
// range starts at and the line it ends at (-1: end of file, end 0).
struct RangeCase {
    const char* name;
    std::vector<std::string> lines;
    struct Range {
        int32_t number;
        int start_line;
        int end_line;
    };
    std::vector<Range> ranges;
    int conference_line;  // the line saved as conference header, -1 none
};

const char* const C = "- MES(01) room one\r\n";
const char* const C1 = "- MES(02) room two\r\n";
const char* const C2 = "- MES(03) room three\r\n";
const char* const H1 = "00001/00001 ABC12345 first\r\n";
const char* const H2 = "00002/00001 DEF00001 second\r\n";
const char* const H3 = "003/001   ******** third\r\n";
const char* const B = "body\r\n";

TEST_F(ScanTest, RangesAndConferenceHeader) {
    const RangeCase cases[] = {
        {"C H1 B C1 C2 H2 B", {C, H1, B, C1, C2, H2, B}, {{1, 1, 3}, {2, 5, -1}}, 4},
        {"conference line then a blank line", {H1, C1, "\r\n", H2}, {{1, 0, 3}, {2, 3, -1}}, -1},
        {"two headers in a row", {H1, H2, B}, {{1, 0, 1}, {2, 1, -1}}, -1},
        {"lines before the first header", {B, B, H3, B}, {{3, 2, -1}}, -1},
        {"a plain line clears the conference line", {C, B, C1, H1}, {{1, 3, -1}}, 2},
        {"headers between conference line and header", {C1, H1, H2, H3}, {{1, 1, 2}, {2, 2, 3}, {3, 3, -1}}, 0},
        {"a conference run after the last message", {H1, B, C1, C2}, {{1, 0, -1}}, -1},
        {"no message", {C, B, ""}, {}, -1},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetIndex();
        StartManager();
        std::vector<int32_t> at;
        std::string log = JoinLines(c.lines, &at);
        log += "\x1a after the end\r\n";
        CaptureConsole();
        EXPECT_EQ(Scan(log, true), log);  // the copy is the log, byte for byte
        ConsoleText();

        std::vector<MessageEntry> list = Entries();
        ASSERT_EQ(list.size(), c.ranges.size());
        EXPECT_EQ(entry_count, c.ranges.size());
        for (size_t i = 0; i < list.size(); i++) {
            EXPECT_EQ(list[i].number, c.ranges[i].number) << i;
            EXPECT_EQ(list[i].start, at[c.ranges[i].start_line]) << i;
            EXPECT_EQ(list[i].end, c.ranges[i].end_line < 0 ? 0 : at[c.ranges[i].end_line]) << i;
        }
        std::string saved = c.conference_line < 0 ? "" : c.lines[c.conference_line];
        if (!saved.empty()) saved.erase(saved.size() - 2, 1);  // the line as read: LF only
        EXPECT_EQ(std::string(conference_header), saved);
        EXPECT_EQ(scan_aborted, 0);
        EXPECT_TRUE(NoPageLocked());
    }
}

TEST_F(ScanTest, ProgressAndClosingLine) {
    struct Case {
        std::vector<std::string> lines;
        std::string console;
    } cases[] = {
        {{"005/001   ABC12345 a\r\n", B, "003/001   ABC12345 b\r\n", "009/009   ******** c\r\n"},
         " #00005\r #00003\r #00009\r →処理完了（#00003～#00009）\n"},
        {{"12345/00001 ABC12345 a\r\n", "00007/00001 ABC12345 b\r\n", "54321/00001 ABC12345 c\r\n"},
         " #12345\r #00007\r #54321\r →処理完了（#00007～#54321）\n"},
        {{"000/001   ABC12345 only\r\n"}, " #00000\r →処理完了（#00000～#00000）\n"},
        {{}, " →処理完了\n"},
        {{B, C, "\r\n"}, " →処理完了\n"},
    };
    for (const Case& c : cases) {
        ResetIndex();
        StartManager();
        std::string log;
        for (const std::string& line : c.lines) log += line;
        CaptureConsole();
        Scan(log);
        EXPECT_EQ(ConsoleText(), cp932_console(c.console)) << log;
    }
    EXPECT_EQ(entry_count, 0u);
    EXPECT_EQ(entry_head, 0u);
}

// A line longer than one read arrives in pieces; every piece reaches the
// copy, and only the first piece of a line can be a header of either kind:
// text that merely stands at a piece's start is body text of its line.
TEST_F(ScanTest, OnlyTheFirstPieceOfALineIsAHeader) {
    const std::string x(LINE_READ_MAX, 'x');
    const std::string long_tail = "00042/00001 ABC12345 " + std::string(LINE_READ_MAX, 'y');
    const std::string H50 = "00050/00001 ABC12345 next\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        RangeCase::Range ranges[3];
        int count;
        int conference_line;  // the line saved as conference header, -1 none
    } cases[] = {
        {"message header text at the second piece, read where the stream holds it",
         {H1, x + "00042/00001 ABC12345 tail\r\n", H50, B}, {{1, 0, 2}, {50, 2, -1}}, 2, -1},
        {"message header text at the second piece of a line of three",
         {H1, x + long_tail + "\r\n", H50}, {{1, 0, 2}, {50, 2, -1}}, 2, -1},
        {"message header text at the third piece", {H1, x + x + "00042/00001 ABC12345 \r\n", H50},
         {{1, 0, 2}, {50, 2, -1}}, 2, -1},
        {"CRs in the line do not count towards a piece",
         {H1,
          std::string(4000, 'x') + "\r\r" + std::string(LINE_READ_MAX - 4000, 'x') + "00042/00001 ABC12345 \r\n",
          H50},
         {{1, 0, 2}, {50, 2, -1}}, 2, -1},
        {"conference header text at the second piece", {H1, x + "- MES(09) room\r\n", H50},
         {{1, 0, 2}, {50, 2, -1}}, 2, -1},
        {"a long header line: its other pieces are its message's body",
         {C, "00007/00001 ABC12345 " + std::string(LINE_READ_MAX - 21, 'x') + "- MES(09)\r\n", H50},
         {{7, 1, 2}, {50, 2, -1}},
         2,
         0},
        {"a line of exactly one read: its line end is the second piece, the next line a header",
         {H1, x + "\r\n", H50}, {{1, 0, 2}, {50, 2, -1}}, 2, -1},
        {"before the first message", {x + "00042/00001 ABC12345 \r\n", C1, H50}, {{50, 2, -1}}, 1, 1},
        {"the last line, without a line end", {H1, x + "00042/00001 ABC12345 "}, {{1, 0, -1}}, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetIndex();
        StartManager();
        std::vector<int32_t> at;
        std::string log = JoinLines(c.lines, &at);
        CaptureConsole();
        EXPECT_EQ(Scan(log, true), log);
        ConsoleText();
        std::vector<MessageEntry> list = Entries();
        EXPECT_EQ(list.size(), size_t(c.count));
        for (size_t i = 0; i < list.size() && i < size_t(c.count); i++) {
            EXPECT_EQ(list[i].number, c.ranges[i].number) << i;
            EXPECT_EQ(list[i].start, at[c.ranges[i].start_line]) << i;
            EXPECT_EQ(list[i].end, c.ranges[i].end_line < 0 ? 0 : at[c.ranges[i].end_line]) << i;
        }
        std::string saved = c.conference_line < 0 ? "" : c.lines[c.conference_line];
        if (!saved.empty()) saved.erase(saved.size() - 2, 1);
        EXPECT_EQ(std::string(conference_header), saved);
    }
}

// A conference line is kept up to the 81 bytes of its field; a longer one is
// cut there, or one byte sooner when a double-byte character would be split
// (the driver ends its line). Characters are found from the line's start: a
// second byte may look like a first one.
TEST_F(ScanTest, LongConferenceLineIsCutToItsField) {
    const std::string head = "- MES(01) ";  // 10 bytes
    auto times = [](int n, const std::string& s) {
        std::string r;
        for (int i = 0; i < n; i++) r += s;
        return r;
    };
    struct Case {
        const char* name;
        std::string line;
        std::string saved;
    } cases[] = {
        {"81 bytes: whole", head + std::string(70, 'a') + "\n", head + std::string(70, 'a') + "\n"},
        {"single bytes: 81 kept", head + std::string(100, 'a') + "\r\n", head + std::string(71, 'a')},
        {"a character at bytes 81 and 82: 80 kept", head + std::string(70, 'a') + "\x82\xa0" + "bbbb\r\n",
         head + std::string(70, 'a')},
        {"a character at bytes 80 and 81: 81 kept", head + std::string(69, 'a') + "\x82\xa0" + "bbbb\r\n",
         head + std::string(69, 'a') + "\x82\xa0"},
        {"a second byte that looks like a first at byte 81", head + "a" + times(40, "\x88\x9f") + "zz\r\n",
         head + "a" + times(35, "\x88\x9f")},
        {"second bytes 0x81 throughout", head + "a" + times(40, "\x81\x81") + "\r\n",
         head + "a" + times(35, "\x81\x81")},
        {"double-byte characters only: 80 kept", head + times(40, "\x93\xfa"), head + times(35, "\x93\xfa")},
        {"a lead byte of the second range at the cut", head + std::string(70, 'a') + "\xe0\x40" + "\r\n",
         head + std::string(70, 'a')},
        {"half-width katakana are single bytes", head + std::string(69, 'a') + "\xb1\xb2\xb3\xb4\r\n",
         head + std::string(69, 'a') + "\xb1\xb2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetIndex();
        StartManager();
        CaptureConsole();
        Scan(c.line + (c.line.back() == '\n' ? "" : "\r\n") + H1);
        ConsoleText();
        EXPECT_EQ(std::string(conference_header), c.saved);
    }
}

// The text of the log ends at its first Ctrl-Z: what follows is counted for
// the driver when anything but Ctrl-Z bytes stands there, and is neither
// indexed nor taken into a range; the copy still holds it.
TEST_F(ScanTest, TextAfterACtrlZIsCountedNotIndexed) {
    const std::string second = std::string(H2) + B;
    struct Case {
        const char* name;
        std::string log;
        int32_t after;
        size_t entries;
    } cases[] = {
        {"no Ctrl-Z", std::string(H1) + B, 0, 1},
        {"a Ctrl-Z at the end", std::string(H1) + B + "\x1a", 0, 1},
        {"Ctrl-Z padding", std::string(H1) + B + "\x1a\x1a\x1a\x1a", 0, 1},
        {"two logs joined, the first ending in a Ctrl-Z", std::string(H1) + B + "\x1a" + second,
         int32_t(second.size()), 1},
        {"a last line cut by the Ctrl-Z", std::string(H1) + "cut\x1a" + second, int32_t(second.size()), 1},
        {"text after it and padding", std::string(H1) + "\x1a" "x\x1a\x1a", 3, 1},
        {"a Ctrl-Z first", "\x1a" + second, int32_t(second.size()), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetIndex();
        StartManager();
        text_after_eof = -5;  // whatever an earlier run left
        CaptureConsole();
        EXPECT_EQ(Scan(c.log, true), c.log);
        ConsoleText();
        EXPECT_EQ(text_after_eof, c.after);
        std::vector<MessageEntry> list = Entries();
        EXPECT_EQ(list.size(), c.entries);
        if (!list.empty()) {
            EXPECT_EQ(list.back().end, 0);
        }
    }
}

// When the manager can give no more entries, the scan stops, says so, marks
// the index incomplete, and the copy still holds the whole log.
TEST_F(ScanTest, AllocationFailureStopsTheScan) {
    index_handler_answer = 1;  // the manager returns 0 instead of ending the run
    StartManager(300, 0);      // two pages, no swap store
    std::string log = "intro\r\n";
    for (int i = 0; i < 400; i++) log += "00" + std::to_string(100 + i) + "/00001 ABC12345 x\r\nbody\r\n";
    log += "\x1a trailing bytes";
    CaptureConsole();
    EXPECT_EQ(Scan(log, true), log);
    std::string console = ConsoleText();
    EXPECT_EQ(scan_aborted, 1);
    EXPECT_GT(entry_count, 0u);
    EXPECT_LT(entry_count, 400u);
    EXPECT_NE(console.find("vm_alloc error!\r\n"), std::string::npos);
    std::string closing = cp932_console(" →処理完了（#00100～#00" + std::to_string(100 + entry_count) + "）\n");
    EXPECT_EQ(console.substr(console.size() - closing.size()), closing);
    std::vector<MessageEntry> list = Entries();
    EXPECT_EQ(list.size(), entry_count);
    EXPECT_EQ(list.back().end, 0);
    EXPECT_TRUE(NoPageLocked());
}

}  // namespace
