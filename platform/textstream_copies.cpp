// Copies of line ranges queued from a read stream to a write stream and made,
// in the order queued, by a thread of their own, so that the reads and writes
// of the copies overlap the caller's work on what to copy next. Until the
// queue is waited for, both streams belong to that thread: every other call
// on either waits for the queued copies first (ts_settle).
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "platform/host.h"
#include "platform/plat_internal.h"
#include "platform/textstream_internal.h"

namespace {

struct CopyItem {
    int32_t start;
    int32_t end;
};

constexpr size_t COPY_BATCH = 64;          // copies handed over at a time
constexpr size_t COPY_MAX_WAITING = 1024;  // copies handed over and not yet made

thread_local bool on_copy_thread = false;

}  // namespace

struct CopyQueue {
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    TextStream* in = nullptr;
    TextStream* out = nullptr;
    int n = 0;
    std::vector<CopyItem> filling;  // the caller's, not yet handed over
    std::vector<CopyItem> handed;   // handed over, not yet taken by the thread
    size_t waiting = 0;             // handed over and not yet made
    bool closing = false;
    bool cancel = false;  // the program is ending: make no more copies
    bool failed = false;  // a copy failed
    int dos_error = 0;    // the failure's codes, for the caller
    int host_errno = 0;
};

namespace {

CopyQueue* live_queue = nullptr;  // the one queue at work, if any

void copy_loop(CopyQueue* q) {
    on_copy_thread = true;
    std::vector<CopyItem> work;
    std::unique_lock<std::mutex> lock(q->m);
    while (true) {
        q->cv.wait(lock, [q] { return !q->handed.empty() || q->closing; });
        if (q->handed.empty()) return;
        work.swap(q->handed);
        bool cancel = q->cancel;
        lock.unlock();
        bool failed = false;
        for (const CopyItem& c : work) {
            if (cancel) break;
            if (ts_seek(q->in, c.start, DOS_SEEK_SET) != 0 || ts_copy_lines(q->in, c.end, q->n, q->out) != 0)
                failed = true;
        }
        lock.lock();
        if (failed && !q->failed) {
            q->dos_error = dos_last_error();
            q->host_errno = plat_host_errno();
        }
        q->failed = q->failed || failed;
        q->waiting -= work.size();
        work.clear();
        q->cv.notify_all();
    }
}

void hand_over(CopyQueue* q) {
    std::unique_lock<std::mutex> lock(q->m);
    q->cv.wait(lock, [q] { return q->waiting < COPY_MAX_WAITING; });
    q->handed.insert(q->handed.end(), q->filling.begin(), q->filling.end());
    q->waiting += q->filling.size();
    q->filling.clear();
    q->cv.notify_all();
}

// Ends the queue: with cancel, copies not yet begun are not made.
int finish(CopyQueue* q, bool cancel) {
    if (!cancel) hand_over(q);
    {
        std::lock_guard<std::mutex> lock(q->m);
        q->closing = true;
        q->cancel = cancel;
        q->cv.notify_all();
    }
    q->thread.join();
    int result = q->failed ? -1 : 0;
    if (q->failed) plat_fail(q->dos_error, q->host_errno);
    q->in->copies = nullptr;
    q->out->copies = nullptr;
    if (live_queue == q) live_queue = nullptr;
    delete q;
    return result;
}

// At the program's end, a queue still at work stops before the streams and
// files it uses are touched by what ends the program.
void stop_at_exit() {
    if (live_queue) finish(live_queue, true);
}

// Waits until every copy queued so far is made; the thread stays for more.
void drain(CopyQueue* q) {
    hand_over(q);
    std::unique_lock<std::mutex> lock(q->m);
    q->cv.wait(lock, [q] { return q->waiting == 0; });
}

}  // namespace

void ts_settle(TextStream* s) {
    if (s->copies && !on_copy_thread) drain(s->copies);
}

void ts_end_copies(TextStream* s) {
    if (s->copies && !on_copy_thread) finish(s->copies, false);
}

int ts_queue_copy(TextStream* in, int32_t start, int32_t end, int n, TextStream* out) {
    if (on_copy_thread || in->writing || !out->writing || n <= 1 || in == out) return -1;
    CopyQueue* q = out->copies;
    if (q && (q->in != in || q->n != n)) {
        finish(q, false);
        q = nullptr;
    }
    if (in->copies && in->copies != q) finish(in->copies, false);
    if (!q) {
        static bool hooked = false;
        if (!hooked) std::atexit(stop_at_exit);
        hooked = true;
        if (live_queue) finish(live_queue, false);
        // Interruptions stay with the caller's thread, where a blocked call
        // ends and the break handler runs: the copying thread never takes one.
        if (host_hold_breaks(true) != HOST_OK) return -1;
        q = new CopyQueue;
        q->in = in;
        q->out = out;
        q->n = n;
        q->filling.reserve(COPY_BATCH);
        in->copies = out->copies = q;
        live_queue = q;
        q->thread = std::thread(copy_loop, q);
        if (host_hold_breaks(false) != HOST_OK) {
            finish(q, true);
            return -1;
        }
    }
    q->filling.push_back(CopyItem{start, end});
    if (q->filling.size() >= COPY_BATCH) hand_over(q);
    return 0;
}

void ts_abort_copies() {
    if (on_copy_thread) return;
    if (live_queue) finish(live_queue, true);
    ts_behind_abort();
}

int ts_wait_copies(TextStream* out) {
    if (on_copy_thread || !out->copies || out->copies->out != out) return 0;
    return finish(out->copies, false);
}
