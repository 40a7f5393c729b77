// The DOS path routines of the command line: the absolute form, its
// normalisation, the split into the fields of a path record and the merge.
#include <gtest/gtest.h>

#include <string>

#include "app/cmdline.h"
#include "app/paths.h"
#include "platform/platform_fixture.h"

namespace {

// Drive C is a temporary tree with the current directory \tmp; drive D
// another, whose current directory is its root.
class PathNames : public ::testing::Test {
protected:
    void SetUp() override {
        c_root.mkdir("tmp");
        env.set("QUILVEX_CHARSET", "CP932");
        env.set("QUILVEX_DRIVE_C", c_root.path());
        env.set("QUILVEX_DRIVE_D", d_root.path());
        env.unset("QUILVEX_DEFAULT_DRIVE");
        env.cd(c_root.at("tmp"));
        ASSERT_EQ(env.reload(), nullptr);
    }
    TempDir c_root, d_root;
    ScopedEnv env;  // put back first, before the trees go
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
        {"/", "C:\\"},
        {"c:\\a\\.\\b\\..\\c\\", "c:\\a\\c"},
        {"c:a", "C:\\tmp\\a"},
        {"C:\\a/b/", "C:\\a\\b"},            // one separator, as DOS shows a path
        {"sub//x\\\\y/", "C:\\tmp\\sub\\x\\y"},  // a run of them is one
        {"C:\\a\\\\..", "C:\\"},                // ".." after a run drops the component
        {"c:/a/./b/../c", "c:\\a\\c"},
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

// The name and the extension are kept whole: names that share their first
// eight characters, or hold spaces or double-byte characters, stay apart.
TEST_F(PathNames, SplitAndMerge) {
    const std::string name76(76, 'N');
    const std::string dir64 = "\\" + std::string(63, 'd') + "\\";
    struct Case {
        std::string path;
        std::string drive, dir, name, ext;
        int cut;
    };
    const Case cases[] = {
        {"C:\\BBS\\LOG.TXT", "C:", "\\BBS\\", "LOG", ".TXT", 0},
        {"C:\\LOG", "C:", "\\", "LOG", "", 0},
        {"C:\\", "C:", "\\", "", "", 0},
        {"C:/a.b/c", "C:", "/a.b/", "c", "", 0},
        {"C:\\x\\A.B.C", "C:", "\\x\\", "A.B", ".C", 0},
        {"C:\\x\\conference.json", "C:", "\\x\\", "conference", ".json", 0},
        {"C:\\x\\forum_2023.log", "C:", "\\x\\", "forum_2023", ".log", 0},
        {"C:\\x\\forum_2024.log", "C:", "\\x\\", "forum_2024", ".log", 0},
        {"C:\\x\\with space.log", "C:", "\\x\\", "with space", ".log", 0},
        {"C:\\x\\.profile", "C:", "\\x\\", "", ".profile", 0},
        {"C:\\" + name76, "C:", "\\", name76, "", 0},
        {"C:\\." + std::string(75, 'e'), "C:", "\\", "", "." + std::string(75, 'e'), 0},
        {"C:" + dir64 + "A.TXT", "C:", dir64, "A", ".TXT", 0},
        {"C:\\\x95\\\x83\\\\L", "C:", "\\\x95\\\x83\\\\", "L", "", 0},
        {"C:\\\x95\\\x83\\", "C:", "\\", "\x95\\\x83\\", "", 0},
        // 会議室ログ.log: the whole double-byte name
        {"C:\\x\\\x89\xEF\x8B\x63\x8E\xBA\x83\x8D\x83\x4F.log", "C:", "\\x\\",
         "\x89\xEF\x8B\x63\x8E\xBA\x83\x8D\x83\x4F", ".log", 0},
        // Parts longer than their fields are cut, never past a field's end
        // nor through a double-byte character.
        {"C:\\" + std::string(70, 'd') + "\\A", "C:", "\\" + std::string(64, 'd'), "A", "", SPLIT_CUT_DIR},
        {"C:\\" + name76 + "N", "C:", "\\", name76, "", SPLIT_CUT_NAME},
        {"C:\\" + std::string(75, 'N') + "\x95\\", "C:", "\\", std::string(75, 'N'), "", SPLIT_CUT_NAME},
        {"C:\\N.e" + std::string(76, 'e'), "C:", "\\", "N", ".e" + std::string(74, 'e'), SPLIT_CUT_EXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PathRecord r{};
        EXPECT_EQ(split_path(c.path.c_str(), r.drive, r.dir, r.name, r.ext), c.cut);
        EXPECT_EQ(r.drive, c.drive);
        EXPECT_EQ(r.dir, c.dir);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.ext, c.ext);
        if (c.cut) continue;
        ASSERT_EQ(merge_path(r.path, r.drive, r.dir, r.name, r.ext), 0);
        EXPECT_EQ(r.path, c.path);
    }
}

// A merged path of more than 79 characters is refused and leaves the
// buffer as it was; 79 fits.
TEST_F(PathNames, MergeKeepsToThePathLimit) {
    const std::string dir65 = "\\" + std::string(63, 'd') + "\\";
    const std::string none = "";  // the merge is refused
    struct Case {
        const char* drive;
        std::string dir, name, ext;
        std::string merged;
    };
    const Case cases[] = {
        {"D:", "\\OLD", "LOG", "TXT", "D:\\OLD\\LOG.TXT"},
        {"D:", "\\\x83\\", "LOG", ".BAK", "D:\\\x83\\\\LOG.BAK"},  // a second byte "\" is no separator
        {"", "", "LOG", "", "LOG"},
        {"C:", dir65, "NNNNNNNN", ".BAK", "C:" + dir65 + "NNNNNNNN.BAK"},
        {"C:", dir65, "NNNNNNNNN", ".BAK", none},
        {"C:", "\\", std::string(72, 'N'), "BAK", "C:\\" + std::string(72, 'N') + ".BAK"},
        {"C:", "\\", std::string(73, 'N'), ".BAK", none},
        {"C:", dir65, std::string(12, 'N'), "", "C:" + dir65 + std::string(12, 'N')},
        {"C:", dir65.substr(0, 64), std::string(12, 'N'), "", "C:" + dir65 + std::string(12, 'N')},
        {"C:", dir65, std::string(13, 'N'), "", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir + c.name + c.ext);
        char path[PATH_FIELD] = "unchanged";
        int result = merge_path(path, c.drive, c.dir.c_str(), c.name.c_str(), c.ext.c_str());
        if (c.merged.empty()) {
            EXPECT_EQ(result, -1);
            EXPECT_STREQ(path, "unchanged");
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(path, c.merged);
            EXPECT_LE(c.merged.size(), 79u);
        }
    }
}

}  // namespace

namespace {

// The walk the path routines are made of: every part of a path in turn, a
// run of separators ("/" for it) or a component, double-byte characters
// whole; a lead byte that ends the bytes given counts alone.
TEST(PathWalk, PartsOfAPath) {
    struct Case {
        std::string path;
        size_t bytes;       // bytes walked: all of path unless fewer are given
        std::string parts;  // the parts, each run of separators as "/", "|" between
    };
    const Case cases[] = {
        {"", 0, ""},
        {"C:\\LOG\\A.TXT", 0, "C:|/|LOG|/|A.TXT"},
        {"\\\\/a//", 0, "/|a|/"},
        {"\x95\\\\..", 0, "\x95\\|/|.."},       // 表's second byte is no separator
        {"\x83\\\x83\\", 0, "\x83\\\x83\\"},    // ソソ: one component
        {"a\x83\\", 2, "a\x83"},                // the lead byte is the last given
        {"\xE0\x40/\xFC\x5C", 0, "\xE0\x40|/|\xFC\x5C"},
        {"\xA0\\b", 0, "\xA0|/|b"},             // a half-width katakana is one byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        size_t left = c.bytes ? c.bytes : c.path.size();
        const char* p = c.path.data();
        std::string parts;
        while (left > 0) {
            int separators = -1;
            size_t n = dos_path_part(p, left, &separators);
            ASSERT_GT(n, 0u);
            ASSERT_LE(n, left);
            if (!parts.empty()) parts += '|';
            parts += separators ? std::string("/") : std::string(p, n);
            p += n;
            left -= n;
        }
        EXPECT_EQ(parts, c.parts);
    }
    int separators = -1;
    EXPECT_EQ(dos_path_part("", 0, &separators), 0u);
    EXPECT_EQ(separators, 0);
}

// The lead bytes of code page 932: the ends of both ranges and the bytes
// just outside them, and how many there are.
TEST(PathWalk, LeadBytesOfCodePage932) {
    const struct {
        unsigned char byte;
        int lead;
    } cases[] = {{0x00, 0}, {0x40, 0}, {0x5C, 0}, {0x7F, 0}, {0x80, 0}, {0x81, 1}, {0x9F, 1}, {0xA0, 0},
                 {0xA6, 0}, {0xDF, 0}, {0xE0, 1}, {0xEA, 1}, {0xFC, 1}, {0xFD, 0}, {0xFF, 0}};
    for (const auto& c : cases) EXPECT_EQ(dos_dbcs_lead(c.byte), c.lead) << int(c.byte);
    int leads = 0;
    for (int c = 0; c < 256; ++c) leads += dos_dbcs_lead(static_cast<unsigned char>(c));
    EXPECT_EQ(leads, (0x9F - 0x81 + 1) + (0xFC - 0xE0 + 1));
}

}  // namespace
