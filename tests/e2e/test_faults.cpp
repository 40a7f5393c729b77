// Host calls that fail: every kind of file call the platform makes (open,
// create, read, write, seek, close, delete, rename, commit, lock, truncate)
// and every start of a worker thread is
// made to fail at its first, its last and at calls spread in between, once or
// from there on (a disk that stays full or unreadable), in every mode,
// with the stores in memory and with the disk swap file alone. After each
// run: the input is the former log or its sorted form, or a file that the
// console names holds the former log; status 0 only with a correct output;
// nothing left that no message names; and the same command run again loses
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "e2e/driver_expect.h"

namespace {

const char* const KINDS[] = {"open",   "create", "read",   "write", "seek",    "close",
                             "delete", "rename", "commit", "lock",  "truncate", "thread"};

// About 3 MB of shuffled messages: an index of 10,000 entries, well beyond
// what 128 KB of pages hold, so the swap stores are used.
std::string fault_log() {
    std::vector<int> numbers(10000);
    for (int i = 0; i < 10000; ++i) numbers[static_cast<size_t>(i)] = i;
    std::mt19937 rng(11);
    std::shuffle(numbers.begin(), numbers.end(), rng);
    const std::string body =
        cp932("本文です。 body text of the message\r\n") + std::string(200, 'x') + "\r\n";
    std::string log = cp932("- 会議室 MES(1)\r\n");
    char header[64];
    for (int n : numbers) {
        std::snprintf(header, sizeof header, "%05d/10000 ABC12345 t\r\n", n);
        log += header + body;
    }
    return log;
}

struct Mode {
    const char* what;
    std::vector<std::string> args;
    const char* output;  // where the sorted log goes
    bool backup;
};

const Mode MODES[] = {
    {"new file", {"-S", "LOG.TXT", "OUT.TXT"}, "OUT.TXT", false},
    {"backup", {"-S", "-B", "LOG.TXT"}, "LOG.TXT", true},
    {"work file", {"-S", "LOG.TXT"}, "LOG.TXT", false},
};

struct Stores {
    const char* what;
    std::map<std::string, std::string> env;
};

const Stores STORES[] = {
    {"default stores", {}},
    {"disk store alone", {{"QUILVEX_EMS", "0"}, {"QUILVEX_XMS", "0"}}},
};

std::map<std::string, long> read_counts(const std::string& path) {
    std::map<std::string, long> counts;
    std::ifstream f(path);
    std::string kind;
    long n;
    while (f >> kind >> n) counts[kind] = n;
    return counts;
}

// The first, the last and calls spread in between.
std::vector<long> points(long count) {
    std::set<long> p = {1, count, count / 4, count / 2, (3 * count) / 4, (count * 9) / 10};
    std::vector<long> v;
    for (long n : p)
        if (n >= 1 && n <= count) v.push_back(n);
    return v;
}

// Every file of the directory that is not where the run's files belong must
// be named on the console.
void expect_every_file_named(const TempDir& dir, const std::string& console,
                             const std::set<std::string>& expected) {
    for (const std::string& name : dir.list()) {
        if (expected.count(name)) continue;
        EXPECT_NE(console.find(dos_path(dir.at(name))), std::string::npos)
            << name << " is left and not named";
    }
}

// One mode with one choice of stores per test, so that they run side by side.
class Faults : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Faults, NoFailedCallCostsTheLog) {
    const std::string log = fault_log();
    std::string sorted;
    {
        TempDir dir;
        dir.write("LOG.TXT", log);
        ASSERT_EQ(run_quilvex({"-S", "LOG.TXT", "SORTED.TXT"}, dir.path()).status, 0);
        sorted = dir.read("SORTED.TXT");
    }
    const Mode& mode = MODES[std::get<0>(GetParam())];
    const Stores& stores = STORES[std::get<1>(GetParam())];
    SCOPED_TRACE(std::string(mode.what) + ", " + stores.what);
    TempDir counting;
    counting.write("LOG.TXT", log);
    auto env = stores.env;
    env["QUILVEX_TEST_CALLS"] = counting.at("calls");
    ASSERT_EQ(run_quilvex(mode.args, counting.path(), env).status, 0);
    auto counts = read_counts(counting.at("calls"));
    ASSERT_FALSE(counts.empty()) << "no call counts written";
    for (const char* kind : KINDS) {
        for (long n : points(counts[kind])) {
            for (const char* onward : {"", "+"}) {
                SCOPED_TRACE(std::string(kind) + " call " + std::to_string(n) + onward + " of " +
                             std::to_string(counts[kind]));
                TempDir dir;
                dir.write("LOG.TXT", log);
                auto fail_env = stores.env;
                fail_env["QUILVEX_TEST_FAIL"] = std::string(kind) + ":" + std::to_string(n) + onward;
                RunResult r = run_quilvex(mode.args, dir.path(), fail_env);
                std::string input = dir.read("LOG.TXT");
                if (r.status == 0) {
                    EXPECT_EQ(dir.read(mode.output), sorted);
                    if (mode.backup) {
                        EXPECT_EQ(dir.read("LOG.BAK"), log);
                    }
                } else {
                    EXPECT_TRUE(r.status == 1 || r.status == 255) << "status " << r.status;
                    bool replaced = input != log;
                    if (replaced) {
                        // Only when the former log could not be put back: the
                        // console names the copy that holds it.
                        ASSERT_TRUE(dir.exists("~QUILVEX.$$$")) << "the log is changed and no copy is left";
                        EXPECT_EQ(dir.read("~QUILVEX.$$$"), log);
                        EXPECT_NE(r.out.find(dos_path(dir.at("~QUILVEX.$$$"))), std::string::npos);
                    }
                    if (std::string(mode.output) == "OUT.TXT" && dir.exists("OUT.TXT")) {
                        EXPECT_NE(r.out.find(dos_path(dir.at("OUT.TXT"))), std::string::npos)
                            << "a partial output is left and not named";
                    }
                }
                if (dir.exists("LOG.BAK")) {
                    EXPECT_EQ(dir.read("LOG.BAK"), log);
                }
                EXPECT_TRUE(input == log || input == sorted || dir.exists("~QUILVEX.$$$"));
                expect_every_file_named(dir, r.out, {"LOG.TXT", "LOG.BAK", mode.output});
                if (r.status != 0) {
                    // The same command again loses nothing: it refuses a copy
                    // that was kept, or it makes the sorted log.
                    auto before = snapshot(dir.path());
                    RunResult again = run_quilvex(mode.args, dir.path(), stores.env);
                    if (dir.exists("~QUILVEX.$$$")) {
                        EXPECT_EQ(again.status, 1);
                        EXPECT_EQ(snapshot(dir.path()), before);
                    } else {
                        EXPECT_EQ(again.status, 0);
                        EXPECT_EQ(dir.read(mode.output), sorted);
                    }
                }
            }
        }
    }
}

