// Writing ahead of a commit. A write stream whose file its caller will
// commit ("c" in the mode) hands every stretch it has written, a few MB at a
// time, to a thread of its own that asks the host to start putting it on
// stable storage (host_start_writeback). That work, which the commit would
// otherwise do all at once, so runs beside the program's own, and the
// commit finds little left to write. It is only ever a head start: the
// stream's caller still commits the file, and nothing here waits for the
// device. A stream waits for its stretches when it ends, and reports a
// failure among them as a failed write.
//
// The same thread lets go of the cached contents of a file that is about to
// be replaced or removed (dos_drop_cache_later), so that the rename or the
// deletion later frees less; nothing waits for that, and a failure of it is
// none of the caller's: the file does not change either way.
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/dos/dos.h"
#include "platform/dos/fileio.h"
#include "platform/host/host.h"
#include "platform/dos/plat_internal.h"
#include "platform/streams/textstream_internal.h"

// What one stream has handed over: made by the stream's caller, deleted by
// it once every stretch is done. Every field is guarded by the thread's
// mutex (Behind::m): the thread counts and marks, the caller waits and reads.
struct WriteBehind {
    uint64_t handed = 0;  // stretches handed over
    uint64_t done = 0;    // of those, the ones the thread has finished or dropped
    bool failed = false;  // the host reported a failure for one of them
    int dos_error = 0;    // the first failure's codes, for the stream's caller
    int host_errno = 0;
};

namespace {

// A stretch to send on, or (no owner) a file whose cache is let go. Made
// by the caller, then the thread's once it takes it from the queue.
struct Stretch {
    WriteBehind* owner;  // the stream's record, nullptr for a cache let go
    int fd;              // the stream's handle
    int64_t offset;      // the stretch: file offset
    int64_t length;      //   and bytes
    std::string path;    // no owner: the host path of the file
};

// The one thread and its queue, made when the first stretch is handed over
// and never destroyed: at the program's end the thread may still wait on
// them. A stretch is queued whole or not at all (what needs room is made
// before anything is counted), and the thread takes it by moving it out,
// which needs none: so every stretch counted handed is counted done.
struct Behind {
    std::mutex m;
    std::condition_variable cv;  // with m: a stretch handed over, one finished, or the stop
    std::deque<Stretch> queue;   // guarded by m
    std::thread thread;          // started with m held, joined after the stop (by the one that stopped it)
    bool started = false;        // guarded by m
    bool working = false;        // guarded by m: a stretch is being written
    bool stopped = false;        // guarded by m: the program is ending: stretches are dropped
};

Behind& behind() {
    static Behind* b = new Behind;
    return *b;
}

void behind_loop(Behind* b) {
    std::unique_lock<std::mutex> lock(b->m);
    while (true) {
        b->cv.wait(lock, [b] { return !b->queue.empty() || b->stopped; });
        if (b->stopped) return;
        Stretch s = std::move(b->queue.front());
        b->queue.pop_front();
        b->working = true;
        lock.unlock();
        bool ok = true;
        // A failure thrown in the host's call is that stretch's failure.
        if (s.owner) {
            if (!plat_guarded([&] { ok = io_start_writeback(s.fd, s.offset, s.length) == HOST_OK; })) ok = false;
        } else {
            // Only a hint: the file is the same whatever its result.
            (void)plat_guarded([&] { (void)io_drop_cache(s.path.c_str()); });
        }
        int dos_error = ok ? 0 : dos_last_error();
        int host_errno = ok ? 0 : plat_host_errno();
        lock.lock();
        b->working = false;
        if (s.owner) {
            if (!ok && !s.owner->failed) {
                s.owner->failed = true;
                s.owner->dos_error = dos_error;
                s.owner->host_errno = host_errno;
            }
            ++s.owner->done;
        }
        b->cv.notify_all();
    }
}

// The thread stops, dropping what it has not begun; what is dropped counts
// as done, so that no stream waits for it.
void stop_behind() {
    Behind& b = behind();
    std::unique_lock<std::mutex> lock(b.m);
    if (!b.started || b.stopped) return;
    b.stopped = true;
    for (const Stretch& s : b.queue)
        if (s.owner) ++s.owner->done;
    b.queue.clear();
    b.cv.notify_all();
    b.cv.wait(lock, [&b] { return !b.working; });
    lock.unlock();
    b.thread.join();
}

// False when the thread cannot be had: the stretch is then left to the commit.
bool start_thread(Behind& b) {
    if (b.started) return !b.stopped;
    // Interruptions stay with the caller's thread, where the break handler
    // runs: this thread never takes one. Without it, the commit does it all.
    if (!plat_thread_start(&b.thread, [&b] { behind_loop(&b); })) return false;
    b.started = true;
    std::atexit(stop_behind);
    return true;
}

}  // namespace

void ts_behind_written(TextStream* s) { ts_behind_upto(s, s->base); }

// A stretch that cannot be handed over (no thread, no room) is left to the
// commit, as every stretch could be.
void ts_behind_upto(TextStream* s, int64_t end) {
    if (end - s->behind_from < int64_t(TS_BEHIND_STRETCH)) return;
    Stretch stretch{nullptr, s->fd, s->behind_from, end - s->behind_from, std::string()};
    s->behind_from = end;
    Behind& b = behind();
    std::lock_guard<std::mutex> lock(b.m);
    if (!start_thread(b)) return;
    if (!s->behind) s->behind = new (std::nothrow) WriteBehind;
    if (!s->behind) return;
    stretch.owner = s->behind;
    if (!plat_guarded([&] { b.queue.push_back(std::move(stretch)); })) return;
    ++s->behind->handed;
    b.cv.notify_all();
}

bool ts_behind_wait(TextStream* s) {
    WriteBehind* w = s->behind;
    if (!w) return true;
    Behind& b = behind();
    {
        std::unique_lock<std::mutex> lock(b.m);
        b.cv.wait(lock, [w] { return w->done == w->handed; });
    }
    s->behind = nullptr;
    bool ok = !w->failed;
    if (!ok) {
        s->failed = true;
        plat_fail(w->dos_error, w->host_errno);
    }
    delete w;
    return ok;
}

void ts_behind_abort() { stop_behind(); }

void dos_drop_cache_later(const char* path) {
    dos_check_break();
    std::string host;
    bool named = false;
    if (!plat_guarded([&] { named = host_path(path, &host); }) || !named) return;
    Behind& b = behind();
    std::lock_guard<std::mutex> lock(b.m);
    if (!start_thread(b)) return;
    // Without room for it, the cache is let go by the rename or deletion.
    (void)plat_guarded([&] { b.queue.push_back(Stretch{nullptr, -1, 0, 0, std::move(host)}); });
    b.cv.notify_all();
}
