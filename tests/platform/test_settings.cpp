// The QUILVEX_* settings: bad values stop the start with one line naming the
// variable and status 1; good values reach the heap, the drives and the
// free-space reports. Also the far heap's capacity and the start-up's
// arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <filesystem>

#include "platform/dos/dos.h"
#include "platform/dos/farheap.h"
#include "platform/dos/plat_internal.h"
#include "platform/dos/startup.h"
#include "platform_fixture.h"
#include "support/test_child.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.cd(tree.root());
        ASSERT_EQ(env.reload(), nullptr);
    }
    TempTree tree;
    ScopedEnv env;
};

TEST_F(SettingsTest, BadValuesAreRefusedNamingTheVariable) {
    tree.write("file", "x");
    struct Case {
        const char* name;
        std::string value;
    } cases[] = {
        {"QUILVEX_CONVMEM", "abc"},
        {"QUILVEX_CONVMEM", "-1"},
        {"QUILVEX_CONVMEM", " 64"},
        {"QUILVEX_CONVMEM", ""},
        {"QUILVEX_CONVMEM", "4194304"},
        {"QUILVEX_CONVMEM", "0"},  // below what a run needs: two page buffers and their records
        {"QUILVEX_CONVMEM", "1"},
        {"QUILVEX_CONVMEM", "4"},
        {"QUILVEX_EMS", "100"},  // not a whole number of 16 KB pages
        {"QUILVEX_EMS", "1048576"},
        {"QUILVEX_XMS", "65536"},
        {"QUILVEX_XMS", "1e3"},
        {"QUILVEX_CHARSET", "EUC-JP"},
        {"QUILVEX_CHARSET", "UTF-16"},
        {"QUILVEX_CHARSET", " UTF-8"},
        {"QUILVEX_CHARSET", "SJIS "},
        {"QUILVEX_DEFAULT_DRIVE", "E"},  // not mapped
        {"QUILVEX_DEFAULT_DRIVE", "CD"},
        {"QUILVEX_DRIVE_D", tree.at("missing")},
        {"QUILVEX_DRIVE_D", tree.at("file")},
        {"QUILVEX_DRIVE_1", tree.root()},
        {"QUILVEX_FREE_C", "12x"},
        {"QUILVEX_FREE_C", "18446744073709551616"},
        {"QUILVEX_FREE_CC", "1"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        ScopedEnv one;
        one.set(c.name, c.value);
        far_set_capacity(12345);
        const char* error = one.reload();
        ASSERT_NE(error, nullptr);
        std::string line = error;
        EXPECT_EQ(line.rfind(std::string(c.name) + ": ", 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(far_capacity(), 12345u) << "a refused start changed the settings";
    }
}

// QUILVEX_CHARSET takes either charset by its usual names, in any case,
// over whatever the locale says; empty is as unset.
TEST_F(SettingsTest, CharsetByItsUsualNamesInAnyCase) {
    struct Case {
        const char* value;
        bool utf8;
    } cases[] = {
        {"UTF-8", true},  {"utf-8", true},       {"UTF8", true},        {"Utf8", true},
        {"CP932", false}, {"cp932", false},      {"MS932", false},      {"ms932", false},
        {"SJIS", false},  {"sjis", false},       {"Shift_JIS", false},  {"SHIFT_JIS", false},
        {"Shift-JIS", false}, {"Windows-31J", false}, {"windows-31j", false},
    };
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        ScopedEnv one;
        one.set("LC_ALL", locale);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.value);
            one.set("QUILVEX_CHARSET", c.value);
            ASSERT_EQ(one.reload(), nullptr);
            EXPECT_EQ(charset_utf8(), c.utf8);
        }
        one.unset("QUILVEX_CHARSET");
        ASSERT_EQ(one.reload(), nullptr);
        const bool by_locale = charset_utf8();
        one.set("QUILVEX_CHARSET", "");
        ASSERT_EQ(one.reload(), nullptr) << "an empty QUILVEX_CHARSET is refused";
        EXPECT_EQ(charset_utf8(), by_locale);
    }
}

