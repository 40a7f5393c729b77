// The console: code page 932 texts as a DOS console shows them on a CP932
// host, converted to UTF-8 with LF on a UTF-8 host; sjis() literals; the
// error-report routine.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/dos/console.h"
#include "platform/dos/dos.h"
#include "platform_fixture.h"

namespace {

constexpr int STDOUT_STREAM = 1, STDERR_STREAM = 2;

// What one console call writes to the stream.
template <class F>
std::string capture(int stream, F call) {
    con_flush();
    test_host::Capture c(stream);
    call();
    con_flush();
    return c.take();
}

TEST(Console, TextsReachTheHostInItsCharset) {
    // UTF-8 text keeps the host's own line end: LF, on Windows CR LF.
    const std::string eol = test_host::on_windows() ? "\r\n" : "\n";
    struct Case {
        const char* charset;
        std::string text;  // code page 932
        std::string expect;
    } cases[] = {
        {"CP932", "a\nb\r", "a\r\nb\r"},
        {"CP932", cp932("◆会議\n"), cp932("◆会議") + "\r\n"},
        {"UTF-8", cp932(" #00012\r★ ｿｰﾄ処理\n"), " #00012\r★ ｿｰﾄ処理" + eol},
        {"UTF-8", "a\x80z\n", "a\x80z" + eol},  // a byte without a character passes
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.charset + (" " + c.expect));
        ScopedEnv env;
        env.set("QUILVEX_CHARSET", c.charset);
        ASSERT_EQ(env.reload(), nullptr);
        EXPECT_EQ(capture(STDOUT_STREAM, [&] { con_out(c.text.c_str()); }), c.expect);
        EXPECT_EQ(capture(STDERR_STREAM, [&] { con_err(c.text.c_str()); }), c.expect);
    }
}

TEST(Console, SjisGivesCodePage932OncePerText) {
    const char* a = sjis("ﾊﾟﾗﾒﾀ～→");
    EXPECT_EQ(std::string(a), "\xCA\xDF\xD7\xD2\xC0\x81\x60\x81\xA8");
    std::string same = "ﾊﾟﾗﾒﾀ～→";  // another copy of the same text
    EXPECT_EQ(sjis(same.c_str()), a);
    EXPECT_NE(sjis("ﾊﾟﾗﾒﾀ"), a);
    EXPECT_EQ(std::string(sjis("plain\n")), "plain\n");
}

TEST(Console, PerrorReportsTheLastFailure) {
    ScopedEnv env;
    env.set("QUILVEX_CHARSET", "CP932");
    TempTree tree;
    env.cd(tree.root());
    ASSERT_EQ(env.reload(), nullptr);
    ASSERT_EQ(dos_open("missing.txt", DOS_READ), -1);
    std::string text = cp932("ｽﾜｯﾌﾟﾌｧｲﾙ");
    // The system's own description of the error (Windows: of ERROR_FILE_NOT_FOUND).
    const std::string description =
        test_host::on_windows() ? test_host::system_message(2) : "No such file or directory";
    EXPECT_EQ(capture(STDERR_STREAM, [&] { dos_perror(text.c_str()); }), text + ": " + description + "\r\n");
}

}  // namespace
