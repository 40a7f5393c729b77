// The copy of a log read once: a file that no other program can open by a
// name, that vanishes with its handle, and that takes a name, never
// replacing one, only when it must be kept. Linux makes it with no name at
// all; Windows under one that no work file has and that nobody can open.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform_fixture.h"

namespace {

class UnnamedFileTest : public DriveDTest {
protected:
    static std::string dos(const std::string& rel) {
        std::string p = "D:\\" + rel;
        for (char& c : p)
            if (c == '/') c = '\\';
        return p;
    }
    std::vector<std::string> names(const std::string& rel = "") const { return tree.list(rel); }
    // A new unnamed file in the directory rel holding bytes; what the
    // directory shows while it is open is checked: nothing (Linux), or one
    // name that cannot be opened (Windows).
    int make(const std::string& rel, const std::string& bytes) {
        const std::vector<std::string> before = names(rel);
        int h = dos_create_unnamed(dos(rel + "~QUILVEX.$$$").c_str());
        EXPECT_GE(h, 0) << dos_last_error();
        if (h < 0) return h;
        std::vector<std::string> shown;
        for (const std::string& n : names(rel))
            if (std::find(before.begin(), before.end(), n) == before.end()) shown.push_back(n);
        if (test_host::on_windows()) {
            EXPECT_EQ(shown.size(), 1u);
            for (const std::string& n : shown) {
                EXPECT_EQ(n.rfind("~QV", 0), 0u) << n;
                EXPECT_THROW(test_host::read_file(tree.at(rel + n)), std::runtime_error) << "opened " << n;
            }
        } else {
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(test_host::link_count(host_native(h)), 0u);
        }
        EXPECT_TRUE(test_host::owner_only(host_native(h)));
        EXPECT_EQ(dos_write(h, bytes.data(), uint32_t(bytes.size())), int32_t(bytes.size()));
        return h;
    }
};

// Unless named, it goes with its handle and leaves nothing; two at once in
// one directory are two files.
TEST_F(UnnamedFileTest, VanishesWithItsHandle) {
    int a = make("", "first");
    ASSERT_GE(a, 0);
    int b = dos_create_unnamed(dos("~QUILVEX.$$$").c_str());
    ASSERT_GE(b, 0);
    ASSERT_EQ(dos_write(b, "second", 6), 6);
    char buf[8] = {};
    ASSERT_EQ(dos_seek(a, 0, DOS_SEEK_SET), 0);
    EXPECT_EQ(dos_read(a, buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf), "first");
    EXPECT_EQ(dos_commit(a), 0);
    EXPECT_EQ(dos_close(a), 0);
    EXPECT_EQ(dos_close(b), 0);
    EXPECT_EQ(names(), std::vector<std::string>{});
    EXPECT_EQ(dos_create_unnamed(dos("nodir/~QUILVEX.$$$").c_str()), -1);
}

// Named, it keeps everything written, before and after, under that name
// alone; a name that is taken (a link to nowhere too) is left as it is.
TEST_F(UnnamedFileTest, TakesANameThatNothingHas) {
    tree.write("TAKEN.$$$", "someone's");
    std::string why;
    const bool dangling = test_host::make_symlink(tree.at("nowhere"), tree.at("LINK.$$$"), &why);
    int h = make("", "before ");
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_name_new(h, dos("TAKEN.$$$").c_str()), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_FILE_EXISTS);
    if (dangling) {
        EXPECT_EQ(dos_name_new(h, dos("LINK.$$$").c_str()), -1);
        EXPECT_EQ(dos_last_error(), DOSERR_FILE_EXISTS);
        EXPECT_EQ(test_host::kind_of(tree.at("nowhere")), test_host::Kind::None);
    }
    ASSERT_EQ(dos_name_new(h, dos("KEPT.$$$").c_str()), 0);
    EXPECT_EQ(dos_write(h, "after", 5), 5);
    EXPECT_EQ(dos_commit(h), 0);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(tree.read("KEPT.$$$"), "before after");
    EXPECT_EQ(tree.read("TAKEN.$$$"), "someone's");
    std::vector<std::string> expected = {"KEPT.$$$", "TAKEN.$$$"};
    if (dangling) expected = {"KEPT.$$$", "LINK.$$$", "TAKEN.$$$"};
    EXPECT_EQ(names(), expected);
}

// A name on another file system than the file's: Linux cannot link there
// (the file stays without a name); Windows, where a file system may have no
// links at all (FAT), gives the name to a committed copy of the bytes,
// which the handle then holds.
TEST_F(UnnamedFileTest, ANameOnAnotherFileSystem) {
    const std::string other = test_host::other_file_system();
    if (other.empty()) GTEST_SKIP() << "no second file system here";
    // Named as the tree is, which no other test has.
    const std::string dir = test_host::join(other, tree.root().substr(tree.root().find_last_of("/\\") + 1));
    test_host::make_dirs(dir);
    env.set("QUILVEX_DRIVE_E", dir);
    ASSERT_EQ(env.reload(), nullptr);
    int h = make("", "the log");
    ASSERT_GE(h, 0);
    int named = dos_name_new(h, "E:\\KEPT.$$$");
    if (test_host::on_windows()) {
        EXPECT_EQ(named, 0) << dos_last_error();
        EXPECT_EQ(dos_write(h, ", and more", 10), 10);
        EXPECT_EQ(dos_commit(h), 0);
    } else {
        EXPECT_EQ(named, -1);
        EXPECT_EQ(dos_last_error(), DOSERR_NOT_SAME_DEVICE);
    }
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(names(), std::vector<std::string>{});
    if (test_host::on_windows()) {
        EXPECT_EQ(test_host::read_file(test_host::join(dir, "KEPT.$$$")), "the log, and more");
    } else {
        EXPECT_TRUE(test_host::list_dir(dir).empty());
    }
    test_host::remove_tree(dir);
}

}  // namespace
