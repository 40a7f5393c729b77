// Power loss on Windows: in every mode a stride of the host calls of a
// small run that swaps meets a crash in each of the crash layer's states
// (dropped, kept, names), and the same command is run again on what is
// left. After the crash the log is the former log or its sorted form, or a
// complete copy of it is left; the run again ends with the sorted output,
// or with a message that names every file left, each the log or its sorted
// form whole. QUILVEX_SWEEP=full takes every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "e2e/driver_expect.h"
#include "e2e/sweep_cases.h"

namespace {

using namespace sweep_cases;

const char* const HOWS[] = {"dropped", "kept", "names"};

// One crash at call n in state how, then the run again: the problems, or
// nothing.
std::string run_case(const Sweep& s, long n, const char* how) {
    TempDir dir("quilvex-crash-");
    prepare(s, dir);
    std::string problems;
    auto problem = [&](const std::string& p) { problems += p + "\n"; };
    auto expected = [&](const std::string& rel) {
        return rel == "LOG.TXT" || rel == s.mode->output || (s.mode->backup && rel == s.mode->backup);
    };
    RunResult r = run_mode(s, dir, {{"QUILVEX_TEST_CRASH", std::to_string(n) + ":" + how}});
    if (r.status == 0) {
        // The copy threads' calls share the numbering: a run may end before call n.
        if (dir.read(s.mode->output) != s.sorted) problem("status 0 without the sorted output");
        return problems;
    }
    if (r.status != CRASH_STATUS) problem("the crash did not come: status " + std::to_string(r.status));
    if (!s.mode->piped) {
        bool kept = dir.exists("LOG.TXT") && (dir.read("LOG.TXT") == s.log || dir.read("LOG.TXT") == s.sorted);
        for (const std::string& rel : files_of(dir))
            if (!kept && rel != "LOG.TXT" && dir.read(rel) == s.log) kept = true;
        if (!kept) problem("after the crash the log is neither the former nor the sorted one, and no copy is left");
    }
    RunResult again = run_mode(s, dir, {});
    const std::string console = again.out + again.err;
    if (again.status == 0) {
        if (dir.read(s.mode->output) != s.sorted) problem("the run again: status 0 without the sorted output");
        if (!s.mode->piped && std::string(s.mode->output) != "LOG.TXT" && dir.read("LOG.TXT") != s.log)
            problem("the run again: the input of a new file changed");
    } else {
        bool left = false;
        for (const std::string& rel : files_of(dir)) {
            if (expected(rel)) continue;
            left = true;
            if (console.find(dos_path(dir.at(rel))) == std::string::npos)
                problem("the run again: " + rel + " is left and not named: " + console);
            std::string data = dir.read(rel);
            if (data != s.log && data != s.sorted)
                problem("the run again: " + rel + " is left with " + std::to_string(data.size()) +
                        " bytes, neither the log nor its sorted form");
        }
        if (!left)
            problem("the run again failed (status " + std::to_string(again.status) + ") with nothing left to name: " +
                    console);
    }
    if (s.mode->backup && dir.exists(s.mode->backup)) {
        std::string b = dir.read(s.mode->backup);
        if (b != s.log && b != s.sorted) problem("the backup is neither the former log nor its sorted form");
    }
    return problems;
}

class CrashSweepWindows : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(CrashSweepWindows, AStrideOfASmallRun) {
    Sweep s{&MODES[std::get<0>(GetParam())], &STORES[std::get<1>(GetParam())], sweep_log(4500), {}};
    s.sorted = sorted_of(s.log);
    auto counts = count_calls(s);
    const long calls = counts["calls"];
    ASSERT_GT(calls, 0);
    if (s.stores->env.count("QUILVEX_CONVMEM")) {
        ASSERT_GT(counts["<temp>:write"], 0) << "the run did not swap";
    }
    // About a dozen calls of each state, each state from a start of its own.
    const long stride = full_sweep() ? 1 : std::max(1L, calls / 12);
    std::vector<std::pair<long, const char*>> cases;
    for (int h = 0; h < 3; ++h)
        for (long n = 1 + (h * stride) / 3; n <= calls; n += stride) cases.push_back({n, HOWS[h]});
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::vector<std::string> failed;
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < cases.size();) {
                std::string problems;
                try {
                    problems = run_case(s, cases[i].first, cases[i].second);
                } catch (const std::exception& e) {
                    problems = std::string("the test could not look: ") + e.what();
                }
                if (problems.empty()) continue;
                std::lock_guard<std::mutex> hold(lock);
                failed.push_back("crash (" + std::string(cases[i].second) + ") at call " +
                                 std::to_string(cases[i].first) + ":\n" + problems);
            }
        });
    }
    for (auto& t : workers) t.join();
    std::printf("[ sweep    ] %s, %s, log of %zu bytes: %zu crash cases over %ld host calls (every %ld), "
                "%zu failed\n",
                s.mode->what, s.stores->what, s.log.size(), cases.size(), calls, stride, failed.size());
    std::sort(failed.begin(), failed.end());
    for (const std::string& f : failed) ADD_FAILURE() << f;
}

// The crash layer's states follow the run's commits (sweep_cases.h), at
// a stride of its calls (every call with QUILVEX_SWEEP=full).
TEST(CrashLayerWindows, StatesFollowTheCommits) {
    Sweep s{&MODES[3], &STORES[0], sweep_log(2000), {}};  // the work file
    s.sorted = sorted_of(s.log);
    const long calls = count_calls(s)["calls"];
    ASSERT_GT(calls, 0);
    expect_crash_states_follow_the_commits(s, calls, full_sweep() ? 1 : std::max(1L, calls / 40));
}

INSTANTIATE_TEST_SUITE_P(ModesAndStores, CrashSweepWindows,
                         ::testing::Combine(::testing::Range(0, int(std::size(MODES))),
                                            ::testing::Range(0, int(std::size(STORES)))));

}  // namespace
