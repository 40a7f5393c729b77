// Large logs end to end: indexes far beyond the 128 KB held in memory, sorted
// through each swap store, the runs that no store can carry, and the peak
// memory of the process as the log grows.
#include "e2e/run_helper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

bool sanitized() {
    const char* v = std::getenv("QUILVEX_SANITIZED");
    return v && std::strcmp(v, "1") == 0;
}

// Under the sanitizers the program runs several times slower; the big cases
// shrink, but stay well above what 128 KB of index pages hold (about 6,400).
size_t scaled(size_t count) { return sanitized() ? count / 2 : count; }

const std::string kFatal = "DED_Uva ERR=0:(null)\r\n";

// A log as it is captured session by session: each session reads 200
// messages, starting 99 numbers past the start of the one before, so every
// message is read about twice; every other session lists its messages
// backwards, and the log ends with early numbers read once more, so the
// latest copy of those stands far from the place the sort gives it.
std::vector<long> session_numbers(size_t count) {
    const size_t tail = 50;
    std::vector<long> v;
    v.reserve(count);
    for (long start = 0; v.size() < count - tail; start += 99) {
        bool backwards = (start / 99) % 2 == 1;
        for (long k = 0; k < 200 && v.size() < count - tail; ++k)
            v.push_back(start + (backwards ? 199 - k : k));
    }
    for (size_t k = 0; k < tail; ++k) v.push_back(1000 + static_cast<long>(k) * 37);
    return v;
}

// The same number sequence over and over: 00000 to 99999, then again.
std::vector<long> cyclic_numbers(size_t count) {
    std::vector<long> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = static_cast<long>(i % 100000);
    return v;
}

// A conference header, then per message a long-layout header line and one
// body line that names the message's place in the log (so two copies of a
// number differ).
std::string make_log(const std::vector<long>& numbers) {
    static const std::string conference = cp932("- テスト会議室 MES(12):大きなログ\r\n");
    static const std::string title = cp932("ﾃｽﾄ太郎  話題");
    static const std::string body = cp932("本文その");
    std::string log = conference;
    log.reserve(numbers.size() * 64);
    char buf[64];
    for (size_t i = 0; i < numbers.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%05ld/%05zu ABC%05zu ", numbers[i], i % 100000,
                      i % 7919);
        log += buf;
        log += title;
        log += "\r\n";
        log += body;
        std::snprintf(buf, sizeof buf, " %zu\r\n", i);
        log += buf;
    }
    return log;
}

bool is_header(const std::string& line) {
    if (line.size() < 6 || line[5] != '/') return false;
    for (int i = 0; i < 5; ++i)
        if (line[i] < '0' || line[i] > '9') return false;
    return true;
}

// What the sorted log must be: the lines before the first message header
// (here the conference header), then for each number in ascending order the
// copy that stands latest in the log, cut from its header line to the next.
std::string reference_sort(const std::string& log) {
    std::string preamble, current;
    long number = -1;
    std::map<long, std::string> latest;
    for (size_t pos = 0; pos < log.size();) {
        size_t nl = log.find('\n', pos);
        size_t len = (nl == std::string::npos ? log.size() : nl + 1) - pos;
        std::string line = log.substr(pos, len);
        pos += len;
        if (is_header(line)) {
            if (number >= 0) latest[number] = current;
            number = std::stol(line.substr(0, 5));
            current = line;
        } else if (number < 0) {
            preamble += line;
        } else {
            current += line;
        }
    }
    if (number >= 0) latest[number] = current;
    std::string out = preamble;
    for (auto& [n, text] : latest) out += text;
    return out;
}

struct Log {
    std::string bytes;
    std::string sorted;
};

const Log& session_log(size_t count) {
    static std::map<size_t, Log> made;
    auto it = made.find(count);
    if (it == made.end()) {
        Log log;
        log.bytes = make_log(session_numbers(count));
        log.sorted = reference_sort(log.bytes);
        it = made.emplace(count, std::move(log)).first;
    }
    return it->second;
}

