// The QUILVEX_* settings: bad values stop the start with one line naming the
// variable and status 1; good values reach the heap, the drives and the
// free-space reports. Also the far heap's capacity and the start-up's
// arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/statvfs.h>

#include "platform/dos.h"
#include "platform/farheap.h"
#include "platform/startup.h"
#include "platform_fixture.h"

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
        {"QUILVEX_EMS", "100"},  // not a whole number of 16 KB pages
        {"QUILVEX_EMS", "1048576"},
        {"QUILVEX_XMS", "65536"},
        {"QUILVEX_XMS", "1e3"},
        {"QUILVEX_CHARSET", "SJIS"},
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
    struct statvfs fs;
    ASSERT_EQ(statvfs(tree.root().c_str(), &fs), 0);
    uint64_t expect = uint64_t(fs.f_bavail) * fs.f_frsize;
    uint64_t bytes = 0;
    ASSERT_EQ(dos_get_free(4, &bytes), 0);
    uint64_t diff = bytes > expect ? bytes - expect : expect - bytes;
    EXPECT_LT(diff, 64u << 20) << bytes << " vs " << expect;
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
    setenv("QUILVEX_CHARSET", charset, 1);
    setenv("QUILVEX_XMS", "lots", 1);
    char name[] = "quilvex";
    char* argv[] = {name, nullptr};
    plat_startup(1, argv);
    std::exit(0);
}

void start_with_utf8_arguments() {
    setenv("QUILVEX_CHARSET", "UTF-8", 1);
    std::string room = "会議室ログ\\a.txt";
    char a0[] = "quilvex", a1[] = "-S";
    char* argv[] = {a0, a1, room.data(), nullptr};
    char** args = plat_startup(3, argv);
    bool ok = std::string(args[1]) == "-S" && std::string(args[2]) == cp932(room) &&
              args[3] == nullptr;
    std::exit(ok ? 7 : 2);
}

TEST(StartupDeathTest, BadSettingEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* charset;
        const char* line_end;
    } cases[] = {{"CP932", "\r\n"}, {"UTF-8", "\n"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.charset);
        EXPECT_EXIT(start_with_bad_xms(c.charset), ::testing::ExitedWithCode(1),
                    std::string("^QUILVEX_XMS: bad value \"lots\" \\([^\r\n]*\\)") + c.line_end + "$");
    }
}

TEST(StartupDeathTest, ArgumentsArriveInCodePage932) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_with_utf8_arguments(), ::testing::ExitedWithCode(7), "");
}

}  // namespace
