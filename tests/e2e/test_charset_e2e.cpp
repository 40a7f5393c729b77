// The host charset end to end: under a UTF-8 locale the console carries the
// same texts in UTF-8, and Japanese directory names (whose code page 932
// bytes hold a "\" as second byte) are found, written into and quoted whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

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

// Under UTF-8 an argument that is not valid UTF-8, or has no code page 932
// form, names no file: read as code page 932 its bytes could name another
// one (95 5C 8E A6 is 表示). It is refused before anything is opened, quoted
// with its bytes as they were typed.
TEST(Charset, ArgumentsWithoutACodePage932FormAreRefused) {
    const std::string shown_as = "\x95\x5c\x8e\xa6.log";  // 表示.log in code page 932
    const std::string no_form = "caf\xC3\xA9.log";          // é has no code page 932 form
    struct Case {
        std::vector<std::string> args;
        std::string quoted;
    } cases[] = {
        {{"a.log", shown_as}, shown_as},
        {{shown_as, "OUT.log"}, shown_as},
        {{"-S", "-B", shown_as}, shown_as},
        {{"a.log", no_form}, no_form},
        {{"-B\xff", "a.log"}, "-B\xff"},
        {{"-W" + no_form, "a.log"}, "-W" + no_form},
        {{"-R" + shown_as, "a.log", "OUT.log"}, "-R" + shown_as},
        {{"-Q", shown_as}, "-Q"},  // the first bad argument is the one reported
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quoted);
        TempDir dir;
        dir.write("a.log", small_log());
        dir.write("表示.log", "another file\r\n");
        dir.write("caf\xC3\xA9.log", small_log());
        auto before = snapshot(dir.path());
        RunResult r = run_quilvex(c.args, dir.path(), UTF8_LOCALE);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, utf8_usage("ﾊﾟﾗﾒﾀの指定がおかしい(" + c.quoted + ")"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// VMTMP without a code page 932 form names no directory the swap file can be
// made in: the disk store says so and the run goes on with the other stores,
// rather than putting the file in the current directory as if VMTMP were unset.
TEST(Charset, VmtmpWithoutACodePage932FormMeansNoSwapFile) {
    for (const std::string& name : {std::string("caf\xC3\xA9"), std::string("\x95\x5c")}) {
        SCOPED_TRACE(name);
        TempDir dir;
        dir.write("LOG.TXT", small_log());
        dir.mkdir(name);
        std::map<std::string, std::string> env = UTF8_LOCALE;
        env["VMTMP"] = dir.at(name);
        RunResult r = run_quilvex({"-S", "LOG.TXT", "OUT.TXT"}, dir.path(), env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("VM_DISK: ") + std::strerror(EILSEQ) + "\n");
        EXPECT_EQ(dir.read("OUT.TXT"), small_log_sorted());
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"LOG.TXT", "OUT.TXT", name}));
        EXPECT_EQ(dir.list(name), std::vector<std::string>{});
    }
}

// A drive root must have a code page 932 form too: a bad setting.
TEST(Charset, DriveRootWithoutACodePage932FormIsABadSetting) {
    TempDir dir;
    dir.write("LOG.TXT", small_log());
    dir.mkdir("caf\xC3\xA9");
    std::map<std::string, std::string> env = UTF8_LOCALE;
    env["QUILVEX_DRIVE_D"] = dir.at("caf\xC3\xA9");
    RunResult r = run_quilvex({"LOG.TXT", "OUT.TXT"}, dir.path(), env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "QUILVEX_DRIVE_D: bad value (a directory whose name has a code page 932 form expected)\n");
    EXPECT_FALSE(dir.exists("OUT.TXT"));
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
