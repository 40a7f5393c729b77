// The DOS path routines of the command line: the absolute form, its
// normalisation, the split into the fields of a path record and the merge.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "app/cmdline.h"
#include "app/paths.h"
#include "platform/startup.h"

namespace {

// Drive C is the host root with the current directory /tmp; drive D a
// directory whose current directory is its root.
class PathNames : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QUILVEX_CHARSET", "CP932", 1);
        ::setenv("QUILVEX_DRIVE_D", "/tmp", 1);
        ::unsetenv("QUILVEX_DEFAULT_DRIVE");
        ASSERT_EQ(::chdir("/tmp"), 0);
        ASSERT_EQ(plat_reload(), nullptr);
    }
    void TearDown() override {
        ::unsetenv("QUILVEX_DRIVE_D");
        plat_reload();
    }
};

TEST_F(PathNames, FullPathForms) {
    struct Case {
        const char* path;
        const char* full;  // null: not a valid path
    };
    const Case cases[] = {
        {"LOG.TXT", "C:\\tmp\\LOG.TXT"},
        {"", "C:\\tmp"},
        {".", "C:\\tmp"},
        {"..", "C:\\"},
        {"..\\..", nullptr},
        {"\\", "C:\\"},
        {"/", "C:/"},
        {"c:\\a\\.\\b\\..\\c\\", "c:\\a\\c"},
        {"c:a", "C:\\tmp\\a"},
        {"C:\\a/b/", "C:\\a/b"},
        {"D:", "D:\\"},
        {"d:X\\..\\Y", "D:\\Y"},
        {"D:\\..", nullptr},
        {"Q:LOG", nullptr},             // no such drive: its directory cannot be read
        {"Q:\\LOG", "Q:\\LOG"},         // from the root nothing asks the drive
        {"\x95\\\\..", "C:\\tmp"},       // 表 is one component: ".." drops it whole
        {"\x83\\", "C:\\tmp\\\x83\\"},  // ソ keeps its second byte, not taken for a separator
        {"C:\\\x83\\\\", "C:\\\x83\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char buffer[PATH_FIELD] = "unchanged";
        char* got = make_full_path(buffer, c.path, PATH_FIELD);
        if (!c.full) {
            EXPECT_EQ(got, nullptr);
            EXPECT_STREQ(buffer, "unchanged");
        } else {
            ASSERT_EQ(got, buffer);
            EXPECT_STREQ(buffer, c.full);
        }
    }
}

TEST_F(PathNames, LimitCountsTheTerminatingNul) {
    const std::string base = "C:\\";
    const std::string fits = base + std::string(79 - base.size(), 'N');
    char buffer[PATH_FIELD];
    EXPECT_NE(make_full_path(buffer, fits.c_str(), PATH_FIELD), nullptr);
    EXPECT_EQ(make_full_path(buffer, (fits + "N").c_str(), PATH_FIELD), nullptr);
    // Dropped components do not count.
    EXPECT_NE(make_full_path(buffer, (fits + "\\..\\" + std::string(76, 'M')).c_str(), PATH_FIELD), nullptr);
}

TEST_F(PathNames, SplitAndMerge) {
    struct Case {
        const char* path;
        const char *drive, *dir, *name, *ext;
        int cut;
    };
    const Case cases[] = {
        {"C:\\BBS\\LOG.TXT", "C:", "\\BBS\\", "LOG", ".TXT", 0},
        {"C:\\LOG", "C:", "\\", "LOG", "", 0},
        {"C:\\", "C:", "\\", "", "", 0},
        {"C:/a.b/c", "C:", "/a.b/", "c", "", 0},
        {"C:\\x\\A.B.C", "C:", "\\x\\", "A.B", ".C", 0},
        {"C:\\x\\conference.json", "C:", "\\x\\", "conferen", ".jso", SPLIT_CUT_NAME | SPLIT_CUT_EXT},
        {"C:\\\x95\\\x83\\\\L", "C:", "\\\x95\\\x83\\\\", "L", "", 0},
        {"C:\\\x95\\\x83\\", "C:", "\\", "\x95\\\x83\\", "", 0},
        {"C:\\x\\\x95\\\x95\\\x95\\\x95\\\x95\\.T", "C:", "\\x\\", "\x95\\\x95\\\x95\\\x95\\", ".T", SPLIT_CUT_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PathRecord r{};
        EXPECT_EQ(split_path(c.path, r.drive, r.dir, r.name, r.ext), c.cut);
        EXPECT_STREQ(r.drive, c.drive);
        EXPECT_STREQ(r.dir, c.dir);
        EXPECT_STREQ(r.name, c.name);
        EXPECT_STREQ(r.ext, c.ext);
        if (c.cut) continue;
        merge_path(r.path, r.drive, r.dir, r.name, r.ext);
        EXPECT_STREQ(r.path, c.path);
    }
    char path[PATH_FIELD];
    merge_path(path, "D:", "\\OLD", "LOG", "TXT");
    EXPECT_STREQ(path, "D:\\OLD\\LOG.TXT");
    merge_path(path, "D:", "\\\x83\\", "LOG", ".BAK");  // a second byte "\" is no separator
    EXPECT_STREQ(path, "D:\\\x83\\\\LOG.BAK");
    merge_path(path, "", "", "LOG", "");
    EXPECT_STREQ(path, "LOG");
}

}  // namespace
