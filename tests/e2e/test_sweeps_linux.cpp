// Sweeps over the host calls of a run: in every mode and with the default
// stores and the disk store alone, each host call of a small run that swaps
// (and a stride of those of a larger one) is made to fail, meets an
// interruption, or meets a power loss in each of the states the crash layer
// makes, and the same command is run again on what is left. After each:
// the log is the former log or its sorted form, or a complete copy of it is
// left under a name the console printed; status 0 only with the sorted
// output; nothing left that no message names; the run again ends with the
// sorted output, or with a message that names what is left.
// A fault that ends a run is followed by interruptions at the calls after
// it, while the run undoes what it did. QUILVEX_SWEEP=full takes every call
// of the small run and a finer stride of the larger one; by default a
// stride of both (coarser under the sanitizers). Linux: the crash layer
// makes its states there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "e2e/driver_expect.h"
#include "e2e/sweep_cases.h"

namespace {

using namespace sweep_cases;

const char* const KINDS[] = {"open",   "create", "read",   "write", "seek",    "close",
                             "delete", "rename", "commit", "lock",  "truncate"};

// Under the sanitizers a run is some times slower: a coarser stride there.
long reduced(long stride) {
    const char* v = std::getenv("QUILVEX_SANITIZED");
    return v && std::string(v) == "1" ? stride * 3 : stride;
}

enum What { FAULT, FAULT_ONWARD, BREAK, CRASH_DROPPED, CRASH_KEPT, CRASH_NAMES, FAULT_THEN_BREAK, WHATS };
const char* const WHAT_NAMES[WHATS] = {"fault",         "fault onward", "interruption",
                                       "crash (dropped)", "crash (kept)", "crash (names)",
                                       "fault"};

struct Case {
    What what;
    std::string kind;  // of a fault
    long n;            // the call (of a fault: the kind's call)
    long then = 0;     // FAULT_THEN_BREAK: the call the interruption comes at, after the fault
};

std::string describe(const Case& c) {
    std::string s = WHAT_NAMES[c.what];
    if (!c.kind.empty()) s += " of " + c.kind;
    s += " at call " + std::to_string(c.n);
    if (c.what == FAULT_THEN_BREAK) s += ", then an interruption at host call " + std::to_string(c.then);
    return s;
}

// The checks of what a run left; each problem is a line of *out.
class Checker {
public:
    Checker(const Sweep& s, const TempDir& dir) : s_(s), dir_(dir) {}
    const std::string& problems() const { return problems_; }
    void problem(const std::string& what) { problems_ += what + "\n"; }

    bool named(const std::string& rel, const std::string& console) const {
        return console.find(dos_path(dir_.at(rel))) != std::string::npos;
    }
    bool expected(const std::string& rel) const {
        return rel == "LOG.TXT" || rel == s_.mode->output || (s_.mode->backup && rel == s_.mode->backup);
    }

    // The former log is in place, or sorted, or a complete copy of it is
    // left (named by console, when given).
    void log_kept(const std::string* console) {
        if (!s_.mode->piped && dir_.exists("LOG.TXT")) {
            std::string in = dir_.read("LOG.TXT");
            if (in == s_.log || in == s_.sorted) return;
        } else if (s_.mode->piped) {
            return;
        }
        for (const std::string& rel : files_of(dir_)) {
            if (rel == "LOG.TXT" || dir_.read(rel) != s_.log) continue;
            if (!console || named(rel, *console)) return;
        }
        problem("the log is neither the former nor the sorted one, and no complete copy is named");
    }

    // Every file that is not where the run's files belong is named, and
    // holds the log (or its sorted form) whole: a name the console gives
    // for the log's copy must be one the user can take back.
    void all_named(const std::string& console, const char* when) {
        for (const std::string& rel : files_of(dir_)) {
            if (expected(rel)) continue;
            if (!named(rel, console)) problem(std::string(when) + ": " + rel + " is left and not named");
            std::string data = dir_.read(rel);
            if (data != s_.log && data != s_.sorted)
                problem(std::string(when) + ": " + rel + " is left with " + std::to_string(data.size()) +
                        " bytes, neither the log nor its sorted form");
        }
    }

    // A new file left by a run that failed is the sorted log, or named.
    void output_named(const std::string& console) {
        const std::string out = s_.mode->output;
        if (out == "LOG.TXT" || !dir_.exists(out) || dir_.read(out) == s_.sorted) return;
        if (!named(out, console)) problem("a partial " + out + " is left and not named");
    }