// Under UTF-8 a drive's root must have a code page 932 form, as every name
// the program sees; with the CP932 charset every name passes as it is. (On
// Windows every name goes through UTF-16, whatever the charset, and a name
// that is no UTF-8 cannot be made.)
TEST_F(SettingsTest, DriveRootsNeedACodePage932Name) {
    const bool windows = test_host::on_windows();
    const std::string no_form = "caf\xC3\xA9";  // é has no code page 932 form
    const std::string not_utf8 = "bad\x95\x5C";  // 表 in code page 932, no UTF-8
    const std::string room = "会議室ログ";
    for (const std::string& name : {no_form, room}) tree.mkdir(name);
    if (!windows) tree.mkdir(not_utf8);
    struct Case {
        const char* charset;
        std::string dir;
        bool good;
        bool linux_only;
    } cases[] = {
        {"UTF-8", no_form, false, false}, {"UTF-8", not_utf8, false, true}, {"UTF-8", room, true, false},
        {"CP932", no_form, !windows, false},  {"CP932", not_utf8, true, true},  {"CP932", room, true, false},
    };
    for (auto& c : cases) {
        if (c.linux_only && windows) continue;
        SCOPED_TRACE(std::string(c.charset) + " " + c.dir);
        ScopedEnv one;
        one.set("QUILVEX_CHARSET", c.charset);
        one.set("QUILVEX_DRIVE_D", tree.at(c.dir));
        const char* error = one.reload();
        if (c.good) {
            EXPECT_EQ(error, nullptr);
            continue;
        }
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error).rfind("QUILVEX_DRIVE_D: bad value (", 0), 0u) << error;
    }
}

// The least heap is the two page buffers a run holds at once and the page
// records of its first pages: 5 KB; each KB more holds about twenty more
// page records, some two thousand messages.
TEST_F(SettingsTest, LeastHeapIsFiveKB) {
    env.set("QUILVEX_CONVMEM", "5");
    ASSERT_EQ(env.reload(), nullptr);
    EXPECT_EQ(far_capacity(), 5u * 1024u);
    env.set("QUILVEX_CONVMEM", "4");
    const char* error = env.reload();
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "QUILVEX_CONVMEM: bad value \"4\" (KB from 5 to 4194303 expected)");
}

TEST_F(SettingsTest, GoodValuesTakeEffect) {
    env.set("QUILVEX_CONVMEM", "64");
    env.set("QUILVEX_EMS", "0");
    env.set("QUILVEX_XMS", "0");
    env.set("QUILVEX_FREE_C", "18446744073709551615");
    env.set("QUILVEX_DRIVE_E", tree.root());
    env.set("QUILVEX_FREE_E", "79");
    env.set("QUILVEX_FREE_F", "1");  // F is not mapped: no free space to report
    env.set("QUILVEX_DEFAULT_DRIVE", "e");
    ASSERT_EQ(env.reload(), nullptr);
    EXPECT_EQ(far_capacity(), 64u * 1024u);
    EXPECT_EQ(dos_get_drive(), 4);
    uint64_t bytes = 0;
    ASSERT_EQ(dos_get_free(3, &bytes), 0);
    EXPECT_EQ(bytes, UINT64_MAX);  // never capped
    ASSERT_EQ(dos_get_free(0, &bytes), 0);
    EXPECT_EQ(bytes, 79u);
    EXPECT_EQ(dos_get_free(6, &bytes), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_INVALID_DRIVE);
}

TEST_F(SettingsTest, MeasuredFreeSpaceIsTheUsersShareOfTheFileSystem) {
    env.set("QUILVEX_DRIVE_D", tree.root());
    ASSERT_EQ(env.reload(), nullptr);
    uint64_t expect = test_host::free_bytes(tree.root());
    uint64_t bytes = 0;
    ASSERT_EQ(dos_get_free(4, &bytes), 0);
    uint64_t diff = bytes > expect ? bytes - expect : expect - bytes;
    EXPECT_LT(diff, 64u << 20) << bytes << " vs " << expect;
}