// A worker thread that the host cannot give (the first, some, or every one
// a run asks for) costs only time: the run goes on without it, in every
// mode, with the same output.
TEST(Faults, NoThreadToBeHadStillSortsTheLog) {
    const std::string log = fault_log();
    std::string sorted;
    {
        TempDir dir;
        dir.write("LOG.TXT", log);
        ASSERT_EQ(run_quilvex({"-S", "LOG.TXT", "SORTED.TXT"}, dir.path()).status, 0);
        sorted = dir.read("SORTED.TXT");
    }
    for (const Mode& mode : MODES) {
        for (const char* fail : {"thread:1", "thread:2", "thread:1+"}) {
            SCOPED_TRACE(std::string(mode.what) + ", " + fail);
            TempDir dir;
            dir.write("LOG.TXT", log);
            RunResult r = run_quilvex(mode.args, dir.path(), {{"QUILVEX_TEST_FAIL", fail}});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(dir.read(mode.output), sorted);
            if (mode.backup) {
                EXPECT_EQ(dir.read("LOG.BAK"), log);
            }
            expect_every_file_named(dir, r.out, {"LOG.TXT", "LOG.BAK", mode.output});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ModesAndStores, Faults,
                         ::testing::Combine(::testing::Range(0, int(std::size(MODES))),
                                            ::testing::Range(0, int(std::size(STORES)))));

}  // namespace