    // A run that ended with status 0 made the sorted log (and kept the
    // former one as its backup).
    void complete(const char* when) {
        if (!dir_.exists(s_.mode->output) || dir_.read(s_.mode->output) != s_.sorted)
            problem(std::string(when) + ": status 0 without the sorted output");
        if (!s_.mode->piped && std::string(s_.mode->output) != "LOG.TXT" && dir_.read("LOG.TXT") != s_.log)
            problem(std::string(when) + ": the input of a new file changed");
    }

private:
    const Sweep& s_;
    const TempDir& dir_;
    std::string problems_;
};

// One case: the run with its fault, interruption or crash, then the same
// command again when it did not end with the sorted log. The problems, or
// nothing.
// A fault's run tells where its fault came and how many calls it made, for
// the interruptions that follow it (*after: the calls that reached the host
// after the fault, the first of them the call numbered *failed there).
struct AfterFault {
    long failed = 0;
    long calls = 0;
};

std::string run_case(const Sweep& s, const Case& c, AfterFault* after = nullptr) {
    TempDir dir("quilvex-sweep-");
    if (!s.mode->piped) dir.write("LOG.TXT", s.log);
    if (s.mode->backup && std::string(s.mode->backup).find('/') != std::string::npos) dir.mkdir("BAK");
    std::map<std::string, std::string> env;
    const std::string n = std::to_string(c.n);
    switch (c.what) {
    case FAULT: env["QUILVEX_TEST_FAIL"] = c.kind + ":" + n; break;
    case FAULT_ONWARD: env["QUILVEX_TEST_FAIL"] = c.kind + ":" + n + "+"; break;
    case BREAK: env["QUILVEX_TEST_BREAK"] = n; break;
    case FAULT_THEN_BREAK:
        env["QUILVEX_TEST_FAIL"] = c.kind + ":" + n;
        env["QUILVEX_TEST_BREAK"] = std::to_string(c.then);
        break;
    case CRASH_DROPPED: env["QUILVEX_TEST_CRASH"] = n + ":dropped"; break;
    case CRASH_KEPT: env["QUILVEX_TEST_CRASH"] = n + ":kept"; break;
    default: env["QUILVEX_TEST_CRASH"] = n + ":names"; break;
    }
    if (after) env["QUILVEX_TEST_CALLS"] = dir.at("calls");
    RunResult r = run_mode(s, dir, env);
    if (after && dir.exists("calls")) {
        auto counts = read_counts(dir.read("calls"));
        after->failed = counts["failed"];
        after->calls = counts["calls"] - 1;  // the failed call never reached the host
        std::filesystem::remove(dir.at("calls"));
    }
    Checker check(s, dir);
    const std::string console = r.out + r.err;
    bool crashed = r.status == CRASH_STATUS;
    bool crash_case = c.what == CRASH_DROPPED || c.what == CRASH_KEPT || c.what == CRASH_NAMES;
    if (crash_case && !crashed && r.status != 0)
        check.problem("the crash did not come: status " + std::to_string(r.status));
    if (r.status == 0) {
        check.complete("the run");
        if (s.mode->backup && dir.read(s.mode->backup) != s.log) check.problem("status 0 without the backup");
        return check.problems();
    }
    if (crashed) {
        check.log_kept(nullptr);  // a crash names nothing; the run again must
    } else {
        check.log_kept(&console);
        check.all_named(console, "the run");
        check.output_named(console);
        if (s.mode->backup && dir.exists(s.mode->backup) && dir.read(s.mode->backup) != s.log)
            check.problem("a backup left that is not the former log");
    }
    // The same command again, on what is left.
    auto before = snapshot(dir.path());
    RunResult again = run_mode(s, dir, {});
    const std::string again_console = again.out + again.err;
    if (again.status == 0) {
        check.complete("the run again");
    } else {
        bool left = false;
        for (const std::string& rel : files_of(dir))
            if (!check.expected(rel)) left = true;
        if (!left) check.problem("the run again failed (status " + std::to_string(again.status) +
                                 ") with nothing left to name: " + again_console);
        check.all_named(again_console, "the run again");
        check.log_kept(&again_console);
        if (snapshot(dir.path()) != before) check.problem("the run again refused and changed the files");
    }
    if (s.mode->backup && dir.exists(s.mode->backup)) {
        std::string b = dir.read(s.mode->backup);
        if (b != s.log && b != s.sorted) check.problem("the backup is neither the former log nor its sorted form");
    }
    return check.problems();
}

// The calls of one run by kind and in all ("calls").
// Call numbers 1..count, every stride-th from a start that differs for
// each kind of case, so that together they meet more calls.
std::vector<long> points(long count, long stride, long start) {
    std::vector<long> v;
    for (long n = 1 + start % stride; n <= count; n += stride) v.push_back(n);
    if (count >= 1 && (v.empty() || v.back() != count)) v.push_back(count);
    return v;
}

std::vector<Case> cases_of(const std::map<std::string, long>& counts, long stride) {
    std::vector<Case> cases;
    long start = 0;
    for (const char* kind : KINDS) {
        auto it = counts.find(kind);
        if (it == counts.end()) continue;
        for (long n : points(it->second, stride, start++)) cases.push_back({FAULT, kind, n});
        // From there on: a disk that stays full or unreadable.
        for (long n : points(it->second, stride * 4, start++)) cases.push_back({FAULT_ONWARD, kind, n});
    }
    long calls = counts.at("calls");
    for (What w : {BREAK, CRASH_DROPPED, CRASH_KEPT, CRASH_NAMES})
        for (long n : points(calls, stride, start++)) cases.push_back({w, "", n});
    return cases;
}

// Runs the cases on threads of their own, each running one process at a
// time; the failed ones with their problems. A single fault that ended its
// run is followed by interruptions at the calls after it (the undo's),
// spread over them, at most per_fault: *extra the cases those made.
std::vector<std::pair<Case, std::string>> run_all(const Sweep& s, std::vector<Case> cases, long per_fault,
                                                  size_t* extra) {
    unsigned workers = std::clamp(std::thread::hardware_concurrency() / 3, 1u, 4u);
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::vector<std::pair<Case, std::string>> failed;
    std::vector<Case> follow;  // the interruptions after faults
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < cases.size();) {
                std::string problems;
                AfterFault after;
                try {
                    problems = run_case(s, cases[i], cases[i].what == FAULT ? &after : nullptr);
                } catch (const std::exception& e) {
                    problems = std::string("the test could not look: ") + e.what();
                }
                std::lock_guard<std::mutex> hold(lock);
                if (!problems.empty()) failed.push_back({cases[i], problems});
                if (after.failed > 0 && after.calls >= after.failed) {
                    long span = after.calls - after.failed + 1;
                    long step = std::max(1L, span / per_fault);
                    for (long m = after.failed; m <= after.calls; m += step)
                        follow.push_back({FAULT_THEN_BREAK, cases[i].kind, cases[i].n, m});
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    threads.clear();
    *extra = follow.size();
    next = 0;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < follow.size();) {
                std::string problems;
                try {
                    problems = run_case(s, follow[i]);
                } catch (const std::exception& e) {
                    problems = std::string("the test could not look: ") + e.what();
                }
                std::lock_guard<std::mutex> hold(lock);
                if (!problems.empty()) failed.push_back({follow[i], problems});
            }
        });
    }
    for (auto& t : threads) t.join();
    return failed;
}

