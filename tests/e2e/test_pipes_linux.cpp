// Logs read once on Linux: a FIFO named as the input, and a pipe of more
// than 2 GB fed by the shell.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "e2e/driver_expect.h"
#include "e2e/pipe_logs.h"

namespace {

const char* const OPEN_OUTPUT = "出力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";
const char* const TOO_BIG = "入力ﾌｧｲﾙが大きすぎます(%s)";

// A FIFO named as the input: read once, like standard input; named as the
// input of an in-place run it cannot be rewritten and is refused.
TEST(Pipes, AFifoIsReadOnce) {
    const std::string log = many_messages();
    const std::string sorted = sorted_from_file(log);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"new output file", {"-S", "FIFO", "OUT.TXT"}, 0},
        {"in place", {"-S", "FIFO"}, 1},
        {"in place with a backup", {"-S", "-B", "FIFO"}, 1},
    };
    // A run that refuses the FIFO closes it under the writer: that write fails,
    // it must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(::mkfifo(dir.at("FIFO").c_str(), 0600), 0);
        std::thread writer([&] {
            std::ofstream f(dir.at("FIFO"), std::ios::binary);
            f.write(log.data(), static_cast<std::streamsize>(log.size()));
        });
        RunResult r = run_quilvex(c.args, dir.path());
        writer.join();
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(dir.read("OUT.TXT"), sorted);
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"FIFO", "OUT.TXT"}));
        } else {
            EXPECT_EQ(r.out, usage_console(message(OPEN_OUTPUT, dos_path(dir.at("FIFO")))));
            EXPECT_EQ(dir.list(), std::vector<std::string>{"FIFO"});
        }
    }
}

// A pipe that goes past 2^31 - 1 bytes, in one long line or in many: its
// offsets no longer fit, so the run stops, removes what it made and says why.
TEST(Pipes, APipePastTwoGigabytesIsRefused) {
    TempDir dir;
    struct statvfs fs;
    ASSERT_EQ(::statvfs(dir.path().c_str(), &fs), 0);
    if (uint64_t(fs.f_bavail) * fs.f_frsize < (uint64_t{5} << 30))
        GTEST_SKIP() << "the copy of 2 GB needs more free disk than this machine has";
    const char* const feeds[] = {
        "{ printf '00001/00001 ABC12345 x\\r\\n'; head -c 2147483648 /dev/zero; }",
        "{ printf '00001/00001 ABC12345 x\\r\\n'; yes 'a line of the body' | head -c 2147483648; }",
    };
    for (const char* feed : feeds) {
        SCOPED_TRACE(feed);
        std::string command = std::string(feed) + " | '" + QUILVEX_BIN + "' -S - OUT.TXT";
        RunResult r = test_host::run("/bin/sh", {"-c", command}, dir.path(), run_env());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_console(message(TOO_BIG, "-")));
        EXPECT_TRUE(dir.list().empty());
    }
}

}  // namespace