// How VMTMP is set for a run: left unset (the swap file goes to the current
// directory), the temporary directory itself, or a directory that does not
// exist (no disk store).
enum class SwapDir { Unset, Here, Missing };

std::map<std::string, std::string> store_env(const TempDir& dir, const char* xms,
                                             const char* ems, SwapDir swap) {
    std::map<std::string, std::string> env;
    if (xms) env["QUILVEX_XMS"] = xms;
    if (ems) env["QUILVEX_EMS"] = ems;
    if (swap == SwapDir::Here) env["VMTMP"] = dir.path();
    if (swap == SwapDir::Missing) env["VMTMP"] = dir.at("NODIR");
    return env;
}

enum class Mode { NewFile, Backup, WorkFile };

std::vector<std::string> mode_args(Mode mode) {
    switch (mode) {
        case Mode::NewFile: return {"-S", "LOG.TXT", "OUT.TXT"};
        case Mode::Backup: return {"-S", "-B", "LOG.TXT"};
        case Mode::WorkFile: return {"-S", "LOG.TXT"};
    }
    return {};
}

const char* mode_name(Mode mode) {
    switch (mode) {
        case Mode::NewFile: return "new file";
        case Mode::Backup: return "in place with backup";
        case Mode::WorkFile: return "in place with work file";
    }
    return "";
}

TEST(LargeLogs, SortsThroughEachSwapStore) {
    struct Case {
        const char* name;
        size_t count;
        const char* xms;  // QUILVEX_XMS, nullptr for the default
        const char* ems;  // QUILVEX_EMS, nullptr for the default
        SwapDir swap;
        Mode mode;
    } cases[] = {
        {"default stores", 200000, nullptr, nullptr, SwapDir::Unset, Mode::NewFile},
        {"default stores", 200000, nullptr, nullptr, SwapDir::Unset, Mode::WorkFile},
        {"disk store only", 60000, "0", "0", SwapDir::Here, Mode::Backup},
        {"EMS store only", 60000, "0", nullptr, SwapDir::Missing, Mode::NewFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + mode_name(c.mode));
        const Log& log = session_log(scaled(c.count));
        TempDir dir;
        dir.write("LOG.TXT", log.bytes);
        RunResult r = run_quilvex(mode_args(c.mode), dir.path(), store_env(dir, c.xms, c.ems, c.swap));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        switch (c.mode) {
            case Mode::NewFile:
                EXPECT_TRUE(dir.read("OUT.TXT") == log.sorted);
                EXPECT_TRUE(dir.read("LOG.TXT") == log.bytes);
                EXPECT_EQ(dir.list(), (std::vector<std::string>{"LOG.TXT", "OUT.TXT"}));
                break;
            case Mode::Backup:
                EXPECT_TRUE(dir.read("LOG.TXT") == log.sorted);
                EXPECT_TRUE(dir.read("LOG.BAK") == log.bytes);
                EXPECT_EQ(dir.list(), (std::vector<std::string>{"LOG.BAK", "LOG.TXT"}));
                break;
            case Mode::WorkFile:
                EXPECT_TRUE(dir.read("LOG.TXT") == log.sorted);
                EXPECT_EQ(dir.list(), (std::vector<std::string>{"LOG.TXT"}));
                break;
        }
    }
}

