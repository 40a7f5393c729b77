// The console: code page 932 texts as a DOS console shows them on a CP932
// host, converted to UTF-8 with LF on a UTF-8 host; sjis() literals; the
// error-report routine.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform_fixture.h"

namespace {

// What one console call writes to the stream behind fd.
template <class F>
std::string capture(int fd, F call) {
    TempTree tree;
    con_flush();
    int saved = dup(fd);
    int file = ::open(tree.at("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, fd);
    call();
    con_flush();
    dup2(saved, fd);
    ::close(saved);
    ::close(file);
    return tree.read("out");
}

TEST(Console, TextsReachTheHostInItsCharset) {
    struct Case {
        const char* charset;
        std::string text;  // code page 932
        std::string expect;
    } cases[] = {
        {"CP932", "a\nb\r", "a\r\nb\r"},
        {"CP932", cp932("◆会議\n"), cp932("◆会議") + "\r\n"},
        {"UTF-8", cp932(" #00012\r★ ｿｰﾄ処理\n"), " #00012\r★ ｿｰﾄ処理\n"},
        {"UTF-8", "a\x80z\n", "a\x80z\n"},  // a byte without a character passes
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.charset + (" " + c.expect));
        ScopedEnv env;
        env.set("QUILVEX_CHARSET", c.charset);
        ASSERT_EQ(env.reload(), nullptr);
        EXPECT_EQ(capture(STDOUT_FILENO, [&] { con_out(c.text.c_str()); }), c.expect);
        EXPECT_EQ(capture(STDERR_FILENO, [&] { con_err(c.text.c_str()); }), c.expect);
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
    EXPECT_EQ(capture(STDERR_FILENO, [&] { dos_perror(text.c_str()); }),
              text + ": No such file or directory\r\n");
}

}  // namespace
