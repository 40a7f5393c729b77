// The copying threads of the streams when the host lets them down: a thread
// that cannot be started (the fault layer's "thread" kind) and room that a
// thread cannot have (every allocation of a worker thread beyond a size
// refused, as a full heap refuses it). Either way the copies come out as
// copying each range in turn gives them, and nothing ends the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/host/faults.h"
#include "platform/streams/textstream.h"
#include "platform_fixture.h"
#include "refused_room.h"


namespace {

constexpr int LINE_READ = 4224;

// Ends the test program, failed, when what it guards has not ended in time:
// copies left waiting for good would otherwise hold the test until the
// runner's own timeout, with no word on where.
class Watchdog {
public:
    Watchdog(const char* what, std::chrono::seconds limit) : what_(what) {
        thread_ = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(m_);
            if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
            std::fprintf(stderr, "%s: still waiting after %lld s: the copies never ended\n", what_,
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(1);
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    const char* what_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// Messages of a few short lines, and where each lies.
std::string messages_log(size_t count, std::vector<std::pair<int32_t, int32_t>>* ranges) {
    std::mt19937 rng(9);
    std::string f = "- MES(1) conference\r\n";
    for (size_t m = 0; m < count; ++m) {
        int32_t start = int32_t(f.size());
        f += "00" + std::to_string(10000 + m) + "/00000 ABC12345 title\r\n";
        for (unsigned l = 0; l < 2 + rng() % 8; ++l) f += std::string(rng() % 90, char('a' + rng() % 26)) + "\r\n";
        ranges->push_back({start, int32_t(f.size())});
    }
    return f;
}

class CopyThreads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(env.reload(), nullptr); }
    void TearDown() override {
        plat_fault_clear();
    }
    // How the copies ended.
    struct Outcome {
        bool copied = true;   // every copy made, and both streams closed without a failure
        int dos_error = 0;    // else the error the first failing call left
    };
    // The ranges in reverse order, queued as the write phase queues them
    // (copied at once where the queue refuses) into out.txt opened with
    // out_mode, with allocations refused from `refuse` bytes (on the test's
    // thread too with everywhere) from the first copy (the second when
    // after_first) to the last close.
    Outcome copy_reversed(const std::vector<std::pair<int32_t, int32_t>>& ranges, const char* out_mode,
                          size_t refuse, bool everywhere, bool after_first = false) {
        Outcome got;
        TextStream* in = ts_open(tree.at("log.txt").c_str(), "r");
        TextStream* out = ts_open(tree.at("out.txt").c_str(), out_mode);
        EXPECT_TRUE(in && out);
        if (!in || !out) return Outcome{false, -1};
        auto failed = [&got](bool ok) {
            if (!ok && got.copied) got = Outcome{false, dos_last_error()};
        };
        refused_room::Refusal refusal(refuse, everywhere && !after_first);
        for (auto it = ranges.rbegin(); it != ranges.rend() && got.copied; ++it) {
            bool queued = ts_queue_copy(in, it->first, it->second, LINE_READ, out) == 0;
            refusal.on_caller(everywhere);
            if (queued) continue;
            failed(ts_seek(in, it->first, DOS_SEEK_SET) == 0);
            failed(ts_copy_lines(in, it->second, LINE_READ, out) == 0);
        }
        failed(ts_wait_copies(out) == 0);
        failed(ts_error(out) == 0);
        failed(ts_close(out) == 0);
        failed(ts_close(in) == 0);
        return got;
    }
    ScopedEnv env;
    TempTree tree;
};

TEST_F(CopyThreads, CopiesComeOutWhateverTheThreadsCannotHave) {
    std::vector<std::pair<int32_t, int32_t>> ranges;
    std::string log = messages_log(6000, &ranges);
    tree.write("log.txt", log);
    std::string expected;
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
        expected += log.substr(size_t(it->first), size_t(it->second - it->first));
    struct Case {
        const char* what;
        uint64_t thread_fault;  // the start that fails (0: none), and every later one when onward
        bool onward;
        size_t refuse;          // allocations of worker threads from this size fail (0: none)
        bool everywhere;        // ... and of the caller's thread too
        bool after_first;       // ... once the first copy is queued
    } cases[] = {
        {"as the host gives them", 0, false, 0, false, false},
        {"the first thread cannot be started", 1, false, 0, false, false},
        {"the second cannot", 2, false, 0, false, false},
        {"no thread can be started", 1, true, 0, false, false},
        {"no room to read ahead", 0, false, 16 * 1024, false, false},
        {"no room for anything larger than a line", 0, false, 512, false, false},
        {"no room at all for the threads", 0, false, 1, false, false},
        // The caller cannot hand its chunks over: the queue ends, and it
        // makes those and the rest itself.
        {"no room for a chunk", 0, false, 512, true, true},
        // Nor make a queue: it copies each range in turn.
        {"no room for a queue", 0, false, 512, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat_fault_clear();
        if (c.thread_fault) {
            ASSERT_TRUE(plat_fault_set(FAULT_THREAD, c.thread_fault, 0, c.onward));
        }
        Outcome got;
        {
            Watchdog watchdog(c.what, std::chrono::seconds(60));
            got = copy_reversed(ranges, "w", c.refuse, c.everywhere, c.after_first);
        }
        EXPECT_TRUE(got.copied) << "DOS error " << got.dos_error;
        std::string out = tree.read("out.txt");
        EXPECT_TRUE(out == expected) << out.size() << " bytes, " << expected.size() << " expected";
    }
}

// A copy that a worker cannot make for want of room (a binary output: each
// line through a line buffer of the copy's own) fails the copies with "not
// enough memory", through the streams' failure, as any failed copy does.
TEST_F(CopyThreads, ACopyRefusedItsRoomFailsWithNotEnoughMemory) {
    std::vector<std::pair<int32_t, int32_t>> ranges;
    tree.write("log.txt", messages_log(2000, &ranges));
    Outcome got;
    {
        Watchdog watchdog("a copy refused its room", std::chrono::seconds(60));
        got = copy_reversed(ranges, "wb", 512, false);
    }
    EXPECT_FALSE(got.copied);
    EXPECT_EQ(got.dos_error, DOSERR_NO_MEMORY);
}

}  // namespace
