// Logs of 2 GB and more: the index and the copy's check count in signed
// 32-bit offsets, so a disk file of 2^31 bytes or more is refused before
// anything is created or written, in every mode; one byte less passes the
// command line, its size compared with the free space in 64 bits. The files
// are sparse: they take no room on the disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "e2e/driver_expect.h"

namespace {

const char* const TOO_LARGE = "入力ﾌｧｲﾙが大きすぎます(%s)";
const char* const NO_ROOM = "出力先の容量が足りません(%s)";
const char* const NO_WORK_ROOM = "ﾜｰｸﾃﾞｨﾚｸﾄﾘの容量が足りません(%s)";
const char* const WORK_LEFT = "前回の作業ﾌｧｲﾙが残っています(%s)";

constexpr uint64_t LIMIT = uint64_t{1} << 31;

// Every entry under a directory by name, size and modification time: the
// files are too large to compare by their bytes.
std::map<std::string, std::string> listing(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    const fs::path top = test_host::fs_path(root);
    for (auto& e : fs::recursive_directory_iterator(top)) {
        std::error_code ec;
        auto st = e.symlink_status(ec);
        if (ec) continue;
        uint64_t size = fs::is_regular_file(st) ? uint64_t(e.file_size(ec)) : 0;
        auto when = fs::last_write_time(e.path(), ec).time_since_epoch().count();
        files[test_host::from_fs(fs::relative(e.path(), top))] = std::to_string(size) + " " + std::to_string(when);
    }
    return files;
}

class InputSize : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override { dir.mkdir("work"); }
    void make_sparse(const std::string& name, uint64_t size) {
        dir.write(name, small_log());
        test_host::set_length(dir.at(name), size);
    }
};

// 2^31 bytes and more, also where the length seen in 32 bits would be small
// (2^32 + 5 is 5 there).
TEST_F(InputSize, TwoGigabytesAndMoreAreRefusedInEveryMode) {
    const std::vector<std::vector<std::string>> modes = {
        {"BIG.LOG", "OUT.LOG"}, {"-B", "BIG.LOG"}, {"-Bwork", "BIG.LOG"}, {"BIG.LOG"}, {"-Wwork", "BIG.LOG"},
        {"-S", "BIG.LOG"},
    };
    for (uint64_t size : {LIMIT, LIMIT + 1, uint64_t{1} << 32, (uint64_t{1} << 32) + 5}) {
        make_sparse("BIG.LOG", size);
        for (const auto& args : modes) {
            SCOPED_TRACE(std::to_string(size) + " " + args[0]);
            auto before = listing(dir.path());
            RunResult r = run_quilvex(args, dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, usage_console(message(TOO_LARGE, dos_path(dir.at("BIG.LOG")))));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(listing(dir.path()), before);
        }
    }
}

// One byte less passes the command line: the free-space test sees its whole
// size, so one byte less room refuses it and exactly its size lets the run
// start (which then stops at the work file left in the -W directory).
TEST_F(InputSize, OneByteLessPassesTheCommandLine) {
    const uint64_t size = LIMIT - 1;
    make_sparse("BIG.LOG", size);
    dir.write("left/~QUILVEX.$$$", "x");  // a work file left there stops the run once it starts
    const std::map<std::string, std::string> less = {{"QUILVEX_FREE_C", std::to_string(size - 1)}};
    const std::map<std::string, std::string> exact = {{"QUILVEX_FREE_C", std::to_string(size)}};
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string out;
    } cases[] = {
        {{"BIG.LOG", "OUT.LOG"}, less, usage_console(message(NO_ROOM, "C:"))},
        {{"-B", "BIG.LOG"}, less, usage_console(message(NO_ROOM, "C:"))},
        {{"BIG.LOG"}, less, usage_console(message(NO_WORK_ROOM, "C:"))},
        {{"-S", "-Wleft", "BIG.LOG"}, exact,
         usage_console(message(WORK_LEFT, dos_path(dir.at("left")) + "\\~QUILVEX.$$$"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto before = listing(dir.path());
        RunResult r = run_quilvex(c.args, dir.path(), c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(listing(dir.path()), before);
    }
}

// A device has no length to test: it is read as before, here as a log
// without a message, which -S ends with status 1 and nothing shown.
TEST_F(InputSize, ADeviceIsNotRefused) {
    RunResult r = run_quilvex({"-S", test_host::null_device(), "OUT.LOG"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(dir.exists("OUT.LOG"));
}

// The largest log there is, 2^31 - 1 bytes, sorted whole: a hole of zeros
// in the range of a message's older copy (which the output leaves out), and
// the last messages within the last line's length of the end, where every
// offset of the index stands just below 2^31.
TEST_F(InputSize, TheLargestLogIsSortedToItsLastByte) {
    const std::string head = cp932("- 会議室 MES(1)\r\n") + "00005/00009 ABC12345 old copy\r\nold\r\n";
    const std::string tail = "\r\n00002/00009 ABC12345 two\r\n2\r\n00005/00009 ABC12345 five\r\n5\r\n"
                             "00001/00009 ABC12345 one\r\n1\r\n00003/00009 ABC12345 three\r\n3\r\n";
    const uint64_t size = LIMIT - 1;
    ASSERT_LT(tail.size(), 4224u);
    make_sparse("BIG.LOG", size - tail.size());
    {
        std::ofstream f(test_host::fs_path(dir.at("BIG.LOG")), std::ios::binary | std::ios::in | std::ios::out);
        f.write(head.data(), static_cast<std::streamsize>(head.size()));
        f.seekp(static_cast<std::streamoff>(size - tail.size()));
        f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    }
    ASSERT_EQ(std::filesystem::file_size(test_host::fs_path(dir.at("BIG.LOG"))), size);
    RunResult r = run_quilvex({"-S", "BIG.LOG", "OUT.LOG"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.read("OUT.LOG"), cp932("- 会議室 MES(1)\r\n") +
                                       "00001/00009 ABC12345 one\r\n1\r\n00002/00009 ABC12345 two\r\n2\r\n"
                                       "00003/00009 ABC12345 three\r\n3\r\n00005/00009 ABC12345 five\r\n5\r\n");
}

}  // namespace
