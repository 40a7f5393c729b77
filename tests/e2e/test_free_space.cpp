// Free space is measured on the file system that will hold the file written,
// not on the one of the current directory. A full file system is made in a
// child process with a mount namespace of its own: a file system of one page,
// filled up, mounted on a directory that only that child and the program it
// runs see.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "e2e/child_run.h"
#include "e2e/driver_expect.h"

namespace {

const char* const NO_ROOM = "出力先の容量が足りません(%s)";
const char* const NO_WORK_ROOM = "ﾜｰｸﾃﾞｨﾚｸﾄﾘの容量が足りません(%s)";
const char* const WRITE_FAILED = "出力ﾌｧｲﾙ書き込みｴﾗｰ!(%s)";

bool write_file(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return ::close(fd) == 0 && ok;
}

// A mount namespace of this process's own: as root directly, otherwise
// inside a user namespace of its own.
std::string own_mount_namespace() {
    if (::unshare(CLONE_NEWNS) == 0) return "";
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return "cannot map the user namespace";
    return "";
}

// A file system with no room left, mounted on dir.
std::string mount_full(const std::string& dir) {
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mount private: ") + std::strerror(errno);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") != 0)
        return std::string("mount tmpfs: ") + std::strerror(errno);
    int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return "filler";
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    struct statvfs fs;
    if (::statvfs(dir.c_str(), &fs) != 0 || fs.f_bavail != 0) return "the file system did not fill up";
    return "";
}

// Runs the binary as run_quilvex does, from a child that has mounted a full
// file system on full_dir first; the full file system's names are listed
// before the child ends, since the file system ends with it.
ChildRun run_with_full_dir(const std::string& full_dir, const std::vector<std::string>& args,
                           const std::string& cwd, const std::map<std::string, std::string>& env) {
    auto prepare = [&] {
        std::string cannot = own_mount_namespace();
        return cannot.empty() ? mount_full(full_dir) : cannot;
    };
    auto look = [&] {
        std::string names;
        for (auto& e : std::filesystem::directory_iterator(full_dir)) names += e.path().filename().string() + "\n";
        return names;
    };
    return run_in_child(prepare, args, cwd, env, look);
}

class FreeSpace : public ::testing::Test {
protected:
    TempDir dir;
    std::map<std::string, std::string> env;
    void SetUp() override {
        dir.mkdir("full");
        dir.mkdir("work");
        dir.mkdir("swap");
        env = {{"VMTMP", dos_path(dir.at("swap"))}};  // the swap file never goes to the full one
    }
};

// The current directory is full, the files are written elsewhere: the run
// goes through.
TEST_F(FreeSpace, AFullCurrentDirectoryDoesNotStopARunThatWritesElsewhere) {
    struct Case {
        std::vector<std::string> args;
        const char* sorted;  // where the sorted log is
        const char* copy;    // the backup, or null
    } cases[] = {
        {{"-S", "..\\LOG.TXT", "..\\OUT.TXT"}, "OUT.TXT", nullptr},
        {{"-S", "-W..\\work", "..\\LOG.TXT"}, "LOG.TXT", nullptr},
        {{"-S", "-B..\\work", "..\\LOG.TXT"}, "LOG.TXT", "work/LOG.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        dir.write("LOG.TXT", small_log());
        ChildRun m = run_with_full_dir(dir.at("full"), c.args, dir.at("full"), env);
        if (!m.cannot.empty()) GTEST_SKIP() << "no file system of our own can be mounted here: " << m.cannot;
        EXPECT_EQ(m.run.status, 0) << m.run.out;
        EXPECT_EQ(m.run.out, "");
        EXPECT_EQ(m.run.err, "");
        EXPECT_EQ(dir.read(c.sorted), small_log_sorted());
        if (c.copy) {
            EXPECT_EQ(dir.read(c.copy), small_log());
        }
        EXPECT_EQ(dir.list("work"), c.copy ? std::vector<std::string>{"LOG.TXT"} : std::vector<std::string>{});
        EXPECT_EQ(m.seen, "filler\n");
    }
}

// The current directory has room, the target is full: refused before
// anything is written, the log untouched.
TEST_F(FreeSpace, AFullTargetStopsTheRunWhereverTheCurrentDirectoryIs) {
    struct Case {
        std::vector<std::string> args;
        const char* format;
    } cases[] = {
        {{"LOG.TXT", "full\\OUT.TXT"}, NO_ROOM},
        {{"-Wfull", "LOG.TXT"}, NO_WORK_ROOM},
        {{"-Bfull", "LOG.TXT"}, NO_ROOM},
    };
    dir.write("LOG.TXT", small_log());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto before = snapshot(dir.path());
        ChildRun m = run_with_full_dir(dir.at("full"), c.args, dir.path(), env);
        if (!m.cannot.empty()) GTEST_SKIP() << "no file system of our own can be mounted here: " << m.cannot;
        EXPECT_EQ(m.run.status, 1);
        EXPECT_EQ(m.run.out, usage_console(message(c.format, "C:")));
        EXPECT_EQ(m.run.err, "");
        EXPECT_EQ(snapshot(dir.path()), before);
        EXPECT_EQ(m.seen, "filler\n");
    }
}

// QUILVEX_FREE_<L> still stands for the whole drive, whichever file system
// the target is on.
TEST_F(FreeSpace, TheDrivesSettingStillStandsInForEveryDirectory) {
    dir.write("LOG.TXT", small_log());
    env["QUILVEX_FREE_C"] = std::to_string(small_log().size());
    ChildRun m = run_with_full_dir(dir.at("full"), {"-S", "LOG.TXT", "full\\OUT.TXT"}, dir.path(), env);
    if (!m.cannot.empty()) GTEST_SKIP() << "no file system of our own can be mounted here: " << m.cannot;
    // Let through by the setting, the run then meets the full disk while it writes.
    EXPECT_EQ(m.run.status, 1);
    EXPECT_EQ(m.run.out, usage_console(message(WRITE_FAILED, dos_path(dir.at("full/OUT.TXT")))));
    EXPECT_EQ(dir.read("LOG.TXT"), small_log());
}

}  // namespace
