// The host charset end to end: under a UTF-8 locale the console carries the
// same texts in UTF-8, and Japanese directory names (whose code page 932
// bytes hold a "\" as second byte) are found, written into and quoted whole.
#include <gtest/gtest.h>

#include "e2e/driver_expect.h"

namespace {

const std::map<std::string, std::string> UTF8_LOCALE = {{"LC_ALL", "C.UTF-8"}, {"QUILVEX_CHARSET", ""}};
const std::map<std::string, std::string> UTF8_SETTING = {{"QUILVEX_CHARSET", "UTF-8"}};

std::string utf8_usage(const std::string& message) {
    return std::string(BANNER_U8) + "◆" + message + "◆\n\n" + USAGE_U8;
}

TEST(Charset, Utf8ConsoleCarriesTheSameTexts) {
    for (const auto* env : {&UTF8_LOCALE, &UTF8_SETTING}) {
        TempDir dir;
        dir.write("LOG.TXT", small_log());
        RunResult r = run_quilvex({"-X", "LOG.TXT"}, dir.path(), *env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, utf8_usage("ﾊﾟﾗﾒﾀの指定がおかしい(-X)"));

        r = run_quilvex({"LOG.TXT", "OUT.TXT"}, dir.path(), *env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.substr(0, std::string(BANNER_U8).size() + std::string("★ 解析処理\n").size()),
                  std::string(BANNER_U8) + "★ 解析処理\n");
        EXPECT_NE(r.out.find(" →処理完了（#00001～#00002）\n★ ソート処理\n"), std::string::npos);
        EXPECT_EQ(dir.read("OUT.TXT"), small_log_sorted());
    }
}

// Directory names that end in, or hold, a double-byte character whose second
// byte is "\" (ソ is 83 5C, 表 is 95 5C in code page 932).
TEST(Charset, JapaneseDirectoriesUnderUtf8) {
    const char* const names[] = {"会議室ログ", "ソフト表", "表示ソフト"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string d = name;
        dir.write(d + "/LOG.TXT", small_log());
        dir.write("HERE.TXT", small_log());
        RunResult r = run_quilvex({"-S", "-B", d + "/LOG.TXT"}, dir.path(), UTF8_LOCALE);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(dir.list(d), (std::vector<std::string>{"LOG.BAK", "LOG.TXT"}));
        EXPECT_EQ(dir.read(d + "/LOG.TXT"), small_log_sorted());
        EXPECT_EQ(dir.read(d + "/LOG.BAK"), small_log());

        // The directory as a -B target, with and without its closing separator.
        for (const std::string& target : {d, d + "\\"}) {
            r = run_quilvex({"-S", "-B" + target, "HERE.TXT"}, dir.path(), UTF8_LOCALE);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(dir.read(d + "/HERE.TXT"), small_log());
            std::filesystem::remove(dir.at(d + "/HERE.TXT"));
            dir.write("HERE.TXT", small_log());
        }

        // Quoted whole in a message.
        r = run_quilvex({"-S", d + "\\LOG.BAK", d + "\\無い\\OUT.TXT"}, dir.path(), UTF8_LOCALE);
        EXPECT_EQ(r.status, 1);
        std::string path = dos_path(dir.path()) + "\\" + d + "\\無い\\OUT.TXT";
        EXPECT_EQ(r.out, utf8_usage("出力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(" + path + ")"));
    }
}

// With the CP932 charset, host names are the code page 932 bytes themselves.
TEST(Charset, Cp932DirectoryNames) {
    TempDir dir;
    const std::string d = cp932("ソフト表");
    dir.write(d + "/LOG.TXT", small_log());
    RunResult r = run_quilvex({"-S", "-B", d + "\\LOG.TXT"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.list(d), (std::vector<std::string>{"LOG.BAK", "LOG.TXT"}));
    EXPECT_EQ(dir.read(d + "/LOG.TXT"), small_log_sorted());

    r = run_quilvex({"-S", "-W" + d + "\\x", d + "\\LOG.TXT"}, dir.path());
    EXPECT_EQ(r.status, 1);
    std::string work = dos_path(dir.path()) + "\\" + d + "\\x\\~QUILVEX.$$$";
    EXPECT_EQ(r.out, usage_console(cp932("出力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(") + work + ")"));
    EXPECT_EQ(dir.read(d + "/LOG.TXT"), small_log_sorted());
}

// The charset comes from LC_ALL, else LC_CTYPE, else LANG, unless
// QUILVEX_CHARSET names it; anything but UTF-8 is code page 932.
TEST(Charset, LocaleChoosesTheConsoleCharset) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        bool utf8;
    } cases[] = {
        {"C locale", {{"LC_ALL", "C"}, {"QUILVEX_CHARSET", ""}}, false},
        {"LC_ALL before LC_CTYPE", {{"LC_ALL", "C"}, {"LC_CTYPE", "C.UTF-8"}, {"QUILVEX_CHARSET", ""}}, false},
        {"LC_CTYPE before LANG",
         {{"LC_ALL", ""}, {"LC_CTYPE", "ja_JP.UTF-8"}, {"LANG", "C"}, {"QUILVEX_CHARSET", ""}},
         true},
        {"LANG alone", {{"LC_ALL", ""}, {"LANG", "ja_JP.UTF-8"}, {"QUILVEX_CHARSET", ""}}, true},
        {"Shift-JIS locale", {{"LC_ALL", "ja_JP.SJIS"}, {"QUILVEX_CHARSET", ""}}, false},
        {"setting over the locale", {{"LC_ALL", "C.UTF-8"}, {"QUILVEX_CHARSET", "CP932"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        RunResult r = run_quilvex({"-Q"}, dir.path(), c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.utf8 ? utf8_usage("ﾊﾟﾗﾒﾀの指定がおかしい(-Q)")
                                : usage_console(cp932("ﾊﾟﾗﾒﾀの指定がおかしい(-Q)")));
    }
}

}  // namespace
