// Interruption, in child processes that set a break handler and then block
// or work: the handler runs on the main thread at a platform call (a blocked
// read ended by the interruption included), never inside the host's signal
// or control handling and never on another thread, is not entered again
// while it runs, and dos_break_exit ends the process as the interruption
// would have (Linux: killed by the signal; Windows: STATUS_CONTROL_C_EXIT).
// Windows lets a test send only Ctrl-C: the other kinds are Linux's here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/dos/dos.h"
#include "platform/host/faults.h"
#include "platform/host/host.h"
#include "platform/dos/startup.h"
#include "platform/streams/textstream.h"
#include "platform_fixture.h"
#include "support/test_child.h"

namespace {

using test_host::Interruption;

// The child's side: what it is doing, its main thread.
const char* doing = "starting";
std::thread::id child_main;
int handler_depth = 0, handler_deepest = 0;

void begin_child() {
    child_main = std::this_thread::get_id();
    plat_reload();
}

// An empty pipe whose write end the child keeps: a read of it never ends
// unless an interruption ends it.
int never_ready() {
    intptr_t p[2];
    test_host::make_pipe(p);
    return host_adopt(p[0]);
}

// Says what it was called with, where and on which thread, then ends the
// program as the interruption would have.
void ReportingHandler(int how) {
    test_host::report(
        "how " + std::to_string(how) + " while " + doing +
        (std::this_thread::get_id() == child_main ? " on the main thread" : " on another thread"));
    dos_break_exit(how);
}

// What a child did once the interruption came (or ten seconds passed).
struct ChildRun {
    int status = 0;
    std::string report;
};

// A build under a sanitizer (the sanitizer runs of CI say so).
bool sanitized() {
    const char* v = std::getenv("QUILVEX_SANITIZED");
    return v && *v && std::strcmp(v, "0") != 0;
}

// Starts the child body; once it says "ready" (and, when asked, is blocked
// in the host) the interruption goes to it, unless none is given. The child
// has ten seconds to end. With `answer`, the report that the child has
// handled the interruption: under a sanitizer, which hands signals to the
// program's handlers at points of its own, one has been seen lost
// altogether (the program's signal handler never ran, in about one run in
// fourteen with many at once; never in a plain build), so a child that has
// not answered within five seconds there is sent it once more.
ChildRun run_child(const char* body, const std::vector<std::string>& params, const Interruption* how,
                   bool wait_blocked, const char* answer = nullptr) {
    test_host::Process p = test_host::start_child(body, params);
    ChildRun run;
    if (how) {
        EXPECT_TRUE(p.report_holds("ready\n", 10)) << p.report();
        if (wait_blocked) p.wait_blocked();
        p.interrupt(*how);
        if (answer && sanitized() && !p.report_holds(answer, 5)) p.interrupt(*how);
    }
    if (!p.ended_within(10)) {
        p.kill();
        ADD_FAILURE() << "the child did not end; it reported:\n" << p.report();
    }
    run.status = p.wait();
    run.report = p.report();
    return run;
}

// The kinds of interruption, each with its DOS_BREAK_* kind (Linux: SIGINT,
// SIGTERM, SIGHUP); one the host does not let a test send is skipped with
// the reason.
struct Kind {
    Interruption how;
    int dos_kind;
    const char* name;
};
constexpr Kind KINDS[] = {
    {Interruption::CtrlC, DOS_BREAK_CTRL_C, "CtrlC"},
    {Interruption::Terminate, DOS_BREAK_TERMINATE, "Terminate"},
    {Interruption::Hangup, DOS_BREAK_HANGUP, "Hangup"},
};

TEST_CHILD(blocked_read) {
    begin_child();
    if (dos_set_break_handler(ReportingHandler) != 0) test_host::report("refused");
    int in = never_ready();
    char buf[16];
    test_host::report("ready");
    doing = "a blocked read";
    dos_read(in, buf, sizeof buf);
    test_host::report("the read came back");
}

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class EachInterruption : public ::testing::TestWithParam<Kind> {};

TEST_P(EachInterruption, EndsABlockedReadRunsTheHandlerAndEndsTheProcess) {
    const Kind& k = GetParam();
    std::string why;
    if (!test_host::can_send(k.how, &why)) GTEST_SKIP() << "not sent on this host: " << why;
    ChildRun r = run_child("blocked_read", {}, &k.how, true);
    EXPECT_EQ(r.report,
              "ready\nhow " + std::to_string(k.dos_kind) + " while a blocked read on the main thread\n");
    EXPECT_EQ(r.status, test_host::interrupted_status(k.how));
}

INSTANTIATE_TEST_SUITE_P(Break, EachInterruption, ::testing::ValuesIn(KINDS),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param.name);
                         });

