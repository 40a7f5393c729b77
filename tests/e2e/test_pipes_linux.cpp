// Logs read once on Linux: a FIFO named as the input, and a pipe of more
// than 2 GB fed by the shell; and runs blocked on a pipe that moves nothing
// (an output nobody reads, an input that stalls), which an interruption
// still ends at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "e2e/driver_expect.h"
#include "e2e/pipe_logs.h"

namespace {

const char* const OPEN_OUTPUT = "出力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";
const char* const TOO_BIG = "入力ﾌｧｲﾙが大きすぎます(%s)";
const char* const INTERRUPTED = "×中断しました\n";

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

// About 10 MB of messages in reverse order, in CP932 with CR LF.
std::string ten_megabytes() {
    std::string log = cp932("- 会議室 MES(1)\r\n");
    const std::string body = cp932("本文の行です。\r\n") + std::string(1000, 'x') + "\r\n";
    char header[64];
    for (int n = 10000; n > 0; --n) {
        std::snprintf(header, sizeof header, "%05d/10000 ABC12345 t\r\n", n);
        log += header + body;
    }
    return log;
}

// The binary started in dir with standard input and output on the given
// descriptors and standard error to the file err; its pid.
pid_t spawn(const std::vector<std::string>& args, const TempDir& dir, int in, int out, const std::string& err) {
    auto env = run_env();
    std::vector<std::string> envs;
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<std::string> argv_s = {QUILVEX_BIN};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    for (auto& e : envs) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (e < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(e, 2) < 0) _exit(127);
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Waits up to the seconds for the process; its wait status, or -1 when it
// is still running then.
int ended_within(pid_t pid, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A run blocked on a pipe that moves nothing answers SIGTERM, SIGINT and
// SIGHUP within 0.2 s: it ends as the signal ends a program, after saying
// so, and leaves nothing. As in a shell: quilvex -S LOG.TXT /dev/stdout |
// sleep 8 (the output pipe fills and nobody reads it), and
// (cat LOG.TXT; sleep 10) | quilvex - OUT.TXT (the input stalls after the log).
TEST(Pipes, ARunBlockedOnAPipeAnswersAnInterruptionAtOnce) {
    const std::string log = ten_megabytes();
    ::signal(SIGPIPE, SIG_IGN);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool stalled_output;  // else the input stalls
        int sig;
    };
    const Case cases[] = {
        {"output nobody reads, SIGTERM", {"-S", "LOG.TXT", "/dev/stdout"}, true, SIGTERM},
        {"output nobody reads, SIGINT", {"-S", "LOG.TXT", "/dev/stdout"}, true, SIGINT},
        {"output nobody reads, without -S", {"LOG.TXT", "/dev/stdout"}, true, SIGHUP},
        {"stalled input, SIGTERM", {"-S", "-", "OUT.TXT"}, false, SIGTERM},
        {"stalled input, SIGINT", {"-", "OUT.TXT"}, false, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("LOG.TXT", log);
        int p[2];
        ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
        int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        int out = c.stalled_output ? p[1] : ::open(dir.at("console").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        pid_t pid = spawn(c.args, dir, c.stalled_output ? devnull : p[0], out, dir.at("err"));
        ASSERT_GT(pid, 0);
        if (!c.stalled_output) {
            // The whole log, then a writer that stays and sends nothing more.
            ASSERT_TRUE(test_host::write_native(p[1], log));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_EQ(ended_within(pid, 0), -1) << "the run ended before it was interrupted";
        if (!c.stalled_output) {
            // The copy of a log read once has no name while the run lives.
            for (const std::string& name : dir.list()) EXPECT_NE(name.rfind("~QUILV", 0), 0u) << name;
        }
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(pid, c.sig), 0);
        // Under the sanitizers the clean-up itself is slower.
        const char* sanitized = std::getenv("QUILVEX_SANITIZED");
        const double limit = sanitized && std::string(sanitized) == "1" ? 1.0 : 0.2;
        int status = ended_within(pid, limit);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (status == -1) {
            ::kill(pid, SIGKILL);
            ended_within(pid, 10);
            ADD_FAILURE() << "still running " << limit << " s after the signal";
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
            std::cout << c.what << ": ended " << took * 1000 << " ms after the signal\n";
        }
        ::close(p[0]);
        ::close(p[1]);
        ::close(devnull);
        if (!c.stalled_output) ::close(out);
        // What standard output could not take goes to standard error.
        std::string said = dir.read("err") + (dir.exists("console") ? dir.read("console") : "");
        EXPECT_NE(said.find(cp932_console(INTERRUPTED)), std::string::npos) << said;
        std::set<std::string> allowed = {"LOG.TXT", "console", "err"};
        for (const std::string& name : dir.list()) EXPECT_TRUE(allowed.count(name)) << "left behind: " << name;
    }
}

}  // namespace
