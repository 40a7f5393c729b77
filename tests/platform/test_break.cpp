// Interruption, in child processes that set a break handler and then block
// or work: the handler runs on the main thread at a platform call (a blocked
// read ended by the signal included), never inside the signal handler and
// never on another thread, is not entered again while it runs, and
// dos_break_exit ends the process killed by the signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/faults.h"
#include "platform/textstream.h"
#include "platform_fixture.h"

namespace {

// The child's side: where it reports, what it is doing, its main thread.
int report_fd = -1;
const char* doing = "starting";
std::thread::id child_main;
int handler_depth = 0, handler_deepest = 0;

void report(const std::string& line) {
    std::string text = line + "\n";
    if (write(report_fd, text.data(), text.size()) != ssize_t(text.size())) _exit(90);
}

// An empty pipe whose write end the child keeps: a read of it never ends
// unless an interruption ends it.
int never_ready() {
    int p[2];
    if (pipe(p) != 0) _exit(91);
    return p[0];
}

// Says what it was called with, where and on which thread, then ends the
// program as the interruption would have.
void ReportingHandler(int how) {
    report("how " + std::to_string(how) + " while " + doing +
           (std::this_thread::get_id() == child_main ? " on the main thread" : " on another thread"));
    dos_break_exit(how);
}

struct ChildRun {
    int status = 0;       // waitpid's
    std::string report;   // the lines the child wrote
};

// Forks a child that runs body; once it says "ready" (and, when asked, is
// asleep in the kernel) the signal goes to it, unless sig is 0. The child
// has ten seconds to end.
ChildRun run_child(void (*body)(), int sig, bool wait_asleep) {
    int p[2];
    if (pipe(p) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        report_fd = p[1];
        child_main = std::this_thread::get_id();
        body();
        _exit(0);
    }
    close(p[1]);
    ChildRun run;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool signalled = sig == 0;
    char buf[512];
    while (true) {
        struct pollfd pfd = {p[0], POLLIN, 0};
        int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now())
                         .count());
        if (ms <= 0 || poll(&pfd, 1, std::min(ms, 5)) < 0) break;
        if (pfd.revents) {
            ssize_t n = read(p[0], buf, sizeof buf);
            if (n <= 0) break;
            run.report.append(buf, size_t(n));
        }
        if (!signalled && run.report.find("ready\n") != std::string::npos) {
            if (wait_asleep) {  // in the blocking call, not on the way to it
                std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
                std::string line;
                std::getline(stat, line);
                size_t close_paren = line.rfind(')');
                if (close_paren == std::string::npos || line[close_paren + 2] != 'S') continue;
            }
            kill(pid, sig);
            signalled = true;
        }
    }
    close(p[0]);
    // The report ends as the child's files close, a moment before it can be waited for.
    bool ended = false;
    while (!(ended = waitpid(pid, &run.status, WNOHANG) == pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &run.status, 0);
        ADD_FAILURE() << "the child did not end; it reported:\n" << run.report;
    }
    return run;
}

bool killed_by(const ChildRun& r, int sig) { return WIFSIGNALED(r.status) && WTERMSIG(r.status) == sig; }

TEST(Break, EachSignalEndsABlockedReadRunsTheHandlerAndKillsTheProcess) {
    struct Case {
        int sig;
        int how;
    } cases[] = {
        {SIGINT, DOS_BREAK_CTRL_C},
        {SIGTERM, DOS_BREAK_TERMINATE},
        {SIGHUP, DOS_BREAK_HANGUP},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        ChildRun r = run_child(
            [] {
                if (dos_set_break_handler(ReportingHandler) != 0) report("refused");
                int in = never_ready();
                char buf[16];
                report("ready");
                doing = "a blocked read";
                dos_read(in, buf, sizeof buf);
                report("the read came back");
            },
            c.sig, true);
        EXPECT_EQ(r.report, "ready\nhow " + std::to_string(c.how) + " while a blocked read on the main thread\n");
        EXPECT_TRUE(killed_by(r, c.sig)) << r.status;
    }
}

// A pipe read by a stream, as the scan reads standard input.
TEST(Break, ABlockedStreamReadOfAPipeRunsTheHandler) {
    ChildRun r = run_child(
        [] {
            dos_set_break_handler(ReportingHandler);
            TextStream* in = ts_attach(never_ready(), "r");
            char line[64];
            report("ready");
            doing = "a blocked stream read";
            ts_gets(line, sizeof line, in);
            report("the read came back");
        },
        SIGINT, true);
    EXPECT_EQ(r.report, "ready\nhow 1 while a blocked stream read on the main thread\n");
    EXPECT_TRUE(killed_by(r, SIGINT));
}

// A program at work, not blocked: the handler runs at its next platform call,
// outside any signal handler, so it can do file work of its own.
TEST(Break, WorkInProgressRunsTheHandlerAtTheNextCall) {
    TempTree tree;
    static std::string marker;
    marker = "C:" + tree.at("tidied.txt");
    ChildRun r = run_child(
        [] {
            dos_set_break_handler([](int how) {
                int h = dos_create(marker.c_str());
                bool wrote = h >= 0 && dos_write(h, "tidied up", 9) == 9 && dos_close(h) == 0;
                report(std::string(wrote ? "wrote" : "could not write") + " while " + doing);
                dos_break_exit(how);
            });
            report("ready");
            doing = "dos calls";
            for (;;) dos_exists("C:\\");
        },
        SIGTERM, false);
    EXPECT_EQ(r.report, "ready\nwrote while dos calls\n");
    EXPECT_EQ(tree.read("tidied.txt"), "tidied up");
    EXPECT_TRUE(killed_by(r, SIGTERM));
}