TEST_CHILD(read_after_the_interruption) {
    begin_child();
    dos_set_break_handler(ReportingHandler);
    int in = never_ready();
    test_host::interrupt_self(Interruption::CtrlC);
    // Landed after the last check and before the read began: the read
    // must not wait for data that never comes.
    char buf[16];
    size_t got = 0;
    HostStatus st = host_read(in, buf, sizeof buf, &got);
    test_host::report(st == HOST_INTERRUPTED ? "the read ended at once" : "the read gave something");
    doing = "the next call";
    dos_check_break();
}

// An interruption that comes between the platform's look and a blocking
// read of a pipe ends that read at once, and the handler runs at the next call.
TEST(Break, AnInterruptionJustBeforeABlockingReadEndsIt) {
    ChildRun r = run_child("read_after_the_interruption", {}, nullptr, false);
    EXPECT_EQ(r.report, "the read ended at once\nhow 1 while the next call on the main thread\n");
    EXPECT_EQ(r.status, test_host::interrupted_status(Interruption::CtrlC));
}

TEST_CHILD(blocked_stream_read) {
    begin_child();
    dos_set_break_handler(ReportingHandler);
    TextStream* in = ts_attach(never_ready(), "r");
    char line[64];
    test_host::report("ready");
    doing = "a blocked stream read";
    ts_gets(line, sizeof line, in);
    test_host::report("the read came back");
}

// A pipe read by a stream, as the scan reads standard input.
TEST(Break, ABlockedStreamReadOfAPipeRunsTheHandler) {
    const Interruption how = Interruption::CtrlC;
    ChildRun r = run_child("blocked_stream_read", {}, &how, true);
    EXPECT_EQ(r.report, "ready\nhow 1 while a blocked stream read on the main thread\n");
    EXPECT_EQ(r.status, test_host::interrupted_status(how));
}

// The marker the handler of work_in_progress writes.
std::string marker;

TEST_CHILD(work_in_progress) {
    begin_child();
    marker = params[0];
    dos_set_break_handler([](int how) {
        int h = dos_create(marker.c_str());
        bool wrote = h >= 0 && dos_write(h, "tidied up", 9) == 9 && dos_close(h) == 0;
        test_host::report(std::string(wrote ? "wrote" : "could not write") + " while " + doing);
        dos_break_exit(how);
    });
    test_host::report("ready");
    doing = "dos calls";
    for (;;) dos_exists("C:\\");
}

// A program at work, not blocked: the handler runs at its next platform call,
// outside any signal handler, so it can do file work of its own.
TEST(Break, WorkInProgressRunsTheHandlerAtTheNextCall) {
    TempTree tree;
    // SIGTERM where the host sends it, else Ctrl-C.
    std::string why;
    const Interruption how =
        test_host::can_send(Interruption::Terminate, &why) ? Interruption::Terminate : Interruption::CtrlC;
    ChildRun r = run_child("work_in_progress", {test_host::dos_path(tree.at("tidied.txt"))}, &how, false);
    EXPECT_EQ(r.report, "ready\nwrote while dos calls\n");
    EXPECT_EQ(tree.read("tidied.txt"), "tidied up");
    EXPECT_EQ(r.status, test_host::interrupted_status(how));
}

// The second interruption: SIGTERM where the host can send it, else Ctrl-C.
Interruption second_kind() {
    std::string why;
    return test_host::can_send(Interruption::Terminate, &why) ? Interruption::Terminate : Interruption::CtrlC;
}

