// Drives and paths: the drive table, DOS paths on the host (double-byte
// second bytes that equal "\"), current directories, and the UTF-8 host.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/plat_internal.h"
#include "platform_fixture.h"

namespace {

const std::string HYO = "\x95\x5C";  // 表: its second byte is "\"
const std::string SO = "\x83\x5C";   // ソ likewise

// The DOS form of a host path on the host's own drive C (Linux: the root).
std::string c_drive_form(const std::string& host) { return test_host::dos_path(host); }

// A host path as host_path gives it: "/" between the names; on Windows the
// names are UTF-8 (text written here as code page 932 bytes is converted),
// on a CP932 Linux host the bytes as they are.
std::string host_form(const std::string& path) {
    std::string p = path;
    if (!test_host::on_windows()) return p;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}
std::string host_name(const std::string& cp932_bytes, const std::string& utf8) {
    return test_host::on_windows() ? utf8 : cp932_bytes;
}

std::string cwd_of(int drive) {
    char buf[512];
    return dos_get_cwd(drive, buf, sizeof buf) == 0 ? std::string(buf) : std::string("<fail>");
}

// Drive D is <tree>/d, the current drive; the working directory <tree>/d/sub.
class PathTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.mkdir("d/sub");
        tree.mkdir("e");
        env.set("QUILVEX_CHARSET", "CP932");
        env.set("QUILVEX_DRIVE_D", tree.at("d"));
        env.set("QUILVEX_DEFAULT_DRIVE", "D");
        env.cd(tree.at("d/sub"));
        ASSERT_EQ(env.reload(), nullptr);
    }
    TempTree tree;
    ScopedEnv env;
};

TEST_F(PathTest, DosPathsMapOntoTheDrivesHostRoot) {
    const std::string d = host_form(tree.at("d"));
    const std::string hyo = host_name(HYO, "表"), so = host_name(SO, "ソ");
    struct Case {
        std::string dos;
        std::string host;  // "" = not a valid path
        int error;
    } cases[] = {
        {"D:\\A\\B.TXT", d + "/A/B.TXT", 0},
        {"d:/A\\b.txt", d + "/A/b.txt", 0},
        {"x.txt", d + "/sub/x.txt", 0},
        {"D:x.txt", d + "/sub/x.txt", 0},
        {"\\x", d + "/x", 0},
        {"..\\y", d + "/y", 0},
        {".\\.\\z", d + "/sub/z", 0},
        {"D:\\", d, 0},
        {"D:\\dir\\", d + "/dir/", 0},
        {c_drive_form(tree.at("e")) + "\\f", host_form(tree.at("e/f")), 0},
        {"C:f", d + "/sub/f", 0},
        {"D:\\" + HYO + "\\a", d + "/" + hyo + "/a", 0},
        {"D:\\" + SO, d + "/" + so, 0},
        {"D:\\" + SO + SO + "\\" + HYO, d + "/" + so + so + "/" + hyo, 0},
        {"D:\\..", "", DOSERR_PATH_NOT_FOUND},
        {"..\\..\\x", "", DOSERR_PATH_NOT_FOUND},
        {"E:\\x", "", DOSERR_INVALID_DRIVE},
        {"e:x", "", DOSERR_INVALID_DRIVE},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.dos);
        std::string host;
        bool ok = host_path(c.dos.c_str(), &host);
        EXPECT_EQ(ok, !c.host.empty());
        if (ok) EXPECT_EQ(host, c.host);
        else EXPECT_EQ(dos_last_error(), c.error);
    }
    // The double-byte name reaches the host as one directory.
    tree.write("d/" + hyo + "/a", "x");
    EXPECT_EQ(dos_exists(("D:\\" + HYO + "\\a").c_str()), 1);
    EXPECT_EQ(dos_exists(("\\" + HYO).c_str()), 1);
}

TEST_F(PathTest, CurrentDirectoriesOfTheDrives) {
    env.set("QUILVEX_DRIVE_E", tree.at("e"));
    env.set("QUILVEX_DRIVE_C", tree.root());
    ASSERT_EQ(env.reload(), nullptr);
    EXPECT_EQ(dos_get_drive(), 3);
    EXPECT_EQ(cwd_of(0), "sub");
    EXPECT_EQ(cwd_of(4), "sub");
    EXPECT_EQ(cwd_of(3), "d\\sub");  // C remapped to the tree
    EXPECT_EQ(cwd_of(5), "");        // the working directory is not on E: its root
    EXPECT_EQ(cwd_of(6), "<fail>");
    EXPECT_EQ(dos_last_error(), DOSERR_INVALID_DRIVE);
    char small[4];
    EXPECT_EQ(dos_get_cwd(3, small, sizeof small), -1);
    EXPECT_EQ(dos_get_cwd(4, small, sizeof small), 0);

    env.unset("QUILVEX_DRIVE_C");
    env.unset("QUILVEX_DEFAULT_DRIVE");
    ASSERT_EQ(env.reload(), nullptr);
    EXPECT_EQ(dos_get_drive(), 2);
    EXPECT_EQ(cwd_of(0), c_drive_form(tree.at("d/sub")).substr(3));
}

