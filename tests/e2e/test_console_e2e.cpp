// The console end to end: a real console or terminal shows every text right,
// and output sent elsewhere takes the console's charset. On Windows a
// console is given characters, so the texts show right under its code page
// 932 and 65001 alike; output redirected from a console whose code page is
// 65001 is UTF-8 (with CR LF). On Linux a terminal gets the charset's bytes
// as a file does.
#include <gtest/gtest.h>

#include "e2e/driver_expect.h"

namespace {

const char* const BAD_PARAMETER = "ﾊﾟﾗﾒﾀの指定がおかしい(%s)";

// The usage text of a bad option as UTF-8 lines.
std::string usage_text_u8() { return std::string(BANNER_U8) + "◆ﾊﾟﾗﾒﾀの指定がおかしい(-X)◆\n\n" + USAGE_U8; }

// What a console of Windows shows of a UTF-8 text: each row without its
// trailing blanks.
std::string rows_of(const std::string& text) {
    std::string rows, row;
    for (char c : text) {
        if (c != '\n') {
            row += c;
            continue;
        }
        while (!row.empty() && row.back() == ' ') row.pop_back();
        rows += row + "\n";
        row.clear();
    }
    return rows;
}

TEST(ConsoleE2E, AConsoleShowsEveryTextRight) {
    for (unsigned code_page : {932u, 65001u}) {
        SCOPED_TRACE(code_page);
        TempDir dir;
        dir.write("LOG.TXT", small_log());
        RunResult r;
        std::string shown, why;
        if (!test_host::run_in_console(QUILVEX_BIN, {"-X", "LOG.TXT"}, dir.path(), quilvex_environment(),
                                       code_page, "", &r, &shown, &why))
            GTEST_SKIP() << "no console here: " << why;
        EXPECT_EQ(r.status, 1);
        if (test_host::on_windows()) {
            EXPECT_EQ(shown, rows_of(usage_text_u8()));
        } else {  // the terminal takes the bytes of the CP932 charset (QUILVEX_CHARSET)
            EXPECT_EQ(shown, usage_console(message(BAD_PARAMETER, "-X")));
        }
    }
}

// A run's own messages, read back from the console's buffer: the banner,
// the phase and the verdict, in kana and kanji of both widths.
TEST(ConsoleE2E, ARunsMessagesReadRight) {
    for (unsigned code_page : {932u, 65001u}) {
        SCOPED_TRACE(code_page);
        TempDir dir;
        dir.write("NOTE.TXT", cp932("ただの文章です。\r\nno header here\r\n"));
        RunResult r;
        std::string shown, why;
        if (!test_host::run_in_console(QUILVEX_BIN, {"NOTE.TXT", "OUT.TXT"}, dir.path(), quilvex_environment(),
                                       code_page, "", &r, &shown, &why))
            GTEST_SKIP() << "no console here: " << why;
        EXPECT_EQ(r.status, 1);
        const std::string text =
            std::string(BANNER_U8) + "★ 解析処理\n" + " →処理完了\n" + "×会議室ﾛｸﾞではありませんでした\n";
        if (test_host::on_windows()) {
            EXPECT_EQ(shown, rows_of(text));
        } else {
            EXPECT_EQ(shown, cp932_console(text));
        }
        EXPECT_FALSE(dir.exists("OUT.TXT"));
    }
}

// Output that goes to a file while the console is UTF-8 (on Windows its
// output code page 65001, on Linux the locale) and no setting names a
// charset: UTF-8, with the host's line end.
TEST(ConsoleE2E, OutputRedirectedFromAUtf8ConsoleIsUtf8) {
    TempDir dir;
    dir.write("LOG.TXT", small_log());
    std::map<std::string, std::string> env =
        quilvex_environment({{"QUILVEX_CHARSET", ""}, {"LC_ALL", test_host::on_windows() ? "C" : "C.UTF-8"}});
    RunResult r;
    std::string shown, why;
    if (!test_host::run_in_console(QUILVEX_BIN, {"-X", "LOG.TXT"}, dir.path(), env, 65001, dir.at("out"), &r,
                                   &shown, &why))
        GTEST_SKIP() << "no console here: " << why;
    EXPECT_EQ(r.status, 1);
    std::string expected = usage_text_u8();
    if (test_host::on_windows()) {
        std::string crlf;
        for (char c : expected) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        expected = crlf;
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(shown, "") << "nothing reached the console itself";
}

}  // namespace