TEST_CHILD(held_while_handling) {
    begin_child();
    dos_set_break_handler([](int how) {
        handler_deepest = std::max(handler_deepest, ++handler_depth);
        test_host::report("handler " + std::to_string(how));
        static bool first = true;
        if (first) {
            first = false;
            test_host::interrupt_self(second_kind());
            // Calls that would run it again, until the second has arrived.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            for (int i = 0;
                 i < 100 || (plat_break_pending() == 0 && std::chrono::steady_clock::now() < deadline); ++i)
                dos_exists("C:\\");
            test_host::report("deepest " + std::to_string(handler_deepest));
            --handler_depth;
            return;  // and the program goes on
        }
        dos_break_exit(how);
    });
    test_host::report("ready");
    for (;;) dos_exists("C:\\");
}

// While the handler runs, a second interruption waits; the handler runs
// again for it afterwards, and ends the program as that one would.
TEST(Break, InterruptionsWhileTheHandlerRunsAreHeld) {
    const Interruption how = Interruption::CtrlC;
    ChildRun r = run_child("held_while_handling", {}, &how, false);
    int second = second_kind() == Interruption::Terminate ? DOS_BREAK_TERMINATE : DOS_BREAK_CTRL_C;
    EXPECT_EQ(r.report, "ready\nhandler 1\ndeepest 1\nhandler " + std::to_string(second) + "\n");
    EXPECT_EQ(r.status, test_host::interrupted_status(second_kind()));
}

TEST_CHILD(other_threads) {
    begin_child();
    dos_set_break_handler(ReportingHandler);
    intptr_t wake[2];
    test_host::make_pipe(wake);
    int wake_read = host_adopt(wake[0]);
    std::thread worker([&wake] {
        test_host::interrupt_self(
            Interruption::CtrlC);  // Linux: to the process, taken by this thread or main
        for (int i = 0; i < 2000; ++i) dos_exists("C:\\");
        if (!test_host::write_native(wake[1], "x")) std::abort();
        for (;;) dos_exists("C:\\");
    });
    worker.detach();
    char c;
    doing = "the main thread's read";
    dos_read(wake_read, &c, 1);  // until the worker is done
    doing = "the main thread's next call";
    dos_exists("C:\\");
    test_host::report("not run");
}

// An interruption that reaches another thread waits for the main thread's
// next call, however many calls the other thread makes. (On Windows the
// wake-up ends the main thread's blocked read at once: the handler runs
// there, in that read.)
TEST(Break, OtherThreadsNeverRunTheHandler) {
    ChildRun r = run_child("other_threads", {}, nullptr, false);
    // The main thread meets it in its read (when it had not yet blocked there,
    // and always on Windows) or at its next call; never on the worker.
    const std::string in_read = "how 1 while the main thread's read on the main thread\n";
    const std::string at_next = "how 1 while the main thread's next call on the main thread\n";
    if (test_host::on_windows()) {
        EXPECT_EQ(r.report, in_read);
    } else {
        EXPECT_TRUE(r.report == in_read || r.report == at_next) << r.report;
    }
    EXPECT_EQ(r.status, test_host::interrupted_status(Interruption::CtrlC));
}

TEST_CHILD(counts_file_on_break) {
    begin_child();
    test_host::set_env("QUILVEX_TEST_CALLS", params[0]);
    plat_fault_clear();
    if (faults_startup() != nullptr) std::exit(94);
    dos_set_break_handler(ReportingHandler);
    int in = never_ready();
    char buf[4];
    test_host::report("ready");
    doing = "a blocked read";
    dos_read(in, buf, sizeof buf);
}

// The counts file is written on this way out too.
TEST(Break, BreakExitWritesTheCountsFile) {
    TempTree tree;
    std::string why;
    const Interruption how =
        test_host::can_send(Interruption::Hangup, &why) ? Interruption::Hangup : Interruption::CtrlC;
    ChildRun r = run_child("counts_file_on_break", {tree.at("calls.txt")}, &how, true);
    EXPECT_EQ(r.status, test_host::interrupted_status(how));
    EXPECT_EQ(tree.read("calls.txt"),
              "open 0\ncreate 0\nread 1\nwrite 0\nseek 0\nclose 0\ndelete 0\nrename 0\ncommit 0\nlock 0\n"
              "truncate 0\nthread 0\ncalls 1\n");
}

TEST_CHILD(no_handler) {
    begin_child();
    dos_set_break_handler(ReportingHandler);
    dos_set_break_handler(nullptr);
    int in = never_ready();
    char buf[4];
    test_host::report("ready");
    dos_read(in, buf, sizeof buf);
    test_host::report("the read came back");
}

