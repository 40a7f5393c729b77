// The ordered write-out: which lines of which copies reach the output, long
// lines, unended last lines, its console texts and a lost entry.
#include "index_fixture.h"

namespace {

class WriteoutTest : public IndexTest {
protected:
    // Scans, orders and writes out the log; returns the output's bytes.
    std::string Sorted(const std::string& log, std::string* console = nullptr) {
        WriteFile("log.txt", log);
        TextStream* in = Open("log.txt", "r");
        CaptureConsole();
        scan_log(in, nullptr);
        sort_entries();
        // The scanning stream is closed and the log opened anew, so the write-out starts on a
        // stream of its own and not where the scan stopped.
        ts_close(in);
        ConsoleText();
        TextStream* source = Open("log.txt", "r");
        TextStream* out = Open("out.txt", "w");
        CaptureConsole();
        write_ordered(source, out);
        std::string shown = ConsoleText();
        if (console) *console = shown;
        // The output is closed before it is read back, since bytes still held by the stream would
        // be missing from the result.
        ts_close(out);
        ts_close(source);
        return ReadFile("out.txt");
    }
};

// Builds a header line ending in CR LF: H(7, "a") gives "00007/00001 ABC12345 a", and an empty tag
// leaves the blank after ABC12345. The fixed part takes 21 bytes, so a tag may have at most 40; a
// longer one would be cut by snprintf and lose its line end.
std::string H(int number, const std::string& tag) {
    char line[64];
    std::snprintf(line, sizeof line, "%05d/00001 ABC12345 %s\r\n", number, tag.c_str());
    return line;
}

// Drops the last two bytes, so the line passed in must end in CR LF, as those from H do.
std::string Unended(const std::string& line) { return line.substr(0, line.size() - 2); }

TEST_F(WriteoutTest, LinesOfEachMessage) {
    const std::string big(10000, 'L');
    // Fills one read exactly, so whatever follows it on the same line, be it CR LF or header text,
    // arrives in a second piece.
    const std::string exact(LINE_READ_MAX, 'E');
    struct Case {
        const char* name;
        std::string log;
        std::string out;
    } cases[] = {
        {"three copies: the latest only",
         H(7, "a") + "one\r\n" + H(5, "") + "five\r\n" + H(7, "b") + "two\r\n" + H(7, "c") + "three\r\n",
         H(5, "") + "five\r\n" + H(7, "c") + "three\r\n"},
        {"a first entry numbered 0", H(0, "zero") + "z\r\n" + H(1, "") + "one\r\n",
         H(0, "zero") + "z\r\n" + H(1, "") + "one\r\n"},
        {"the last message runs to the end", H(2, "") + "b\r\n" + H(1, "") + "a\r\ntrailer\r\n",
         H(1, "") + "a\r\ntrailer\r\n" + H(2, "") + "b\r\n"},
        {"a last line without line end is written with one", H(1, "") + "a\r\nno end",
         H(1, "") + "a\r\nno end\r\n"},
        {"... wherever its message goes", H(2, "") + "b\r\n" + H(1, "") + cp932("以上"),
         H(1, "") + cp932("以上\r\n") + H(2, "") + "b\r\n"},
        {"a last header line without line end", H(2, "") + "b\r\n" + Unended(H(1, "end")),
         H(1, "end") + H(2, "") + "b\r\n"},
        {"header lines alone", H(2, "") + H(1, ""), H(1, "") + H(2, "")},
        {"a long line is written whole", H(2, "") + big + "\r\nb\r\n" + H(1, ""),
         H(1, "") + H(2, "") + big + "\r\nb\r\n"},
        {"a line of exactly one read", H(1, "") + exact + "\r\n" + H(0, ""), H(0, "") + H(1, "") + exact + "\r\n"},
        {"a long last line without line end is written whole", H(2, "") + "b\r\n" + H(1, "") + big,
         H(1, "") + big + "\r\n" + H(2, "") + "b\r\n"},
        {"a last line of one read without line end", H(1, "") + exact, H(1, "") + exact + "\r\n"},
        {"LF-only lines and stray CRs", "00001/00001 ABC12345 a\nbo\rdy\r\r\n\rx\n",
         H(1, "a") + "body\r\nx\r\n"},
        {"the file ends at Ctrl-Z", H(1, "") + "a\r\n\x1a" + H(0, "") + "\r\n", H(1, "") + "a\r\n"},
        {"a last line cut by a Ctrl-Z is written with a line end",
         H(2, "") + H(1, "") + "a\r\nlast\x1a" + H(0, ""),
         H(1, "") + "a\r\nlast\r\n" + H(2, "")},
        {"runs in log order between messages out of it",
         H(1, "") + "a\r\n" + H(2, "") + "b\r\n" + H(4, "") + "d\r\n" + H(3, "") + "c\r\n" + H(5, "") + "e\r\n",
         H(1, "") + "a\r\n" + H(2, "") + "b\r\n" + H(3, "") + "c\r\n" + H(4, "") + "d\r\n" + H(5, "") + "e\r\n"},
        {"header text in the second piece of a long line is body text",
         H(3, "") + exact + H(1, "") + "b\r\n" + H(2, ""), H(2, "") + H(3, "") + exact + H(1, "") + "b\r\n"},
        {"conference header text in the second piece of a long line is body text",
         H(2, "") + exact + "- MES(05) room\r\n" + H(1, ""),
         H(1, "") + H(2, "") + exact + "- MES(05) room\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases run inside one test, so the index is reset and the manager started again to
        // keep one log's entries out of the next.
        ResetIndex();
        StartManager();
        EXPECT_EQ(Sorted(c.log), c.out);
        EXPECT_EQ(write_aborted, 0);
        EXPECT_TRUE(NoPageLocked());
    }
}

TEST_F(WriteoutTest, SkippedCopiesCountAsSteps) {
    std::string console;
    // Five entries give steps of 20%. In order they are 3, 7, 7, 7, 9; two copies of 7 are
    // skipped, yet each still moves the display on, so it ends at 100%.
    Sorted(H(7, "") + H(3, "") + H(7, "") + H(7, "") + H(9, ""), &console);
    EXPECT_EQ(console, cp932_console(" 20%\r 40%\r 60%\r 80%\r 100%\r →処理完了\n"));
}

// An entry that cannot be locked ends the walk: what was written stays, the
// closing line is shown and the output is marked incomplete.
TEST_F(WriteoutTest, LockFailureEndsTheWalk) {
    WriteFile("log.txt", H(1, "") + "a\r\n" + H(2, "") + "b\r\n" + H(3, "") + "c\r\n");
    TextStream* in = Open("log.txt", "r");
    CaptureConsole();
    scan_log(in, nullptr);
    ConsoleText();
    // Entries are reached through handles, so the head is locked just long enough to read the link
    // to the second one.
    auto* first = static_cast<MessageEntry*>(vm_lock(entry_head));
    VmHandle second = first->next;
    vm_unlock(entry_head, 0);
    auto* entry = static_cast<MessageEntry*>(vm_lock(second));
    // The link to the third entry becomes 0xF000000C, so the walk can write messages 1 and 2 but
    // can't reach 3.
    entry->next = 0x80000000u | (0x7000u << 16) | 12;  // a page that does not exist
    vm_unlock(second, 1);

    TextStream* out = Open("out.txt", "w");
    CaptureConsole();
    write_ordered(in, out);
    // The third step shows its 100% before the lock fails, so the percentage alone doesn't prove a
    // complete output; write_aborted does.
    EXPECT_EQ(ConsoleText(), cp932_console(" 33%\r 66%\r 100%\rvm_lock error!\n →処理完了\n"));
    ts_close(out);
    ts_close(in);
    EXPECT_EQ(ReadFile("out.txt"), H(1, "") + "a\r\n" + H(2, "") + "b\r\n");
    EXPECT_EQ(write_aborted, 1);
}

}  // namespace
