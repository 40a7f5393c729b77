// The platform's calls when the heap refuses them room, on the caller's own
// thread: each ends as a failed call does, with "not enough memory" (DOS
// error 8) and nothing changed that the caller does not know of, never with
// the end of the program; a call that can do without the room does.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/dos/console.h"
#include "platform/dos/dos.h"
#include "platform/streams/textstream.h"
#include "platform_fixture.h"
#include "refused_room.h"

namespace {

constexpr int LINE_READ = 4224;
const char LOG[] = "- MES(1) conference\r\n0010001/00000 ABC12345 title\r\nline\r\n";

class NoRoom : public DriveDTest {};

TEST_F(NoRoom, EachCallFailsWithNotEnoughMemoryOrDoesWithout) {
    struct Case {
        const char* what;
        size_t refuse;                  // allocations refused from this size on, on this thread too
        std::function<int()> call;      // under the refusal: 0 done, -1 failed
        int expect;                     // what call gives
        std::function<void()> after;    // then, with room again: what is left
    };
    TextStream* in = nullptr;
    TextStream* out = nullptr;
    auto open_both = [&](const char* out_mode) {
        in = ts_open("LOG.TXT", "r");
        out = ts_open("OUT.TXT", out_mode);
        ASSERT_TRUE(in && out);
    };
    auto close_both = [&] {
        if (in) ts_close(in);
        if (out) ts_close(out);
        in = out = nullptr;
    };
    const Case cases[] = {
        {"a read stream's buffer", 64 * 1024, [] { return ts_open("LOG.TXT", "r") ? 0 : -1; }, -1, nullptr},
        {"a write stream's buffer", 512 * 1024, [] { return ts_open("OUT.TXT", "w") ? 0 : -1; }, -1, nullptr},
        {"a file opened", 1, [] { return dos_open("LOG.TXT", DOS_READ) >= 0 ? 0 : -1; }, -1, nullptr},
        {"a file created exclusively", 1, [] { return dos_create_new("NEW.TXT") >= 0 ? 0 : -1; }, -1,
         [this] { EXPECT_FALSE(tree.exists("NEW.TXT")) << "made, and no handle to it"; }},
        {"a rename", 1, [] { return dos_rename("LOG.TXT", "MOVED.TXT"); }, -1,
         [this] {
             EXPECT_TRUE(tree.exists("LOG.TXT"));
             EXPECT_FALSE(tree.exists("MOVED.TXT"));
         }},
        {"a deletion", 1, [] { return dos_delete("LOG.TXT"); }, -1, [this] { EXPECT_TRUE(tree.exists("LOG.TXT")); }},
        {"the free space by a path", 1,
         [] {
             uint64_t bytes = 0;
             return dos_get_free_path("LOG.TXT", &bytes);
         },
         -1, nullptr},
        {"lines copied into a binary stream", 512,
         [&] { return ts_copy_lines(in, 0, LINE_READ, out); }, -1, close_both},
        {"the byte-for-byte copy", 16 * 1024,
         [&] {
             ts_tee(in, out);
             return ts_tee_finish(in);
         },
         -1, close_both},
        {"the bytes after the text", 1, [&] { return ts_bytes_after_text(in); }, -1, close_both},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.write("LOG.TXT", LOG);
        bool streams = std::strstr(c.what, "lines") || std::strstr(c.what, "copy") || std::strstr(c.what, "after");
        if (streams) open_both(std::strstr(c.what, "binary") ? "wb" : "w");
        int r, error;
        {
            refused_room::Refusal refusal(c.refuse, true);
            r = c.call();
            error = dos_last_error();
        }
        EXPECT_EQ(r, c.expect);
        if (c.expect < 0) {
            EXPECT_EQ(error, DOSERR_NO_MEMORY);
        }
        if (c.after) c.after();
        if (streams) close_both();
    }
}

// A commit without room: where the host names the file's directory to sync
// it too (Linux), it fails with "not enough memory" before anything is
// synced, and can be made again; where the host syncs the file alone
// (Windows), it is made.
TEST_F(NoRoom, ACommitWithoutRoomFailsBeforeItBeginsOrNeedsNone) {
    tree.write("LOG.TXT", LOG);
    int handle = dos_open("LOG.TXT", DOS_READ);
    ASSERT_GE(handle, 0);
    int r, error;
    {
        refused_room::Refusal refusal(1, true);
        r = dos_commit(handle);
        error = dos_last_error();
    }
    if (test_host::on_windows()) {
        EXPECT_EQ(r, 0) << "DOS error " << error;
    } else {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(error, DOSERR_NO_MEMORY);
    }
    EXPECT_EQ(dos_commit(handle), 0);
    EXPECT_EQ(dos_close(handle), 0);
}

// Without room for a set of bytes to stop at, the lines are read instead.
TEST_F(NoRoom, NoStopSetPassesNoLine) {
    const TsStopSet* set;
    {
        refused_room::Refusal refusal(1, true);
        set = ts_stop_set("0123456789-");
    }
    EXPECT_EQ(set, nullptr);
    tree.write("LOG.TXT", LOG);
    TextStream* in = ts_open("LOG.TXT", "r");
    ASSERT_NE(in, nullptr);
    char line[64];
    ASSERT_NE(ts_gets(line, sizeof line, in), nullptr);  // fills the buffer
    EXPECT_EQ(ts_skip_lines(in, LINE_READ, set), 0);
    EXPECT_EQ(ts_close(in), 0);
}

// A text that cannot be held or converted still goes out, as its bytes are;
// a literal that cannot be converted stays itself.
TEST_F(NoRoom, ConsoleTextsDoWithout) {
    const char* text = "\xE7\xA9\xBA\xE3\x81\x8D\xE3\x81\xAA\xE3\x81\x97";  // a literal no other test converts
    const char* got;
    {
        refused_room::Refusal refusal(1, true);
        got = sjis(text);
        con_out("");  // nothing to write, and nothing ends
    }
    EXPECT_EQ(got, text);
}

// The error report without room for the host's description: its number.
TEST(NoRoomConsole, PerrorGivesTheErrorNumber) {
    ScopedEnv env;
    env.set("QUILVEX_CHARSET", "CP932");
    TempTree tree;
    env.cd(tree.root());
    ASSERT_EQ(env.reload(), nullptr);
    ASSERT_EQ(dos_open("missing.txt", DOS_READ), -1);  // file not found: 2 on either host
    con_flush();
    test_host::Capture err(2);
    {
        refused_room::Refusal refusal(1, true);
        dos_perror("abc");
    }
    con_flush();
    EXPECT_EQ(err.take(), "abc: 2\r\n");
    EXPECT_EQ(dos_last_error(), DOSERR_FILE_NOT_FOUND);
}

}  // namespace