// A file is measured by the file system of its own directory, which need
// not be the one of the drive's current directory; QUILVEX_FREE_<L> stands
// in for every directory of drive L.
TEST_F(SettingsTest, FreeSpaceOfAPathIsThatOfItsDirectory) {
    const std::string other = test_host::other_file_system();
    if (other.empty()) GTEST_SKIP() << "no directory of another file system here";
    const std::string other_dos = test_host::dos_path(other);  // on the host's own drive
    env.set("QUILVEX_DRIVE_D", tree.root());
    env.set("QUILVEX_DEFAULT_DRIVE", "D");
    env.set("QUILVEX_FREE_E", "79");
    env.set("QUILVEX_DRIVE_E", other);
    ASSERT_EQ(env.reload(), nullptr);
    auto measured = [](const std::string& host_dir) { return test_host::free_bytes(host_dir); };
    auto near = [](uint64_t a, uint64_t b) { return (a > b ? a - b : b - a) < (64u << 20); };
    enum Answer { MEASURED, SETTING, UNREADABLE };
    struct Case {
        std::string path;
        Answer answer;
        std::string host_dir;  // MEASURED: the directory whose file system it is
    } cases[] = {
        {other_dos + "/OUT.TXT", MEASURED, other},
        {"OUT.TXT", MEASURED, tree.root()},
        {"D:\\OUT.TXT", MEASURED, tree.root()},
        {"E:\\OUT.TXT", SETTING, ""},
        {other_dos + "\\not-there\\OUT.TXT", UNREADABLE, ""},
        {"Q:\\OUT.TXT", UNREADABLE, ""},  // no such drive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        uint64_t bytes = 0;
        int result = dos_get_free_path(c.path.c_str(), &bytes);
        switch (c.answer) {
        case MEASURED:
            ASSERT_EQ(result, 0);
            EXPECT_TRUE(near(bytes, measured(c.host_dir))) << bytes;
            break;
        case SETTING:
            ASSERT_EQ(result, 0);
            EXPECT_EQ(bytes, 79u);
            break;
        case UNREADABLE:
            EXPECT_EQ(result, -1);
            break;
        }
    }
    // The two file systems differ, so the measure is not the current directory's.
    uint64_t bytes = 0;
    ASSERT_EQ(dos_get_free_path((other_dos + "/OUT.TXT").c_str(), &bytes), 0);
    if (near(measured(other), measured(tree.root()))) GTEST_SKIP() << "both file systems have the same room";
    EXPECT_FALSE(near(bytes, measured(tree.root())));
}

// The text that stands for an environment value with no code page 932 form
// is no path on any drive: nothing is found or made under it.
TEST_F(SettingsTest, UnusableValueNamesNoDirectory) {
    env.set("QUILVEX_CHARSET", "UTF-8");
    env.set("VMTMP", "caf\xC3\xA9");
    ASSERT_EQ(env.reload(), nullptr);
    ASSERT_STREQ(dos_getenv("VMTMP"), DOS_UNUSABLE_VALUE);
    const std::string swap = std::string(DOS_UNUSABLE_VALUE) + "\\$AA.AAA";
    // A directory of that very byte (Windows has no such name: its names are UTF-16).
    const bool made = !test_host::on_windows();
    if (made) tree.mkdir(DOS_UNUSABLE_VALUE);
    EXPECT_EQ(dos_exists(DOS_UNUSABLE_VALUE), 0);
    EXPECT_EQ(dos_exists(swap.c_str()), 0);
    EXPECT_EQ(dos_create_new(swap.c_str()), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_create_new(("C:\\" + swap).c_str()), -1);
    if (made) {
        EXPECT_TRUE(std::filesystem::is_empty(tree.at(DOS_UNUSABLE_VALUE)));
    }
}

TEST(FarHeap, CapacityCountsTheSizesAskedFor) {
    uint32_t old = far_capacity();
    far_set_capacity(1024);
    uint32_t base = far_used();
    ASSERT_EQ(base, 0u);
    void* records[64];
    for (auto& r : records) ASSERT_NE(r = far_alloc(16), nullptr);  // 16-byte page records
    EXPECT_EQ(far_used(), 1024u);
    EXPECT_EQ(far_alloc(1), nullptr);
    far_free(records[0]);
    far_free(nullptr);
    EXPECT_EQ(far_used(), 1008u);
    EXPECT_EQ(far_alloc(17), nullptr);
    void* again = far_alloc(16);
    EXPECT_NE(again, nullptr);
    static_cast<char*>(again)[15] = 1;
    far_free(again);
    for (int i = 1; i < 64; ++i) far_free(records[i]);
    EXPECT_EQ(far_used(), 0u);
    far_set_capacity(2048);
    void* page = far_alloc(2048);
    EXPECT_NE(page, nullptr);
    far_free(page);
    far_set_capacity(old);
}