TEST(Break, WithoutAHandlerAnInterruptionHasItsDefaultAction) {
    const Interruption how = Interruption::CtrlC;
    ChildRun r = run_child("no_handler", {}, &how, true);
    EXPECT_EQ(r.report, "ready\n");
    EXPECT_EQ(r.status, test_host::interrupted_status(how));
}

bool handled = false;  // copies_under_interruption's handler has run

TEST_CHILD(copies_under_interruption) {
    begin_child();
    dos_set_break_handler([](int how) {
        test_host::report(
            std::string("handler ") + std::to_string(how) +
            (std::this_thread::get_id() == child_main ? " on the main thread" : " on another thread"));
        handled = true;  // and the program goes on
    });
    TextStream* in = ts_open(params[0].c_str(), "r");
    TextStream* out = ts_open(params[1].c_str(), "w");
    if (!in || !out) std::exit(95);
    for (int k = 0; k < 40; ++k)
        if (ts_queue_copy(in, 0, 0, 4224, out) != 0) std::exit(96);
    test_host::report("ready");
    int waited = ts_wait_copies(out);
    int closed = ts_close(out);
    test_host::report(std::string("copies ") + (waited == 0 && closed == 0 ? "made" : "failed"));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!handled && std::chrono::steady_clock::now() < deadline) dos_exists("C:\\");
    std::exit(0);
}

// An interruption while copies are queued: the copying thread's reads and
// writes are never cut short by it (the copies are whole), and the handler
// runs on the main thread, at a call of its own.
TEST(Break, QueuedCopiesAreNotCutShortByAnInterruption) {
    ScopedEnv env;
    ASSERT_EQ(env.reload(), nullptr);
    TempTree tree;
    std::string line(99, 'x');
    std::string text;
    while (text.size() < 4 * 1024 * 1024) text += line + "\r\n";
    tree.write("in.txt", text);
    const Interruption how = Interruption::CtrlC;
    ChildRun r = run_child("copies_under_interruption",
                           {test_host::dos_path(tree.at("in.txt")), test_host::dos_path(tree.at("out.txt"))},
                           &how, false, "handler 1 on the main thread\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report.rfind("ready\n", 0), 0u) << r.report;
    EXPECT_NE(r.report.find("copies made\n"), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("handler 1 on the main thread\n"), std::string::npos) << r.report;
    std::string out = tree.read("out.txt");
    std::string expect;
    for (int k = 0; k < 40; ++k) expect += text;
    EXPECT_TRUE(out == expect) << out.size() << " bytes, " << expect.size() << " expected";
}

// The threads that make queued copies (the copying thread and the gatherers
// that read ahead of it) keep interruptions away from themselves, so that
// they reach the main thread and end its blocked calls. (Linux's signal
// masks; Windows sends interruptions to a thread of its own and wakes the
// main thread alone, so no thread has anything to hold.)
TEST(Break, TheCopyingThreadHoldsInterruptions) {
    if (test_host::on_windows())
        GTEST_SKIP() << "no signal masks on Windows: its wake-up goes to the main thread alone";
    ScopedEnv env;
    ASSERT_EQ(env.reload(), nullptr);
    TempTree tree;
    tree.write("in.txt", std::string(100000, 'x') + "\n");
    TextStream* in = ts_open(test_host::dos_path(tree.at("in.txt")).c_str(), "r");
    TextStream* out = ts_open(test_host::dos_path(tree.at("out.txt")).c_str(), "w");
    ASSERT_TRUE(in && out);
    ASSERT_EQ(ts_queue_copy(in, 0, 0, 4224, out), 0);
    int others = 0;
    for (const std::string& tid : test_host::thread_ids()) {
        int held = test_host::interruptions_held(tid);
        if (tid == test_host::main_thread_id()) {
            EXPECT_EQ(held, 0) << "the main thread holds them";
        } else {
            ++others;
            EXPECT_EQ(held, 3) << "thread " << tid;
        }
    }
    EXPECT_GE(others, 1);
    EXPECT_EQ(ts_wait_copies(out), 0);
    EXPECT_EQ(ts_close(out), 0);
    EXPECT_EQ(ts_close(in), 0);
}

}  // namespace
