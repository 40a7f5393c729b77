// The file calls that keep a log safe: commit, rename over a name, the lock,
// truncation, device information, lengths of 2 GB and more, the swap file's
// create that leaves no name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform/dos/startup.h"
#include "platform_fixture.h"
#include "support/test_child.h"

namespace {

class HostFileTest : public DriveDTest {
protected:
    static inline bool moved_away = true;  // the last case's directory could be moved
    // The DOS form of a name in the tree, through drive D.
    static std::string dos(const std::string& rel) {
        std::string p = "D:\\" + rel;
        for (char& c : p)
            if (c == '/') c = '\\';
        return p;
    }
    int open_rw(const std::string& rel) { return dos_open(dos(rel).c_str(), DOS_RDWR); }
    std::vector<std::string> names() const { return tree.list(); }
    void ExpectRenames(const std::vector<struct RenameCase>& cases);
    // A pipe's write end as a DOS handle, with the host's read end.
    static int pipe_write_end(intptr_t* read_end) {
        intptr_t p[2];
        test_host::make_pipe(p);
        *read_end = p[0];
        return host_adopt(p[1]);
    }
};

// The directory of the name a handle has is part of its commit: a name that
// moved is followed, a name deleted takes the directory out of it, and a
// directory that vanished behind the platform's back makes the commit fail.
// (On Windows a file open for writing keeps its name: it can be neither
// renamed nor deleted meanwhile, and its directory may not be moved.)
TEST_F(HostFileTest, CommitFollowsTheHandlesName) {
    const bool windows = test_host::on_windows();
    struct Case {
        const char* name;
        void (*after_create)(const TempTree&);
        int result;
    } cases[] = {
        {"name as created", [](const TempTree&) {}, 0},
        {"renamed into another directory, the old one removed",
         [](const TempTree& t) {
             if (test_host::on_windows()) {
                 EXPECT_EQ(dos_rename(dos("a/f.txt").c_str(), dos("b/f.txt").c_str()), -1);
                 EXPECT_EQ(dos_last_error(), DOSERR_SHARING_VIOLATION);
                 return;
             }
             ASSERT_EQ(dos_rename(dos("a/f.txt").c_str(), dos("b/f.txt").c_str()), 0);
             std::error_code ec;
             ASSERT_TRUE(std::filesystem::remove(test_host::fs_path(t.at("a")), ec));
         },
         0},
        {"deleted, its directory removed",
         [](const TempTree& t) {
             if (test_host::on_windows()) {
                 EXPECT_EQ(dos_delete(dos("a/f.txt").c_str()), -1);
                 EXPECT_EQ(dos_last_error(), DOSERR_SHARING_VIOLATION);
                 return;
             }
             ASSERT_EQ(dos_delete(dos("a/f.txt").c_str()), 0);
             std::error_code ec;
             ASSERT_TRUE(std::filesystem::remove(test_host::fs_path(t.at("a")), ec));
         },
         0},
        {"its directory moved away by someone else",
         [](const TempTree& t) {
             std::string why;
             moved_away = test_host::rename_path(t.at("a"), t.at("c"), &why);
             if (!test_host::on_windows()) {
                 ASSERT_TRUE(moved_away) << why;
             }
         },
         -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.mkdir("a");
        tree.mkdir("b");
        moved_away = true;
        int h = dos_create(dos("a/f.txt").c_str());
        ASSERT_GE(h, 0);
        ASSERT_EQ(dos_write(h, "data", 4), 4);
        c.after_create(tree);
        // Windows itself refuses to move a directory that holds an open file.
        int result = windows && !moved_away ? 0 : c.result;
        EXPECT_EQ(dos_commit(h), result);
        if (result != 0) {
            EXPECT_EQ(dos_last_error(), DOSERR_FILE_NOT_FOUND);
        }
        EXPECT_EQ(dos_close(h), 0);
        for (const char* d : {"a", "b", "c"}) test_host::remove_tree(tree.at(d));
    }
    // Nothing to commit on a pipe or a device.
    intptr_t read_end;
    int w = pipe_write_end(&read_end);
    ASSERT_GE(w, 0);
    EXPECT_EQ(dos_commit(w), 0);
    dos_close(w);
    test_host::close_native(read_end);
    int null = dos_open(test_host::null_device().c_str(), DOS_WRITE);
    EXPECT_EQ(dos_commit(null), 0);
    dos_close(null);
}

// What a rename case finds at the new name beforehand.
struct RenameCase {
    const char* name;
    const char* to;
    void (*prepare)(const TempTree&);
};

void HostFileTest::ExpectRenames(const std::vector<RenameCase>& cases) {
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.write("from.txt", "sorted log");
        c.prepare(tree);
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_EQ(dos_rename(dos("from.txt").c_str(), dos(c.to).c_str()), 0);
        EXPECT_EQ(test_host::kind_of(tree.at(c.to)), test_host::Kind::File) << "the link itself is replaced";
        EXPECT_EQ(tree.read(c.to), "sorted log");
        EXPECT_EQ(test_host::kind_of(tree.at("from.txt")), test_host::Kind::None);
    }
}

TEST_F(HostFileTest, RenameReplacesTheName) {
    tree.mkdir("sub");
    ExpectRenames({
        {"to a new name", "new.txt", [](const TempTree&) {}},
        {"over a file", "old.txt", [](const TempTree& t) { t.write("old.txt", "former contents"); }},
        {"over a hard link of another file", "hard.txt",
         [](const TempTree& t) {
             t.write("linked.txt", "must stay");
             test_host::hard_link(t.at("linked.txt"), t.at("hard.txt"));
         }},
        {"into another directory", "sub/moved.txt", [](const TempTree&) {}},
    });
    EXPECT_EQ(tree.read("linked.txt"), "must stay");

    struct Failure {
        const char* from;
        const char* to;
        int error;
    } failures[] = {
        {"missing.txt", "x.txt", DOSERR_FILE_NOT_FOUND},
        {"new.txt", "nodir/x.txt", DOSERR_PATH_NOT_FOUND},
        {"nodir/missing.txt", "x.txt", DOSERR_PATH_NOT_FOUND},
        {"new.txt", "sub", DOSERR_ACCESS_DENIED},  // a directory is not replaced
    };
    for (auto& f : failures) {
        SCOPED_TRACE(std::string(f.from) + " -> " + f.to);
        EXPECT_EQ(dos_rename(dos(f.from).c_str(), dos(f.to).c_str()), -1);
        EXPECT_EQ(dos_last_error(), f.error);
    }
    EXPECT_EQ(tree.read("new.txt"), "sorted log");
}

// A symbolic link found at the new name is replaced, never written through.
TEST_F(HostFileTest, RenameNeverWritesThroughALink) {
    ExpectRenames({
        {"over a link to another file", "link.txt",
         [](const TempTree& t) {
             t.write("target.txt", "must stay");
             std::string why;
             if (!test_host::make_symlink(t.at("target.txt"), t.at("link.txt"), &why)) GTEST_SKIP() << why;
         }},
        {"over a link to nowhere", "dangling.txt",
         [](const TempTree& t) {
             std::string why;
             if (!test_host::make_symlink(t.at("nowhere.txt"), t.at("dangling.txt"), &why)) GTEST_SKIP() << why;
         }},
    });
    if (IsSkipped()) return;
    EXPECT_EQ(tree.read("target.txt"), "must stay");
    EXPECT_EQ(test_host::kind_of(tree.at("nowhere.txt")), test_host::Kind::None);
}

// The child's side: opens the file (a DOS path on the parent's drives) for
// reading, reports whether dos_lock took the lock, and (asked to hold it)
// goes on until it is killed.
TEST_CHILD(take_the_lock) {
    plat_reload();
    int h = dos_open(params[0].c_str(), DOS_READ);
    int r = h >= 0 ? dos_lock(h) : -2;
    test_host::report(r == 0 ? "y" : "n");
    if (params[1] == "hold")
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Whether the lock can be taken on another open of the file, made the way
// the case says, while the first handle holds it. (On Windows an open for
// writing is refused at once while the lock is held: the locked handle
// denies every second writer.)
TEST_F(HostFileTest, LockConflictsWithEveryOtherOpenOfTheFile) {
    const bool windows = test_host::on_windows();
    tree.mkdir("dir");
    tree.write("log.txt", "log");
    test_host::hard_link(tree.at("log.txt"), tree.at("dir/hard.txt"));
    std::string why;
    bool alias = test_host::make_symlink(tree.at("dir"), tree.at("alias"), &why);
    int holder = dos_open(dos("log.txt").c_str(), DOS_READ);  // a read-only handle can hold it
    ASSERT_GE(holder, 0);
    ASSERT_EQ(dos_lock(holder), 0);
    EXPECT_EQ(dos_lock(holder), 0) << "taking it again on the same handle";
    struct Case {
        const char* path;
        int mode;
        bool through_alias;
    } others[] = {
        {"log.txt", DOS_READ, false},
        {"log.txt", DOS_RDWR, false},
        {"dir/hard.txt", DOS_READ, false},
        {"dir/hard.txt", DOS_WRITE, false},
        {"alias/hard.txt", DOS_WRITE, true},
        {"dir/../log.txt", DOS_READ, false},
    };
    for (auto& o : others) {
        SCOPED_TRACE(o.path);
        if (o.through_alias && !alias) continue;  // no symbolic link on this host
        int h = dos_open(dos(o.path).c_str(), o.mode);
        if (windows && o.mode != DOS_READ) {
            EXPECT_EQ(h, -1);
            EXPECT_EQ(dos_last_error(), DOSERR_SHARING_VIOLATION);
            continue;
        }
        ASSERT_GE(h, 0);
        EXPECT_EQ(dos_lock(h), -1);
        EXPECT_EQ(dos_last_error(), DOSERR_LOCK_VIOLATION);
        EXPECT_EQ(dos_close(h), 0);
    }

    // Another process: it cannot take the lock while this one holds it, and
    // this one cannot while it does.
    test_host::Process first = test_host::start_child("take_the_lock", {dos("dir/hard.txt"), "let go"});
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(first.report(), "n\n") << "the child took the lock";
    EXPECT_EQ(dos_close(holder), 0);

    test_host::Process second = test_host::start_child("take_the_lock", {dos("log.txt"), "hold"});
    ASSERT_TRUE(second.report_holds("\n", 60));
    EXPECT_EQ(second.report(), "y\n");
    int h = dos_open(dos("dir/hard.txt").c_str(), DOS_READ);
    EXPECT_EQ(dos_lock(h), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_LOCK_VIOLATION);
    second.kill();
    second.wait();
    EXPECT_EQ(dos_lock(h), 0) << "the lock goes with the process that held it";
    dos_close(h);
}

TEST_F(HostFileTest, TruncateCutsOrExtendsAndLeavesThePosition) {
    tree.write("f.bin", "0123456789");
    int h = open_rw("f.bin");
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos_seek(h, 7, DOS_SEEK_SET), 7);
    EXPECT_EQ(dos_truncate(h, 4), 0);
    EXPECT_EQ(dos_seek(h, 0, DOS_SEEK_CUR), 7);
    EXPECT_EQ(tree.read("f.bin"), "0123");
    EXPECT_EQ(dos_truncate(h, 6), 0);
    EXPECT_EQ(tree.read("f.bin"), std::string("0123\0\0", 6));
    EXPECT_EQ(dos_truncate(h, 0), 0);
    EXPECT_EQ(dos_filelength(h), 0);
    EXPECT_EQ(dos_truncate(h, -1), -1);
    EXPECT_EQ(dos_close(h), 0);
    h = dos_open(dos("f.bin").c_str(), DOS_READ);
    EXPECT_EQ(dos_truncate(h, 1), -1) << "not open for writing";
    dos_close(h);
}

TEST_F(HostFileTest, DeviceInformationTellsFilesFromEverythingElse) {
    tree.write("f.txt", "x");
    intptr_t p[2];
    test_host::make_pipe(p);
    int fifo = test_host::make_fifo_handle(tree.at("fifo"));  // -1 where the host has no FIFOs
    struct Case {
        const char* name;
        int handle;
        uint16_t info;
    } cases[] = {
        {"regular file", dos_open(dos("f.txt").c_str(), DOS_READ), 0},
        {"FIFO", fifo >= 0 ? host_adopt(fifo) : -2, DOS_DEVINFO_DEVICE},
        {"the null device", dos_open(test_host::null_device().c_str(), DOS_READ), DOS_DEVINFO_DEVICE},
        {"pipe", host_adopt(p[0]), DOS_DEVINFO_DEVICE},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.handle == -2) continue;  // no FIFO on this host (Windows)
        ASSERT_GE(c.handle, 0);
        uint16_t info = 0xFFFF;
        EXPECT_EQ(dos_devinfo(c.handle, &info), 0);
        EXPECT_EQ(info, c.info);
        int64_t size = -2;
        if (c.info) {  // no length to tell
            EXPECT_EQ(dos_size64(c.handle, &size), -1);
            EXPECT_EQ(dos_last_error(), DOSERR_SEEK);
            EXPECT_EQ(dos_filelength(c.handle), -1);
        } else {
            EXPECT_EQ(dos_size64(c.handle, &size), 0);
            EXPECT_EQ(size, 1);
        }
        EXPECT_EQ(dos_close(c.handle), 0);
    }
    test_host::close_native(p[1]);
    uint16_t info;
    EXPECT_EQ(dos_devinfo(cases[3].handle, &info), -1) << "a closed handle";
}

