// Letting go of a file's cached contents: Linux's page cache, seen through
// mincore. (Windows gives no program a view of the cache; there the call
// does nothing, successfully.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform_fixture.h"

namespace {

class HostCacheTest : public DriveDTest {
protected:
    static std::string dos(const std::string& rel) { return "D:\\" + rel; }
};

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

// Whether this file system lets a file's pages go when asked to: the advice
// is only advice, and some keep every page (tmpfs holds a file in them).
// Empty when it does; else why not.
std::string pages_kept_here(TempTree& tree) {
    cached_file(tree, "probe.bin", 1024 * 1024);
    int fd = ::open(tree.at("probe.bin").c_str(), O_RDONLY);
    if (fd < 0) return "cannot open " + tree.at("probe.bin");
    int advice = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    if (advice != 0) return "the file system refuses the advice to let pages go";
    if (cached_pages(tree.at("probe.bin")) == 0) return "";
    struct statfs fs;
    bool tmpfs = statfs(tree.at("probe.bin").c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
    return tmpfs ? "the file system (tmpfs) keeps every page of its files"
                 : "the file system keeps the pages it was advised to let go";
}

// Letting go of a file's cache leaves its bytes as they were and frees its
// pages; only a regular file of that name is touched (never what a link
// names), and nothing there, or something else, is no failure. Asked for
// later, it is done by the platform's own thread while the caller goes on.
TEST_F(HostCacheTest, LettingGoOfAFilesCacheChangesNothingElse) {
    const size_t size = 4 * 1024 * 1024;
    cached_file(tree, "old.bak", size);
    cached_file(tree, "target.txt", size);
    ASSERT_EQ(symlink(tree.at("target.txt").c_str(), tree.at("link.bak").c_str()), 0);
    ASSERT_EQ(mkfifo(tree.at("fifo.bak").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(tree.at("dir.bak").c_str(), 0700), 0);
    if (cached_pages(tree.at("old.bak")) == 0) GTEST_SKIP() << "the host keeps no pages cached here";
    if (std::string kept = pages_kept_here(tree); !kept.empty()) GTEST_SKIP() << kept;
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
