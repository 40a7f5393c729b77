// File services on handles: create, exclusive create, read, write, seek,
// length, delete, existence, same-file test and the DOS error codes.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos/dos.h"
#include "platform/host/faults.h"
#include "platform/host/host.h"
#include "platform_fixture.h"

namespace {

using FileTest = DriveDTest;

TEST_F(FileTest, HandlesReadWriteSeekAndLength) {
    int h = dos_create("D:\\f.bin");
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_write(h, "0123456789", 10), 10);
    EXPECT_EQ(dos_filelength(h), 10);
    EXPECT_EQ(dos_seek(h, 0, DOS_SEEK_CUR), 10);  // length leaves the position alone
    EXPECT_EQ(dos_seek(h, 3, DOS_SEEK_SET), 3);
    char buf[16] = {};
    EXPECT_EQ(dos_read(h, buf, 4), 4);
    EXPECT_EQ(std::string(buf), "3456");
    EXPECT_EQ(dos_seek(h, -2, DOS_SEEK_END), 8);
    EXPECT_EQ(dos_read(h, buf, 16), 2);
    EXPECT_EQ(dos_read(h, buf, 16), 0);
    EXPECT_EQ(dos_seek(h, -1, DOS_SEEK_SET), -1);
    EXPECT_EQ(dos_close(h), 0);

    h = dos_create("f.bin");  // truncates
    EXPECT_EQ(dos_filelength(h), 0);
    dos_close(h);
    h = dos_open("f.bin", DOS_READ);
    EXPECT_EQ(dos_write(h, "x", 1), -1);
    // Not open for writing: EBADF on Linux; on Windows access denied, as DOS says.
    EXPECT_EQ(dos_last_error(), test_host::on_windows() ? DOSERR_ACCESS_DENIED : DOSERR_OTHER);
    dos_close(h);
}

TEST_F(FileTest, ExclusiveCreateIsOwnerOnly) {
    int h = dos_create_new("D:\\$SWAP");
    ASSERT_GE(h, 0);
    EXPECT_TRUE(test_host::owner_only(host_native(h)));
    dos_close(h);
    EXPECT_EQ(dos_create_new("D:\\$SWAP"), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_FILE_EXISTS);
}

TEST_F(FileTest, FailuresGiveDosErrorCodes) {
    tree.mkdir("dir");
    struct Case {
        const char* path;
        int error;
    } cases[] = {
        {"missing.txt", DOSERR_FILE_NOT_FOUND},
        {"nodir\\missing.txt", DOSERR_PATH_NOT_FOUND},
        {"dir", DOSERR_ACCESS_DENIED},  // a directory is no file
        {"Q:\\x", DOSERR_INVALID_DRIVE},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(dos_open(c.path, DOS_READ), -1);
        EXPECT_EQ(dos_last_error(), c.error);
    }
    EXPECT_EQ(dos_create("nodir\\new.txt"), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_delete("missing.txt"), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_FILE_NOT_FOUND);

    // A full disk takes nothing and says so: Linux's /dev/full, and the
    // fault layer's full disk on every host.
    struct Full {
        const char* what;
        bool injected;
    } fulls[] = {{"/dev/full", false}, {"an injected full disk", true}};
    for (auto& f : fulls) {
        SCOPED_TRACE(f.what);
        if (!f.injected && test_host::on_windows()) continue;  // no such device there
        int h = f.injected ? dos_create("full.txt") : dos_open("C:\\dev\\full", DOS_WRITE);
        ASSERT_GE(h, 0);
        if (f.injected) {
            ASSERT_TRUE(plat_fault_set(FAULT_WRITE, plat_fault_count(FAULT_WRITE) + 1, DOSERR_DISK_FULL));
        }
        EXPECT_EQ(dos_write(h, "abc", 3), 0);
        EXPECT_EQ(dos_last_error(), DOSERR_DISK_FULL);
        plat_fault_clear();
        dos_close(h);
    }
}

TEST_F(FileTest, ExistenceSameFileAndDelete) {
    tree.write("a.txt", "a");
    tree.write("b.txt", "a");
    tree.mkdir("dir");
    test_host::hard_link(tree.at("a.txt"), tree.at("dir/hard.txt"));
    std::string c_form = test_host::dos_path(tree.at("a.txt"));  // the tree on the host's own drive
    // Names that differ only in case are one file where the file system
    // says so (Windows), two names otherwise.
    int folded = test_host::on_windows() ? 1 : 0;
    struct Case {
        std::string a, b;
        int same;
    } cases[] = {
        {"a.txt", "D:\\a.txt", 1},
        {"a.txt", c_form, 1},
        {"D:\\dir\\..\\a.txt", "dir\\hard.txt", 1},
        {"a.txt", "b.txt", 0},
        {"a.txt", "missing.txt", 0},
        {"a.txt", "D:\\A.TXT", folded},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.a + " " + c.b);
        EXPECT_EQ(dos_same_file(c.a.c_str(), c.b.c_str()), c.same);
    }
    EXPECT_EQ(dos_exists("dir"), 1);
    EXPECT_EQ(dos_exists("a.txt"), 1);
    EXPECT_EQ(dos_delete("a.txt"), 0);
    EXPECT_EQ(dos_exists("a.txt"), 0);
}

}  // namespace