// A sparse file of 3 GB: the 32-bit length says it cannot, the 64-bit one
// gives it; the last length a 32-bit one can give is 2 GB less one byte.
TEST_F(HostFileTest, LengthsOfTwoGigabytesAndMore) {
    struct Case {
        int64_t length;
        int32_t filelength;
    } cases[] = {
        {3LL << 30, -1},
        {INT32_MAX + int64_t(1), -1},
        {INT32_MAX, INT32_MAX},
        {0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.length);
        int h = dos_create(dos("sparse.bin").c_str());
        ASSERT_GE(h, 0);
        ASSERT_EQ(host_truncate(h, c.length), HOST_OK);
        int64_t size = -2;
        EXPECT_EQ(dos_size64(h, &size), 0);
        EXPECT_EQ(size, c.length);
        EXPECT_EQ(dos_filelength(h), c.filelength);
        EXPECT_EQ(dos_close(h), 0);
    }
}

// The swap file: owner-only, read and written as any file, and its name gone
// at once (on Windows the system takes it away with the last handle).
TEST_F(HostFileTest, TempFileHasNoNameAndIsMadeOnlyWhereNothingIs) {
    int kept = -1;
    int h = dos_create_temp(dos("$AA.AAA").c_str(), &kept);
    ASSERT_GE(h, 0);
    EXPECT_EQ(kept, 0);
    if (test_host::on_windows()) {
        EXPECT_EQ(names(), std::vector<std::string>{"$AA.AAA"}) << "the name stays until the handle goes";
    } else {
        EXPECT_EQ(names(), std::vector<std::string>{}) << "the name is gone at once";
        EXPECT_EQ(test_host::link_count(host_native(h)), 0u);
    }
    EXPECT_TRUE(test_host::owner_only(host_native(h)));
    ASSERT_EQ(dos_write(h, "page", 4), 4);
    ASSERT_EQ(dos_seek(h, 0, DOS_SEEK_SET), 0);
    char buf[8] = {};
    EXPECT_EQ(dos_read(h, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf), "page");
    EXPECT_EQ(dos_commit(h), 0) << "no name: the data alone";
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(names(), std::vector<std::string>{});

    // Anything at the name is left alone.
    tree.write("$AA.AAB", "someone's");
    EXPECT_EQ(dos_create_temp(dos("$AA.AAB").c_str(), &kept), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_FILE_EXISTS);
    EXPECT_EQ(tree.read("$AA.AAB"), "someone's");
    EXPECT_EQ(dos_create_temp(dos("nodir/$AA.AAA").c_str(), &kept), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
}

// A link to nowhere at the name is a name taken: nothing is made through it.
TEST_F(HostFileTest, TempFileIsNeverMadeThroughALink) {
    std::string why;
    if (!test_host::make_symlink(tree.at("nowhere"), tree.at("$AA.AAC"), &why)) GTEST_SKIP() << why;
    int kept = -1;
    EXPECT_EQ(dos_create_temp(dos("$AA.AAC").c_str(), &kept), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_FILE_EXISTS);
    EXPECT_EQ(test_host::kind_of(tree.at("nowhere")), test_host::Kind::None);
}

}  // namespace