TEST_F(PathTest, LocaleChoosesTheHostCharset) {
    struct Case {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        const char* setting;  // QUILVEX_CHARSET, or null
        bool utf8;
    } cases[] = {
        {"ja_JP.UTF-8", nullptr, nullptr, nullptr, true},
        {nullptr, "C.utf8", "C", nullptr, true},
        {nullptr, nullptr, "en_US.UTF-8", nullptr, true},
        {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", nullptr, false},
        {nullptr, nullptr, "ja_JP.SJIS", nullptr, false},
        {nullptr, nullptr, nullptr, nullptr, false},
        {"C", nullptr, nullptr, "UTF-8", true},
        {"ja_JP.UTF-8", nullptr, nullptr, "CP932", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " + (c.lc_ctype ? c.lc_ctype : "-") +
                     " " + (c.lang ? c.lang : "-"));
        auto put = [&](const char* name, const char* v) { v ? env.set(name, v) : env.unset(name); };
        put("LC_ALL", c.lc_all);
        put("LC_CTYPE", c.lc_ctype);
        put("LANG", c.lang);
        put("QUILVEX_CHARSET", c.setting);
        ASSERT_EQ(env.reload(), nullptr);
        // On Windows the locale names nothing: without the setting the
        // console's output code page decides, and the tests have no console.
        bool utf8 = c.utf8;
        if (test_host::on_windows()) utf8 = c.setting && std::string(c.setting) == "UTF-8";
        EXPECT_EQ(charset_utf8(), utf8);
    }
}

TEST_F(PathTest, Utf8HostConvertsAtTheBoundary) {
    const std::string room = "会議室ログ";
    tree.mkdir("d/" + room);
    tree.write("d/" + room + "/a.txt", "log\r\n");
    env.set("QUILVEX_CHARSET", "UTF-8");
    env.set("VMTMP", tree.at("d/" + room));
    env.cd(tree.at("d/" + room));
    ASSERT_EQ(env.reload(), nullptr);

    EXPECT_EQ(cwd_of(4), cp932(room));
    EXPECT_EQ(cwd_of(3), cp932(c_drive_form(tree.at("d/" + room)).substr(3)));
    EXPECT_EQ(std::string(dos_getenv("VMTMP")), cp932(tree.at("d/" + room)));
    for (std::string name : {std::string("a.txt"), "D:\\" + cp932(room) + "\\a.txt", "..\\" + cp932(room) + "\\a.txt"}) {
        SCOPED_TRACE(name);
        int h = dos_open(name.c_str(), DOS_READ);
        ASSERT_GE(h, 0);
        EXPECT_EQ(dos_filelength(h), 5);
        dos_close(h);
    }
    // A code page 932 name without a UTF-8 form is not a valid path.
    EXPECT_EQ(dos_open("D:\\\x80", DOS_READ), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_create("\xFD.txt"), -1);

    // A working directory without a code page 932 form: its drive has no
    // readable current directory, so only paths from the root work.
    tree.mkdir("d/caf\xC3\xA9");
    env.cd(tree.at("d/caf\xC3\xA9"));
    env.set("VMTMP", "caf\xC3\xA9");
    ASSERT_EQ(env.reload(), nullptr);
    EXPECT_EQ(cwd_of(4), "<fail>");
    EXPECT_EQ(dos_open("a.txt", DOS_READ), -1);
    EXPECT_EQ(dos_exists(("D:\\" + cp932(room) + "\\a.txt").c_str()), 1);
    EXPECT_STREQ(dos_getenv("VMTMP"), DOS_UNUSABLE_VALUE);  // names no directory

    // The same tree on a CP932 host: the bytes pass unchanged. (On Windows
    // every name goes through UTF-16 whatever the setting, which chooses
    // the console's bytes alone.)
    env.set("QUILVEX_CHARSET", "CP932");
    env.cd(tree.at("d/" + room));
    ASSERT_EQ(env.reload(), nullptr);
    EXPECT_EQ(cwd_of(4), test_host::on_windows() ? cp932(room) : room);
    EXPECT_EQ(dos_exists("a.txt"), 1);
}

}  // namespace
