// The host charset end to end: under a UTF-8 locale the console carries the
// same texts in UTF-8, and Japanese directory names (whose code page 932
// bytes hold a "\" as second byte) are found, written into and quoted whole.
// (On Windows the locale names nothing: the setting, or the console's code
// page, makes the console UTF-8, with CR LF; every name is UTF-16 whatever
// the charset.)
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "e2e/driver_expect.h"

namespace {

const std::map<std::string, std::string> UTF8_LOCALE = {{"LC_ALL", "C.UTF-8"}, {"QUILVEX_CHARSET", ""}};
const std::map<std::string, std::string> UTF8_SETTING = {{"QUILVEX_CHARSET", "UTF-8"}};
// What makes the console UTF-8 on this host: the locale, or (Windows) the setting.
const std::map<std::string, std::string>& utf8_host() { return test_host::on_windows() ? UTF8_SETTING : UTF8_LOCALE; }

// A UTF-8 console text with the host's line end.
std::string utf8_console(const std::string& text) {
    if (!test_host::on_windows()) return text;
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string utf8_usage(const std::string& message) {
    return utf8_console(std::string(BANNER_U8) + "◆" + message + "◆\n\n" + USAGE_U8);
}

TEST(Charset, Utf8ConsoleCarriesTheSameTexts) {
    for (const auto* env : {&UTF8_LOCALE, &UTF8_SETTING}) {
        SCOPED_TRACE(env == &UTF8_LOCALE ? "locale" : "setting");
        // (Windows: the locale leaves the console in code page 932.)
        const bool utf8 = env == &UTF8_SETTING || !test_host::on_windows();
        auto shown = [utf8](const std::string& text) { return utf8 ? utf8_console(text) : cp932_console(text); };
        TempDir dir;
        dir.write("LOG.TXT", small_log());
        RunResult r = run_quilvex({"-X", "LOG.TXT"}, dir.path(), *env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, utf8 ? utf8_usage("ﾊﾟﾗﾒﾀの指定がおかしい(-X)")
                              : usage_console(cp932("ﾊﾟﾗﾒﾀの指定がおかしい(-X)")));

        r = run_quilvex({"LOG.TXT", "OUT.TXT"}, dir.path(), *env);
        EXPECT_EQ(r.status, 0);
        const std::string start = shown(std::string(BANNER_U8) + "★ 解析処理\n");
        EXPECT_EQ(r.out.substr(0, start.size()), start);
        EXPECT_NE(r.out.find(shown(" →処理完了（#00001～#00002）\n★ ソート処理\n")), std::string::npos);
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
        RunResult r = run_quilvex({"-S", "-B", d + "/LOG.TXT"}, dir.path(), utf8_host());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(dir.list(d), (std::vector<std::string>{"LOG.BAK", "LOG.TXT"}));
        EXPECT_EQ(dir.read(d + "/LOG.TXT"), small_log_sorted());
        EXPECT_EQ(dir.read(d + "/LOG.BAK"), small_log());

        // The directory as a -B target, with and without its closing separator.
        for (const std::string& target : {d, d + "\\"}) {
            r = run_quilvex({"-S", "-B" + target, "HERE.TXT"}, dir.path(), utf8_host());
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(dir.read(d + "/HERE.TXT"), small_log());
            test_host::remove_tree(dir.at(d + "/HERE.TXT"));
            dir.write("HERE.TXT", small_log());
        }

        // Quoted whole in a message.
        r = run_quilvex({"-S", d + "\\LOG.BAK", d + "\\無い\\OUT.TXT"}, dir.path(), utf8_host());
        EXPECT_EQ(r.status, 1);
        std::string path = dos_path(dir.path()) + "\\" + d + "\\無い\\OUT.TXT";
        EXPECT_EQ(r.out, utf8_usage("出力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(" + path + ")"));
    }
}

// With the CP932 charset, host names are the code page 932 bytes themselves
// (on Windows their UTF-16 form; the program sees code page 932 either way).
TEST(Charset, Cp932DirectoryNames) {
    TempDir dir;
    const std::string d = host_name("ソフト表");
    dir.write(d + "/LOG.TXT", small_log());
    RunResult r = run_quilvex({"-S", "-B", d + "\\LOG.TXT"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.list(d), (std::vector<std::string>{"LOG.BAK", "LOG.TXT"}));
    EXPECT_EQ(dir.read(d + "/LOG.TXT"), small_log_sorted());

    // The work file's path in a message: a leftover in the -W directory.
    dir.write(d + "/x/~QUILVEX.$$$", "x");
    r = run_quilvex({"-S", "-W" + d + "\\x", d + "\\LOG.TXT"}, dir.path());
    EXPECT_EQ(r.status, 1);
    std::string work = dos_path(dir.path()) + "\\" + cp932("ソフト表") + "\\x\\~QUILVEX.$$$";
    EXPECT_EQ(r.out, usage_console(cp932("前回の作業ﾌｧｲﾙが残っています(") + work + ")"));
    EXPECT_EQ(dir.read(d + "/LOG.TXT"), small_log_sorted());
}

// QUILVEX_CHARSET by any of the charsets' usual names, in any case, wins
// over the locale; set but empty it is as unset, and the locale decides.
TEST(Charset, SettingByItsUsualNamesAndEmptyAsUnset) {
    struct Case {
        const char* locale;
        const char* setting;
        bool utf8;
    } cases[] = {
        {"C", "utf-8", true},         {"C", "UTF8", true},           {"C", "uTf8", true},
        {"C.UTF-8", "SJIS", false},   {"C.UTF-8", "shift_jis", false}, {"C.UTF-8", "Shift-JIS", false},
        {"C.UTF-8", "cp932", false},  {"C.UTF-8", "MS932", false},   {"C.UTF-8", "windows-31J", false},
        {"C", "", false},             {"C.UTF-8", "", !test_host::on_windows()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " QUILVEX_CHARSET=" + c.setting);
        TempDir dir;
        // Set in the environment even when empty (run_quilvex drops empty values).
        std::map<std::string, std::string> env = quilvex_environment({{"LC_ALL", c.locale}});
        env["QUILVEX_CHARSET"] = c.setting;
        RunResult r = test_host::run(QUILVEX_BIN, {"-Q"}, dir.path(), env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.utf8 ? utf8_usage("ﾊﾟﾗﾒﾀの指定がおかしい(-Q)")
                                : usage_console(cp932("ﾊﾟﾗﾒﾀの指定がおかしい(-Q)")));
    }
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
        bool not_utf8;  // bytes that are no UTF-8: no Windows command line holds them
    } cases[] = {
        {{"a.log", shown_as}, shown_as, true},
        {{shown_as, "OUT.log"}, shown_as, true},
        {{"-S", "-B", shown_as}, shown_as, true},
        {{"a.log", no_form}, no_form, false},
        {{"-B\xff", "a.log"}, "-B\xff", true},
        {{"-W" + no_form, "a.log"}, "-W" + no_form, false},
        {{"-R" + shown_as, "a.log", "OUT.log"}, "-R" + shown_as, true},
        {{"-Q", shown_as}, "-Q", true},  // the first bad argument is the one reported
        {{"-Q", no_form}, "-Q", false},
        // Characters that one host's converter maps and the other's refuses
        // (glibc even gives ¥ the byte 5C, a separator): refused on both.
        {{"a.log", "¥.log"}, "¥.log", false},
        {{"-B〜", "a.log"}, "-B〜", false},
        {{"a.log", "x\u2212y.log"}, "x\u2212y.log", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quoted);
        if (c.not_utf8 && test_host::on_windows()) continue;
        TempDir dir;
        dir.write("a.log", small_log());
        dir.write("表示.log", "another file\r\n");
        dir.write("caf\xC3\xA9.log", small_log());
        auto before = snapshot(dir.path());
        RunResult r = run_quilvex(c.args, dir.path(), utf8_host());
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
    // The system's text for a name without a form (Windows: ERROR_NO_UNICODE_TRANSLATION).
    const std::string no_translation = test_host::system_message(test_host::on_windows() ? 1113 : EILSEQ);
    for (const std::string& name : {std::string("caf\xC3\xA9"), std::string("\x95\x5c")}) {
        SCOPED_TRACE(name);
        if (name[0] == '\x95' && test_host::on_windows()) continue;  // no UTF-8: no Windows name
        TempDir dir;
        dir.write("LOG.TXT", small_log());
        dir.mkdir(name);
        std::map<std::string, std::string> env = utf8_host();
        env["VMTMP"] = dir.at(name);
        RunResult r = run_quilvex({"-S", "LOG.TXT", "OUT.TXT"}, dir.path(), env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, utf8_console("VM_DISK: " + no_translation + "\n"));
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
    std::map<std::string, std::string> env = utf8_host();
    env["QUILVEX_DRIVE_D"] = dir.at("caf\xC3\xA9");
    RunResult r = run_quilvex({"LOG.TXT", "OUT.TXT"}, dir.path(), env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, utf8_console("QUILVEX_DRIVE_D: bad value (a directory whose name has a code page 932 form expected)\n"));
    EXPECT_FALSE(dir.exists("OUT.TXT"));
}

// The charset comes from LC_ALL, else LC_CTYPE, else LANG, unless
// QUILVEX_CHARSET names it; anything but UTF-8 is code page 932. (On
// Windows no locale names it: without the setting the console's code page
// does, and these runs have no console.)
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
        {"the setting alone", {{"LC_ALL", "C"}, {"QUILVEX_CHARSET", "utf8"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        RunResult r = run_quilvex({"-Q"}, dir.path(), c.env);
        bool utf8 = c.utf8 && (!test_host::on_windows() || c.env.at("QUILVEX_CHARSET") != "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, utf8 ? utf8_usage("ﾊﾟﾗﾒﾀの指定がおかしい(-Q)")
                              : usage_console(cp932("ﾊﾟﾗﾒﾀの指定がおかしい(-Q)")));
    }
}

}  // namespace
