// Nothing lost: interruptions, kills and reruns, and two runs at once. Each
// case runs the real binary on a log of some tens of MB and stops it, or
// starts a second run, at moments spread over a whole run; afterwards the
// log is the former log or its sorted form, or a copy that the console names
// holds the former log, and nothing is left that no message names.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "e2e/driver_expect.h"

namespace {

const char* const IN_USE = "入力ﾌｧｲﾙは他で使用中です(%s)";
const char* const WORK_LEFT = "前回の作業ﾌｧｲﾙが残っています(%s)";
const char* const INTERRUPTED = "×中断しました\n";

bool sanitized() {
    const char* v = std::getenv("QUILVEX_SANITIZED");
    return v && std::string(v) == "1";
}

// A shuffled log of count messages of about 1 KB each, in CP932 with CR LF.
std::string shuffled_log(int count) {
    std::vector<int> numbers(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) numbers[static_cast<size_t>(i)] = i;
    std::mt19937 rng(20261220);
    std::shuffle(numbers.begin(), numbers.end(), rng);
    std::string body;
    for (int k = 0; k < 15; ++k) body += "本文の行です。 line of the body, padded to about sixty bytes\r\n";
    body = cp932(body);
    std::string log = cp932("- 会議室 MES(1)\r\n");
    char header[64];
    for (int n : numbers) {
        std::snprintf(header, sizeof header, "%05d/%05d ABC12345 title\r\n", n, count);
        log += header;
        log += body;
    }
    return log;
}

using test_host::Interruption;

// A run of the binary that goes on while the test waits, interrupts, kills
// or starts another; its standard output goes to a file of the test directory.
class Spawned {
public:
    Spawned(const std::vector<std::string>& args, const std::string& cwd, const std::string& out_file,
            const std::map<std::string, std::string>& env = {}, bool interruptible = false)
        : process_(start_quilvex(args, cwd, out_file, env, interruptible)) {}
    void interrupt(Interruption how) { process_.interrupt(how); }
    void kill() { process_.kill(); }
    // Waits, up to a limit, until the run has made file (or has ended).
    void wait_for_file(const std::string& file) {
        for (int i = 0; i < 20000; ++i) {
            if (test_host::kind_of(file) != test_host::Kind::None) return;
            if (process_.ended_within(0.0005)) return;
        }
    }
    // The status, as RunResult's.
    int wait() { return process_.wait(); }

private:
    test_host::Process process_;
};

struct Fixture {
    std::string log;
    std::string sorted;
    double seconds;  // one whole in-place run
};

// The log, its sorted form (through the new-file mode), and the time of an
// in-place run, so that the moments below spread over a whole run.
const Fixture& fixture() {
    static Fixture f = [] {
        Fixture x;
        x.log = shuffled_log(sanitized() ? 8000 : 30000);
        TempDir dir;
        dir.write("LOG.TXT", x.log);
        RunResult r = run_quilvex({"-S", "LOG.TXT", "SORTED.TXT"}, dir.path());
        if (r.status != 0) std::abort();
        x.sorted = dir.read("SORTED.TXT");
        auto t0 = std::chrono::steady_clock::now();
        r = run_quilvex({"-S", "LOG.TXT"}, dir.path());
        x.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (r.status != 0) std::abort();
        return x;
    }();
    return f;
}

void sleep_for(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// What a directory may hold after a run on LOG.TXT that ended any way: the
// log, the console file, and a backup that is the former log.
void expect_nothing_else(const TempDir& dir, const std::set<std::string>& allowed) {
    for (const std::string& name : dir.list()) EXPECT_TRUE(allowed.count(name)) << "left behind: " << name;
}

const std::vector<double> MOMENTS = {0.02, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.3};

// One kind of interruption per test: SIGINT (Ctrl-C), SIGTERM and SIGHUP
// on Linux; a test on Windows can send only Ctrl-C.
struct InterruptionKind {
    Interruption how;
    const char* name;
};

void PrintTo(const InterruptionKind& k, std::ostream* os) { *os << k.name; }

class InterruptedRuns : public ::testing::TestWithParam<InterruptionKind> {};

TEST_P(InterruptedRuns, LeaveTheLogOrItsSortedForm) {
    const Interruption how = GetParam().how;
    std::string why;
    if (!test_host::can_send(how, &why)) GTEST_SKIP() << why;
    const Fixture& f = fixture();
    struct Case {
        const char* mode;
        Interruption how;
        std::map<std::string, std::string> env;
    };
    const std::map<std::string, std::string> disk_only = {{"QUILVEX_EMS", "0"}, {"QUILVEX_XMS", "0"}};
    const Case all[] = {
        {"-W", Interruption::CtrlC, {}},         {"-W", Interruption::Terminate, {}},
        {"-B", Interruption::CtrlC, {}},         {"-B", Interruption::Terminate, {}},
        {"-W", Interruption::Hangup, disk_only}, {"-B", Interruption::Terminate, disk_only},
        {"-W", Interruption::CtrlC, disk_only},
    };
    for (const Case& c : all) {
        if (c.how != how) continue;
        for (double moment : MOMENTS) {
            SCOPED_TRACE(std::string(c.mode) + " " + GetParam().name + " at " + std::to_string(moment) +
                         (c.env.empty() ? "" : ", disk store only"));
            TempDir dir;
            dir.write("LOG.TXT", f.log);
            Spawned run({"-S", c.mode, "LOG.TXT"}, dir.path(), dir.at("console"), c.env, true);
            // The moments count from the copy's start (under the name that
            // says it is incomplete): by then the run answers an
            // interruption itself, however slowly this machine started it.
            run.wait_for_file(dir.at("~QUILVEX.PRT"));
            sleep_for(moment * f.seconds);
            run.interrupt(c.how);
            int status = run.wait();
            std::string log = dir.read("LOG.TXT");
            std::string console = dir.read("console");
            if (status == 0) {
                EXPECT_EQ(log, f.sorted);
            } else {
                EXPECT_EQ(status, test_host::interrupted_status(c.how));
                EXPECT_TRUE(log == f.log || log == f.sorted)
                    << "the log is neither the former nor the sorted one";
                // It says so before it ends.
                EXPECT_EQ(console, cp932_console(INTERRUPTED));
            }
            if (dir.exists("LOG.BAK")) {
                EXPECT_EQ(dir.read("LOG.BAK"), f.log);
            }
            expect_nothing_else(dir, {"LOG.TXT", "LOG.BAK", "console"});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(NothingLost, InterruptedRuns,
                         ::testing::Values(InterruptionKind{Interruption::CtrlC, "CtrlC"},
                                           InterruptionKind{Interruption::Terminate, "Terminate"},
                                           InterruptionKind{Interruption::Hangup, "Hangup"}),
                         [](const ::testing::TestParamInfo<InterruptionKind>& info) {
                             return info.param.name;
                         });

// A run that fails while its sorted log goes over the input (here: the
// input cannot be cut to its length) puts the former log back; an
// interruption that comes meanwhile waits until that is done. Whatever the
// moment: the log is the former log, nothing is left that the console does
// not name, and the run says that it was interrupted, when it was.
TEST(NothingLost, AnInterruptionWhileAFailedRunIsUndoneWaits) {
    const Fixture& f = fixture();
    const std::map<std::string, std::string> fail = {{"QUILVEX_TEST_FAIL", "truncate:1"}};
    double seconds = 0;
    {
        TempDir dir;
        dir.write("LOG.TXT", f.log);
        auto t0 = std::chrono::steady_clock::now();
        RunResult r = run_quilvex({"-S", "LOG.TXT"}, dir.path(), fail);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_EQ(r.status, 1);
        ASSERT_EQ(dir.read("LOG.TXT"), f.log);
    }
    for (const char* mode : {"-W", "-B"}) {
        for (double moment : {0.5, 0.6, 0.7, 0.75, 0.8, 0.85, 0.9, 0.93, 0.96, 0.99}) {
            SCOPED_TRACE(std::string(mode) + " interrupted at " + std::to_string(moment));
            TempDir dir;
            dir.write("LOG.TXT", f.log);
            Spawned run({"-S", mode, "LOG.TXT"}, dir.path(), dir.at("console"), fail, true);
            sleep_for(moment * seconds);
            run.interrupt(Interruption::CtrlC);
            int status = run.wait();
            std::string console = dir.read("console");
            EXPECT_EQ(dir.read("LOG.TXT"), f.log);
            if (status == test_host::interrupted_status(Interruption::CtrlC)) {
                EXPECT_NE(console.find(cp932_console(INTERRUPTED)), std::string::npos) << console;
            } else {
                EXPECT_EQ(status, 1);
            }
            if (dir.exists("LOG.BAK")) {
                EXPECT_EQ(dir.read("LOG.BAK"), f.log);
            }
            // Interrupted before the failure, the undo's own cut of the
            // input is the one that fails: the copy then stays, named.
            if (dir.exists("~QUILVEX.$$$")) {
                EXPECT_EQ(dir.read("~QUILVEX.$$$"), f.log);
                EXPECT_NE(console.find(dos_path(dir.at("~QUILVEX.$$$"))), std::string::npos) << console;
            }
            expect_nothing_else(dir, {"LOG.TXT", "LOG.BAK", "~QUILVEX.$$$", "console"});
        }
    }
}

// A killed run cannot tidy up. What it leaves: the log, its sorted form, or
// (killed while the sorted log went over it) a work file that holds the whole
// former log; killed while it made its copy, that copy under the name that
// says it is incomplete. A rerun of the same command then refuses and names
// a work file left, or removes an incomplete copy (its log was never
// written) and sorts the log.
TEST(NothingLost, RerunAfterAKillLosesNothing) {
    const Fixture& f = fixture();
    const std::map<std::string, std::string> disk_only = {{"QUILVEX_EMS", "0"}, {"QUILVEX_XMS", "0"}};
    for (const char* mode : {"-W", "-B"}) {
        for (double moment : MOMENTS) {
            SCOPED_TRACE(std::string(mode) + " killed at " + std::to_string(moment));
            TempDir dir;
            dir.write("LOG.TXT", f.log);
            Spawned run({"-S", mode, "LOG.TXT"}, dir.path(), dir.at("console"), disk_only);
            sleep_for(moment * f.seconds);
            run.kill();
            int status = run.wait();
            EXPECT_TRUE(status == 0 || status == test_host::killed_status());
            // The swap file lives only through its handle (on Windows the
            // system removes its name with the killed process's handles).
            expect_nothing_else(dir, {"LOG.TXT", "LOG.BAK", "~QUILVEX.$$$", "~QUILVEX.PRT", "console"});
            std::string log = dir.read("LOG.TXT");
            bool copy_left = dir.exists("~QUILVEX.$$$");
            if (log != f.log && log != f.sorted) {
                ASSERT_TRUE(copy_left) << "the log is cut short and no copy holds it";
                EXPECT_EQ(dir.read("~QUILVEX.$$$"), f.log);
            }
            if (dir.exists("LOG.BAK")) {
                EXPECT_EQ(dir.read("LOG.BAK"), f.log);
            }
            auto before = snapshot(dir.path());
            RunResult again = run_quilvex({"-S", mode, "LOG.TXT"}, dir.path());
            if (copy_left) {
                EXPECT_EQ(again.status, 1);
                EXPECT_EQ(again.out,
                          usage_console(message(WORK_LEFT, dos_path(dir.path()) + "\\~QUILVEX.$$$")));
                EXPECT_EQ(snapshot(dir.path()), before);
            } else {
                EXPECT_EQ(again.status, 0);
                EXPECT_EQ(dir.read("LOG.TXT"), f.sorted);
                expect_nothing_else(dir, {"LOG.TXT", "LOG.BAK", "console"});
            }
        }
    }
}

// Two runs at once on one log (by the same name, another spelling or a hard
// link): the later one finds the log locked, refuses and says why, and the
// log ends as the former log or its sorted form.
TEST(NothingLost, TwoRunsAtOnceNeverShareAFile) {
    const Fixture& f = fixture();
    struct Case {
        const char* what;
        std::vector<std::string> first;
        std::vector<std::string> second;
        const char* second_log;  // the log the second run works on
    };
    const Case cases[] = {
        {"one log, work files", {"-S", "LOG.TXT"}, {"-S", "LOG.TXT"}, "LOG.TXT"},
        {"one log, backups", {"-S", "-B", "LOG.TXT"}, {"-S", "-B", ".\\LOG.TXT"}, "LOG.TXT"},
        {"one log through a hard link, work file and backup",
         {"-S", "LOG.TXT"},
         {"-S", "-Bold", "LINK.TXT"},
         "LINK.TXT"},
        {"one log, a new output beside an in-place run",
         {"-S", "LOG.TXT"},
         {"-S", "LOG.TXT", "OUT.TXT"},
         "LOG.TXT"},
    };
    for (const Case& c : cases) {
        for (double moment : {0.0, 0.1, 0.3, 0.5, 0.7, 0.9}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(moment));
            TempDir dir;
            dir.write("LOG.TXT", f.log);
            dir.write("OTHER.TXT", f.log);
            dir.mkdir("old");
            test_host::hard_link(dir.at("LOG.TXT"), dir.at("LINK.TXT"));
            Spawned first(c.first, dir.path(), dir.at("console1"));
            sleep_for(moment * f.seconds);
            Spawned second(c.second, dir.path(), dir.at("console2"));
            // Started close together, either may be the one that refuses.
            const std::string reasons[] = {
                message(IN_USE, dos_path(dir.path()) + "\\LOG.TXT"),
                message(IN_USE, dos_path(dir.path()) + "\\" + c.second_log),
                message(WORK_LEFT, dos_path(dir.path()) + "\\~QUILVEX.$$$"),
                message(WORK_LEFT, dos_path(dir.path()) + "\\old\\~QUILVEX.$$$"),
            };
            int done = 0;
            for (auto [run, console] :
                 {std::pair<Spawned*, const char*>{&first, "console1"}, {&second, "console2"}}) {
                int status = run->wait();
                std::string said = dir.read(console);
                if (status == 0) {
                    ++done;
                    continue;
                }
                EXPECT_EQ(status, 1) << console;
                bool why = false;
                for (const std::string& r : reasons) why = why || said.find(r) != std::string::npos;
                EXPECT_TRUE(why) << console << ": the refusing run does not say why";
            }
            EXPECT_GE(done, 1);
            std::string log = dir.read("LOG.TXT");
            EXPECT_TRUE(log == f.log || log == f.sorted);
            EXPECT_EQ(dir.read("LINK.TXT"), log);  // written through its own handle: still one file
            std::string other = dir.read("OTHER.TXT");
            EXPECT_TRUE(other == f.log || other == f.sorted);
            if (dir.exists("OUT.TXT")) {
                EXPECT_EQ(dir.read("OUT.TXT"), f.sorted);
            }
            expect_nothing_else(dir, {"LOG.TXT", "OTHER.TXT", "LINK.TXT", "LOG.BAK", "OUT.TXT", "old",
                                      "console1", "console2"});
        }
    }
}

// Two in-place runs on two logs of one directory, started at moments spread
// over a run, in either mode (and one of each): each holds its copy while it
// lives, so the later one takes another name for its own and both complete.
TEST(NothingLost, TwoRunsOnTwoLogsOfOneDirectoryBothComplete) {
    const Fixture& f = fixture();
    const std::vector<std::string> modes[][2] = {
        {{"-S", "A.LOG"}, {"-S", "B.LOG"}},
        {{"-S", "-B", "A.LOG"}, {"-S", "-B", "B.LOG"}},
        {{"-S", "-B", "A.LOG"}, {"-S", "B.LOG"}},
    };
    for (const auto& pair : modes) {
        for (double moment : {0.0, 0.05, 0.2, 0.4, 0.6, 0.8, 0.95}) {
            SCOPED_TRACE(pair[0][1] + " and " + pair[1][1] + " at " + std::to_string(moment));
            TempDir dir;
            dir.write("A.LOG", f.log);
            dir.write("B.LOG", f.log);
            Spawned first(pair[0], dir.path(), dir.at("console1"));
            sleep_for(moment * f.seconds);
            Spawned second(pair[1], dir.path(), dir.at("console2"));
            EXPECT_EQ(first.wait(), 0) << dir.read("console1");
            EXPECT_EQ(second.wait(), 0) << dir.read("console2");
            EXPECT_EQ(dir.read("A.LOG"), f.sorted);
            EXPECT_EQ(dir.read("B.LOG"), f.sorted);
            if (dir.exists("A.BAK")) {
                EXPECT_EQ(dir.read("A.BAK"), f.log);
            }
            if (dir.exists("B.BAK")) {
                EXPECT_EQ(dir.read("B.BAK"), f.log);
            }
            expect_nothing_else(dir, {"A.LOG", "B.LOG", "A.BAK", "B.BAK", "console1", "console2"});
        }
    }
}

// A work file that no run holds is a leftover: a run refuses it, naming it,
// also while another run holds a copy of its own beside it.
TEST(NothingLost, ALeftoverWorkFileStillRefuses) {
    TempDir dir;
    const std::string log = shuffled_log(50);
    dir.write("LOG.TXT", log);
    dir.write("~QUILVEX.$$$", log);
    auto before = snapshot(dir.path());
    RunResult r = run_quilvex({"-S", "LOG.TXT"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage_console(message(WORK_LEFT, dos_path(dir.path()) + "\\~QUILVEX.$$$")));
    EXPECT_EQ(snapshot(dir.path()), before);
}

// Logs sorted one after another in place, as a shell loop does
// (for f in *.LOG; do quilvex "$f"; done), where some hold text after a
// Ctrl-Z: each of those keeps its copy under its own name (A.$$$), which
// stands in no later run's way, and every log is sorted.
TEST(NothingLost, ABatchWithTextAfterACtrlZSortsEveryLog) {
    const std::string log = shuffled_log(40);
    std::string sorted;
    {
        TempDir dir;
        dir.write("L.TXT", log);
        ASSERT_EQ(run_quilvex({"-S", "L.TXT", "S.TXT"}, dir.path()).status, 0);
        sorted = dir.read("S.TXT");
    }
    const std::string tail = "\x1a" + std::string("text after the end\r\n");
    TempDir dir;
    dir.write("A.LOG", log + tail);
    dir.write("B.LOG", log);
    dir.write("C.LOG", log + tail);
    dir.write("D.LOG", log);
    for (const char* name : {"A.LOG", "B.LOG", "C.LOG", "D.LOG"}) {
        SCOPED_TRACE(name);
        RunResult r = run_quilvex({"-S", name}, dir.path());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(dir.read(name), sorted);
        std::string stem = std::string(name).substr(0, 1);
        bool kept = stem == "A" || stem == "C";
        EXPECT_EQ(dir.exists(stem + ".$$$"), kept);
        if (kept) {
            EXPECT_EQ(dir.read(stem + ".$$$"), log + tail);
            EXPECT_NE(r.out.find(cp932("元のﾛｸﾞは") + dos_path(dir.path()) + "\\" + stem + ".$$$" +
                                 cp932("に残っています")),
                      std::string::npos)
                << r.out;
        }
    }
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.$$$", "A.LOG", "B.LOG", "C.$$$", "C.LOG", "D.LOG"}));
    // Its own name taken (the copy of the run before): the copy stays the
    // work file, named, and is from then on a leftover that refuses.
    dir.write("A.LOG", log + tail);
    RunResult again = run_quilvex({"-S", "A.LOG"}, dir.path());
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find(dos_path(dir.path()) + "\\~QUILVEX.$$$"), std::string::npos) << again.out;
    EXPECT_EQ(dir.read("~QUILVEX.$$$"), log + tail);
    EXPECT_EQ(run_quilvex({"-S", "B.LOG"}, dir.path()).status, 1);
}

}  // namespace