// The start-up itself, in a child process: bad settings end it with one
// line on standard error and status 1; arguments arrive in code page 932.
void start_with_bad_xms(const char* charset) {
    test_host::set_env("QUILVEX_CHARSET", charset);
    test_host::set_env("QUILVEX_XMS", "lots");
    char name[] = "quilvex";
    char* argv[] = {name, nullptr};
    int argc = 1;
    plat_startup(&argc, argv);
    std::exit(0);
}

TEST(StartupDeathTest, BadSettingEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Googletest reads a death test's output in text mode on Windows, CR LF
    // as LF; the end-to-end settings tests pin the bytes there.
    const bool windows = test_host::on_windows();
    // (Its regular expressions there are googletest's own, without classes;
    // their "." takes no line end.)
    const std::string in_line = windows ? ".*" : "[^\r\n]*";
    struct Case {
        const char* charset;
        const char* line_end;
    } cases[] = {{"CP932", windows ? "\r?\n" : "\r\n"}, {"UTF-8", windows ? "\r?\n" : "\n"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.charset);
        EXPECT_EXIT(start_with_bad_xms(c.charset), ::testing::ExitedWithCode(1),
                    "^QUILVEX_XMS: bad value \"lots\" \\(" + in_line + "\\)" + c.line_end + "$");
    }
}

std::string hex_of(const std::string& s) {
    std::string h;
    char b[4];
    for (unsigned char c : s) std::snprintf(b, sizeof b, "%02X", c), h += b;
    return h;
}

// The child's side: starts with a UTF-8 charset and the arguments given (on
// Windows its own command line holds them), and reports each one in
// hexadecimal, valid or marked, then an index past the end.
TEST_CHILD(start_with_arguments) {
    test_host::set_env("QUILVEX_CHARSET", "UTF-8");
    std::vector<std::string> own = {"quilvex"};
    own.insert(own.end(), params.begin(), params.end());
    std::vector<char*> argv;
    for (auto& a : own) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = int(own.size());
    char** out = plat_startup(&argc, argv.data());
    for (size_t i = 1; i <= params.size() && int(i) < argc; ++i)
        test_host::report(hex_of(out[i]) + (dos_arg_valid(int(i)) ? " valid" : " marked"));
    test_host::report(std::string("past the end: ") + (dos_arg_valid(argc + 5) ? "valid" : "marked"));
}

// The arguments as the host hands them over (Linux: the vector main gets;
// Windows: the process's own command line), each in code page 932, or,
// without a code page 932 form, with the host's bytes and marked. The
// child reports each one it got, in hexadecimal, and whether it is valid.
TEST(Startup, ArgumentsArriveInCodePage932) {
    struct Arg {
        std::string host;   // as given, UTF-8 (or bytes that are no UTF-8)
        std::string dos;    // what plat_startup gives
        bool valid;
        bool linux_only;    // Windows takes only UTF-16 text
    };
    const std::string room = "会議室ログ\\a.txt";
    const std::vector<Arg> args = {
        {"\x95\x5c.log", "\x95\x5c.log", false, true},
        {"-S", "-S", true, false},
        {"caf\xC3\xA9", "caf\xC3\xA9", false, false},
        {room, cp932(room), true, false},
    };
    std::vector<std::string> given;
    for (const Arg& a : args)
        if (!a.linux_only || !test_host::on_windows()) given.push_back(a.host);
    test_host::Process child = test_host::start_child("start_with_arguments", given, given);
    EXPECT_EQ(child.wait(), 0);
    std::string expect;
    for (const Arg& a : args)
        if (!a.linux_only || !test_host::on_windows()) expect += hex_of(a.dos) + (a.valid ? " valid\n" : " marked\n");
    EXPECT_EQ(child.report(), expect + "past the end: valid\n");
}

}  // namespace