// When the index outgrows every store the manager has, and no larger page
// can be taken (none with no store; none while QUILVEX_PAGE_K is set), the
// run ends with the manager's error, and the log the user had is still
// there, whole.
TEST(LargeLogs, IndexBeyondTheStoresEndsTheRunAndKeepsTheLog) {
    struct Case {
        const char* name;
        size_t count;
        const char* xms;
        const char* ems;
        SwapDir swap;
        const char* page_k;  // QUILVEX_PAGE_K, nullptr for unset
    } cases[] = {
        {"no store at all", 20000, "0", "0", SwapDir::Missing, nullptr},
        {"more messages than all three stores hold at 2 KB", 240000, nullptr, nullptr, SwapDir::Here, "2"},
    };
    for (const Case& c : cases) {
        std::string input = make_log(cyclic_numbers(c.count));
        for (Mode mode : {Mode::NewFile, Mode::Backup, Mode::WorkFile}) {
            SCOPED_TRACE(std::string(c.name) + ", " + mode_name(mode));
            TempDir dir;
            dir.write("LOG.TXT", input);
            std::map<std::string, std::string> env = store_env(dir, c.xms, c.ems, c.swap);
            if (c.page_k) env["QUILVEX_PAGE_K"] = c.page_k;
            RunResult r = run_quilvex(mode_args(mode), dir.path(), env);
            EXPECT_EQ(r.status, 255) << r.err;
            EXPECT_TRUE(r.out.ends_with(kFatal))
                << "standard output ends: " << r.out.substr(r.out.size() > 80 ? r.out.size() - 80 : 0);
            EXPECT_TRUE(dir.read("LOG.TXT") == input);
            std::vector<std::string> left = dir.list();
            if (mode == Mode::Backup && dir.exists("LOG.BAK")) {
                EXPECT_TRUE(dir.read("LOG.BAK") == input);
                EXPECT_EQ(left, (std::vector<std::string>{"LOG.BAK", "LOG.TXT"}));
            } else {
                EXPECT_EQ(left, (std::vector<std::string>{"LOG.TXT"}));
            }
        }
    }
}

// Peak memory of one run of the binary, in KB, or -1: started from a small
// process, with the environment run_quilvex gives it.
long peak_rss_kb(const std::vector<std::string>& args, const std::string& cwd,
                 const std::map<std::string, std::string>& env, int& status, std::string* why) {
    return test_host::peak_memory_kb(QUILVEX_BIN, args, cwd, quilvex_environment(env), &status, why);
}

// The index lives in the manager's pages and stores, so a longer log costs
// the process no more than the swap pages the software XMS and EMS drivers
// then hold in host memory (up to 720 slots of 2 KB in each); with the disk
// store alone, nothing at all. The smaller log is long enough (about 2 MB)
// to put every buffer of the streams to use.
TEST(LargeLogs, PeakMemoryStaysFlatAsTheLogGrows) {
    if (sanitized()) GTEST_SKIP() << "the sanitizers' own memory hides the program's";
    const long limit_kb = 12 * 1024;
    const long driver_slots_kb = 2 * 720 * 2;
    struct Case {
        const char* name;
        size_t small, large;
        const char* xms;
        const char* ems;
        SwapDir swap;
        long growth_kb;  // what the large log may cost more than the small one
    } cases[] = {
        {"default stores", 30000, 200000, nullptr, nullptr, SwapDir::Unset, driver_slots_kb + 1024},
        {"disk store only", 30000, 60000, "0", "0", SwapDir::Here, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long rss[2] = {0, 0};
        size_t counts[2] = {c.small, c.large};
        for (int i = 0; i < 2; ++i) {
            TempDir dir;
            dir.write("LOG.TXT", session_log(counts[i]).bytes);
            std::map<std::string, std::string> env = store_env(dir, c.xms, c.ems, c.swap);
            int status = -1;
            std::string why;
            rss[i] = peak_rss_kb({"-S", "LOG.TXT", "OUT.TXT"}, dir.path(), env, status, &why);
            if (rss[i] == -1 && !why.empty()) GTEST_SKIP() << "no peak memory to compare: " << why;
            ASSERT_EQ(status, 0) << counts[i] << " messages";
            EXPECT_TRUE(dir.read("OUT.TXT") == session_log(counts[i]).sorted) << counts[i];
            EXPECT_GT(rss[i], 0);
            EXPECT_LE(rss[i], limit_kb) << counts[i] << " messages";
        }
        EXPECT_LE(rss[1] - rss[0], c.growth_kb)
            << c.small << " messages: " << rss[0] << " KB, " << c.large << " messages: " << rss[1]
            << " KB";
    }
}

}  // namespace