class Sweeps : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    // One sweep over a log of count messages, every stride-th call.
    void sweep(int count, long stride, long per_fault, const char* size) {
        Sweep s{&MODES[std::get<0>(GetParam())], &STORES[std::get<1>(GetParam())], sweep_log(count), {}};
        {
            TempDir dir("quilvex-sweep-");
            dir.write("LOG.TXT", s.log);
            ASSERT_EQ(run_release({"-S", "LOG.TXT", "SORTED.TXT"}, dir.path()).status, 0);
            s.sorted = dir.read("SORTED.TXT");
        }
        auto counts = count_calls(s);
        ASSERT_TRUE(counts.count("calls")) << "no call counts from a clean run";
        if (!s.stores->env.empty() && s.stores->env.count("QUILVEX_CONVMEM")) {
            ASSERT_GT(counts["<temp>:write"], 0) << "the run did not swap";
        }
        std::vector<Case> cases = cases_of(counts, stride);
        size_t after_faults = 0;
        auto failed = run_all(s, cases, per_fault, &after_faults);
        std::printf("[ sweep    ] %s, %s, %s log of %zu bytes: %zu cases over %ld host calls (every %ld), "
                    "%zu interruptions after a fault, %zu failed\n",
                    s.mode->what, s.stores->what, size, s.log.size(), cases.size() + after_faults, counts["calls"],
                    stride, after_faults, failed.size());
        std::sort(failed.begin(), failed.end(), [](const auto& a, const auto& b) {
            return std::tie(a.first.what, a.first.kind, a.first.n, a.first.then) <
                   std::tie(b.first.what, b.first.kind, b.first.n, b.first.then);
        });
        for (const auto& [c, problems] : failed) ADD_FAILURE() << describe(c) << ":\n" << problems;
    }
};

TEST_P(Sweeps, EveryCallOfASmallRun) { sweep(4500, full_sweep() ? 1 : reduced(6), full_sweep() ? 12 : 3, "small"); }

TEST_P(Sweeps, AStrideOverALargerRun) {
    sweep(30000, full_sweep() ? 111 : reduced(500), full_sweep() ? 4 : 2, "larger");
}

// The crash layer's states follow the run's commits (sweep_cases.h), at
// every call of a clean run.
TEST(CrashLayer, StatesFollowTheCommits) {
    Sweep s{&MODES[3], &STORES[0], sweep_log(2000), {}};  // the work file
    s.sorted = sorted_of(s.log);
    auto counts = count_calls(s);
    ASSERT_TRUE(counts.count("calls"));
    expect_crash_states_follow_the_commits(s, counts["calls"], 1);  // every call
}

INSTANTIATE_TEST_SUITE_P(ModesAndStores, Sweeps,
                         ::testing::Combine(::testing::Range(0, int(std::size(MODES))),
                                            ::testing::Range(0, int(std::size(STORES)))));

}  // namespace
