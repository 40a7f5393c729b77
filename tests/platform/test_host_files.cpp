// The file calls that keep a log safe: commit, rename over a name, the lock,
// truncation, device information, lengths of 2 GB and more, the swap file's
// create that leaves no name, and letting go of a file's cached contents.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/host.h"
#include "platform_fixture.h"

namespace {

class HostFileTest : public DriveDTest {
protected:
    // The DOS form of a name in the tree, through drive D.
    static std::string dos(const std::string& rel) {
        std::string p = "D:\\" + rel;
        for (char& c : p)
            if (c == '/') c = '\\';
        return p;
    }
    int open_rw(const std::string& rel) { return dos_open(dos(rel).c_str(), DOS_RDWR); }
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (auto& e : std::filesystem::directory_iterator(tree.root())) v.push_back(e.path().filename());
        return v;
    }
};

// The directory of the name a handle has is part of its commit: a name that
// moved is followed, a name deleted takes the directory out of it, and a
// directory that vanished behind the platform's back makes the commit fail.
TEST_F(HostFileTest, CommitFollowsTheHandlesName) {
    struct Case {
        const char* name;
        void (*after_create)(const TempTree&);
        int result;
    } cases[] = {
        {"name as created", [](const TempTree&) {}, 0},
        {"renamed into another directory, the old one removed",
         [](const TempTree& t) {
             ASSERT_EQ(dos_rename(dos("a/f.txt").c_str(), dos("b/f.txt").c_str()), 0);
             ASSERT_EQ(rmdir(t.at("a").c_str()), 0);
         },
         0},
        {"deleted, its directory removed",
         [](const TempTree& t) {
             ASSERT_EQ(dos_delete(dos("a/f.txt").c_str()), 0);
             ASSERT_EQ(rmdir(t.at("a").c_str()), 0);
         },
         0},
        {"its directory moved away by someone else",
         [](const TempTree& t) {
             ASSERT_EQ(rename(t.at("a").c_str(), t.at("c").c_str()), 0);
         },
         -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.mkdir("a");
        tree.mkdir("b");
        int h = dos_create(dos("a/f.txt").c_str());
        ASSERT_GE(h, 0);
        ASSERT_EQ(dos_write(h, "data", 4), 4);
        c.after_create(tree);
        EXPECT_EQ(dos_commit(h), c.result);
        if (c.result != 0) {
            EXPECT_EQ(dos_last_error(), DOSERR_FILE_NOT_FOUND);
        }
        EXPECT_EQ(dos_close(h), 0);
        std::filesystem::remove_all(tree.at("a"));
        std::filesystem::remove_all(tree.at("b"));
        std::filesystem::remove_all(tree.at("c"));
    }
    // Nothing to commit on a pipe or a device.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(dos_commit(p[1]), 0);
    close(p[0]);
    close(p[1]);
    int null = dos_open("C:\\dev\\null", DOS_WRITE);
    EXPECT_EQ(dos_commit(null), 0);
    dos_close(null);
}

TEST_F(HostFileTest, RenameReplacesTheNameAndNeverWritesThroughALink) {
    tree.mkdir("sub");
    struct Case {
        const char* name;
        const char* to;
        void (*prepare)(const TempTree&);
    } cases[] = {
        {"to a new name", "new.txt", [](const TempTree&) {}},
        {"over a file", "old.txt", [](const TempTree& t) { t.write("old.txt", "former contents"); }},
        {"over a link to another file", "link.txt",
         [](const TempTree& t) {
             t.write("target.txt", "must stay");
             ASSERT_EQ(symlink(t.at("target.txt").c_str(), t.at("link.txt").c_str()), 0);
         }},
        {"over a link to nowhere", "dangling.txt",
         [](const TempTree& t) {
             ASSERT_EQ(symlink(t.at("nowhere.txt").c_str(), t.at("dangling.txt").c_str()), 0);
         }},
        {"into another directory", "sub/moved.txt", [](const TempTree&) {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.write("from.txt", "sorted log");
        c.prepare(tree);
        ASSERT_EQ(dos_rename(dos("from.txt").c_str(), dos(c.to).c_str()), 0);
        struct stat st;
        ASSERT_EQ(lstat(tree.at(c.to).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced";
        EXPECT_EQ(tree.read(c.to), "sorted log");
        EXPECT_EQ(access(tree.at("from.txt").c_str(), F_OK), -1);
    }
    EXPECT_EQ(tree.read("target.txt"), "must stay");
    EXPECT_EQ(access(tree.at("nowhere.txt").c_str(), F_OK), -1);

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

// Whether the lock can be taken on another open of the file, made the way
// the case says, while the first handle holds it.
TEST_F(HostFileTest, LockConflictsWithEveryOtherOpenOfTheFile) {
    tree.mkdir("dir");
    tree.write("log.txt", "log");
    ASSERT_EQ(link(tree.at("log.txt").c_str(), tree.at("dir/hard.txt").c_str()), 0);
    ASSERT_EQ(symlink(tree.at("dir").c_str(), tree.at("alias").c_str()), 0);
    int holder = dos_open(dos("log.txt").c_str(), DOS_READ);  // a read-only handle can hold it
    ASSERT_GE(holder, 0);
    ASSERT_EQ(dos_lock(holder), 0);
    EXPECT_EQ(dos_lock(holder), 0) << "taking it again on the same handle";
    struct Case {
        const char* path;
        int mode;
    } others[] = {
        {"log.txt", DOS_READ},
        {"log.txt", DOS_RDWR},
        {"dir/hard.txt", DOS_READ},
        {"alias/hard.txt", DOS_WRITE},
        {"dir/../log.txt", DOS_READ},
    };
    for (auto& o : others) {
        SCOPED_TRACE(o.path);
        int h = dos_open(dos(o.path).c_str(), o.mode);
        ASSERT_GE(h, 0);
        EXPECT_EQ(dos_lock(h), -1);
        EXPECT_EQ(dos_last_error(), DOSERR_LOCK_VIOLATION);
        EXPECT_EQ(dos_close(h), 0);
    }

    // Another process: it cannot take the lock while this one holds it, and
    // this one cannot while it does. Its exit status is dos_lock's result + 1.
    auto child_lock = [this](const char* path, int hold_fd) {
        pid_t pid = fork();
        if (pid == 0) {
            int h = dos_open(dos(path).c_str(), DOS_READ);
            int r = h >= 0 ? dos_lock(h) : -2;
            if (hold_fd >= 0) {  // hold it until the parent has tried
                char c = r == 0 ? 'y' : 'n';
                if (write(hold_fd, &c, 1) != 1) _exit(9);
                pause();
            }
            _exit(r + 1);
        }
        return pid;
    };
    pid_t pid = child_lock("dir/hard.txt", -1);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the child took the lock";
    EXPECT_EQ(dos_close(holder), 0);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid = child_lock("log.txt", ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    int h = dos_open(dos("dir/hard.txt").c_str(), DOS_READ);
    EXPECT_EQ(dos_lock(h), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_LOCK_VIOLATION);
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_EQ(dos_lock(h), 0) << "the lock goes with the process that held it";
    dos_close(h);
    close(ready[0]);
    close(ready[1]);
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
    ASSERT_EQ(mkfifo(tree.at("fifo").c_str(), 0600), 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    struct Case {
        const char* name;
        int handle;
        uint16_t info;
    } cases[] = {
        {"regular file", dos_open(dos("f.txt").c_str(), DOS_READ), 0},
        {"FIFO", ::open(tree.at("fifo").c_str(), O_RDWR), DOS_DEVINFO_DEVICE},  // O_RDWR: no wait
        {"/dev/null", dos_open("C:\\dev\\null", DOS_READ), DOS_DEVINFO_DEVICE},
        {"pipe", p[0], DOS_DEVINFO_DEVICE},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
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
    close(p[1]);
    uint16_t info;
    EXPECT_EQ(dos_devinfo(p[0], &info), -1) << "a closed handle";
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
        ASSERT_EQ(ftruncate(h, off_t(c.length)), 0);
        int64_t size = -2;
        EXPECT_EQ(dos_size64(h, &size), 0);
        EXPECT_EQ(size, c.length);
        EXPECT_EQ(dos_filelength(h), c.filelength);
        EXPECT_EQ(dos_close(h), 0);
    }
}

TEST_F(HostFileTest, TempFileHasNoNameAndIsMadeOnlyWhereNothingIs) {
    int kept = -1;
    int h = dos_create_temp(dos("$AA.AAA").c_str(), &kept);
    ASSERT_GE(h, 0);
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(names(), std::vector<std::string>{}) << "the name is gone at once";
    struct stat st;
    ASSERT_EQ(fstat(h, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);
    ASSERT_EQ(dos_write(h, "page", 4), 4);
    ASSERT_EQ(dos_seek(h, 0, DOS_SEEK_SET), 0);
    char buf[8] = {};
    EXPECT_EQ(dos_read(h, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf), "page");
    EXPECT_EQ(dos_commit(h), 0) << "no name: the data alone";
    EXPECT_EQ(dos_close(h), 0);

    // Anything at the name, a link to nowhere included, is left alone.
    tree.write("$AA.AAB", "someone's");
    ASSERT_EQ(symlink(tree.at("nowhere").c_str(), tree.at("$AA.AAC").c_str()), 0);
    for (const char* name : {"$AA.AAB", "$AA.AAC"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dos_create_temp(dos(name).c_str(), &kept), -1);
        EXPECT_EQ(dos_last_error(), DOSERR_FILE_EXISTS);
    }
    EXPECT_EQ(tree.read("$AA.AAB"), "someone's");
    EXPECT_EQ(access(tree.at("nowhere").c_str(), F_OK), -1);
    EXPECT_EQ(dos_create_temp(dos("nodir/$AA.AAA").c_str(), &kept), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
}

// The pages of a file that the host holds in its cache.
size_t cached_pages(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) return 0;
    void* map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return 0;
    size_t page = size_t(sysconf(_SC_PAGESIZE)), pages = (size_t(st.st_size) + page - 1) / page, in = 0;
    std::vector<unsigned char> resident(pages);
    if (mincore(map, size_t(st.st_size), resident.data()) == 0)
        for (unsigned char r : resident) in += r & 1;
    munmap(map, size_t(st.st_size));
    return in;
}

// A file on stable storage, read once so that its pages are cached.
void cached_file(TempTree& tree, const std::string& rel, size_t size) {
    tree.write(rel, std::string(size, 'c'));
    int fd = ::open(tree.at(rel).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fsync(fd), 0);
    std::vector<char> buf(size);
    ASSERT_EQ(pread(fd, buf.data(), size, 0), ssize_t(size));
    ::close(fd);
}

// Letting go of a file's cache leaves its bytes as they were and frees its
// pages; only a regular file of that name is touched (never what a link
// names), and nothing there, or something else, is no failure. Asked for
// later, it is done by the platform's own thread while the caller goes on.
TEST_F(HostFileTest, LettingGoOfAFilesCacheChangesNothingElse) {
    const size_t size = 4 * 1024 * 1024;
    cached_file(tree, "old.bak", size);
    cached_file(tree, "target.txt", size);
    ASSERT_EQ(symlink(tree.at("target.txt").c_str(), tree.at("link.bak").c_str()), 0);
    ASSERT_EQ(mkfifo(tree.at("fifo.bak").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(tree.at("dir.bak").c_str(), 0700), 0);
    if (cached_pages(tree.at("old.bak")) == 0) GTEST_SKIP() << "the host keeps no pages cached here";
    struct Case {
        const char* name;
        const char* rel;
    } cases[] = {
        {"a regular file", "old.bak"},
        {"a link to one", "link.bak"},
        {"a FIFO (no wait for a writer)", "fifo.bak"},
        {"a directory", "dir.bak"},
        {"nothing", "missing.bak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host_drop_cache(tree.at(c.rel).c_str()), HOST_OK);
    }
    EXPECT_EQ(cached_pages(tree.at("old.bak")), 0u);
    EXPECT_GT(cached_pages(tree.at("target.txt")), 0u) << "the file a link names was touched";
    EXPECT_EQ(tree.read("old.bak"), std::string(size, 'c'));
    EXPECT_EQ(tree.read("target.txt"), std::string(size, 'c'));

    // Later: the call returns, the platform's thread lets the pages go.
    cached_file(tree, "later.bak", size);
    dos_drop_cache_later(dos("later.bak").c_str());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cached_pages(tree.at("later.bak")) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(cached_pages(tree.at("later.bak")), 0u);
    EXPECT_EQ(tree.read("later.bak"), std::string(size, 'c'));
}

}  // namespace