// While the handler runs, a second interruption waits; the handler runs
// again for it afterwards, and ends the program as that one would.
TEST(Break, InterruptionsWhileTheHandlerRunsAreHeld) {
    ChildRun r = run_child(
        [] {
            dos_set_break_handler([](int how) {
                handler_deepest = std::max(handler_deepest, ++handler_depth);
                report("handler " + std::to_string(how));
                if (how == DOS_BREAK_CTRL_C) {
                    raise(SIGTERM);
                    for (int i = 0; i < 100; ++i) dos_exists("C:\\");  // calls that would run it again
                    report("deepest " + std::to_string(handler_deepest));
                    --handler_depth;
                    return;  // and the program goes on
                }
                dos_break_exit(how);
            });
            report("ready");
            for (;;) dos_exists("C:\\");
        },
        SIGINT, false);
    EXPECT_EQ(r.report, "ready\nhandler 1\ndeepest 1\nhandler 3\n");
    EXPECT_TRUE(killed_by(r, SIGTERM));
}

// An interruption that reaches another thread waits for the main thread's
// next call, however many calls the other thread makes.
TEST(Break, OtherThreadsNeverRunTheHandler) {
    ChildRun r = run_child(
        [] {
            dos_set_break_handler(ReportingHandler);
            int wake[2];
            if (pipe(wake) != 0) _exit(92);
            std::thread worker([&wake] {
                pthread_kill(pthread_self(), SIGINT);
                for (int i = 0; i < 2000; ++i) dos_exists("C:\\");
                if (write(wake[1], "x", 1) != 1) _exit(93);
                for (;;) dos_exists("C:\\");
            });
            worker.detach();
            char c;
            doing = "the main thread's read";
            dos_read(wake[0], &c, 1);  // until the worker is done
            doing = "the main thread's next call";
            dos_exists("C:\\");
            report("not run");
        },
        0, false);
    // The main thread meets it in its read (when it had not yet blocked there)
    // or at its next call; never on the worker.
    EXPECT_TRUE(r.report == "how 1 while the main thread's read on the main thread\n" ||
                r.report == "how 1 while the main thread's next call on the main thread\n")
        << r.report;
    EXPECT_TRUE(killed_by(r, SIGINT));
}

// The counts file is written on this way out too.
TEST(Break, BreakExitWritesTheCountsFile) {
    TempTree tree;
    static std::string calls;
    calls = tree.at("calls.txt");
    ChildRun r = run_child(
        [] {
            setenv("QUILVEX_TEST_CALLS", calls.c_str(), 1);
            plat_fault_clear();
            if (faults_startup() != nullptr) _exit(94);
            dos_set_break_handler(ReportingHandler);
            int in = never_ready();
            char buf[4];
            report("ready");
            doing = "a blocked read";
            dos_read(in, buf, sizeof buf);
        },
        SIGHUP, true);
    EXPECT_TRUE(killed_by(r, SIGHUP));
    EXPECT_EQ(tree.read("calls.txt"),
              "open 0\ncreate 0\nread 1\nwrite 0\nseek 0\nclose 0\ndelete 0\nrename 0\ncommit 0\nlock 0\n"
              "truncate 0\n");
}

TEST(Break, WithoutAHandlerASignalHasItsDefaultAction) {
    ChildRun r = run_child(
        [] {
            dos_set_break_handler(ReportingHandler);
            dos_set_break_handler(nullptr);
            int in = never_ready();
            char buf[4];
            report("ready");
            dos_read(in, buf, sizeof buf);
            report("the read came back");
        },
        SIGINT, true);
    EXPECT_EQ(r.report, "ready\n");
    EXPECT_TRUE(killed_by(r, SIGINT));
}

// The signals held by a thread: the SigBlk mask of /proc/self/task/<tid>/status.
uint64_t blocked_signals(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

// The threads that make queued copies (the copying thread and the gatherers
// that read ahead of it) keep interruptions away from themselves, so that
// they reach the main thread and end its blocked calls.
TEST(Break, TheCopyingThreadHoldsInterruptions) {
    ScopedEnv env;
    ASSERT_EQ(env.reload(), nullptr);
    TempTree tree;
    tree.write("in.txt", std::string(100000, 'x') + "\n");
    TextStream* in = ts_open(("C:" + tree.at("in.txt")).c_str(), "r");
    TextStream* out = ts_open(("C:" + tree.at("out.txt")).c_str(), "w");
    ASSERT_TRUE(in && out);
    ASSERT_EQ(ts_queue_copy(in, 0, 0, 4224, out), 0);
    const uint64_t breaks = 1u << (SIGINT - 1) | 1u << (SIGTERM - 1) | 1u << (SIGHUP - 1);
    std::string self = std::to_string(getpid());
    int others = 0;
    DIR* tasks = opendir("/proc/self/task");
    ASSERT_NE(tasks, nullptr);
    while (dirent* e = readdir(tasks)) {
        std::string tid = e->d_name;
        if (tid == "." || tid == "..") continue;
        uint64_t held = blocked_signals(tid) & breaks;
        if (tid == self) {
            EXPECT_EQ(held, 0u) << "the main thread holds them";
        } else {
            ++others;
            EXPECT_EQ(held, breaks) << "thread " << tid;
        }
    }
    closedir(tasks);
    EXPECT_GE(others, 1);
    EXPECT_EQ(ts_wait_copies(out), 0);
    EXPECT_EQ(ts_close(out), 0);
    EXPECT_EQ(ts_close(in), 0);
}

}  // namespace
