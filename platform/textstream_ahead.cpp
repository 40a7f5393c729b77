// Read-ahead for a text stream read from front to back: while the stream
// works through its buffer, a thread of its own reads the next stretch of the
// file into a second buffer, so that the copy out of the host's file cache
// overlaps the work on the bytes before it. What the stream delivers, and
// when it reports a failed read, is as if it had read the stretch itself.
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "platform/textstream_internal.h"

struct ReadAhead {
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    std::vector<char> buf;
    int fd = -1;
    int64_t offset = -1;    // the stretch asked for, -1 when none
    size_t count = 0;
    bool busy = false;      // the thread is reading it
    bool done = false;      // its result is in
    bool quit = false;
    ssize_t got = 0;        // bytes read, or -1 with the host error in err
    int err = 0;
};

namespace {

void read_loop(ReadAhead* a) {
    std::unique_lock<std::mutex> lock(a->m);
    while (true) {
        a->cv.wait(lock, [a] { return a->quit || (a->offset >= 0 && !a->done && !a->busy); });
        if (a->quit) return;
        a->busy = true;
        int64_t offset = a->offset;
        size_t count = a->count;
        lock.unlock();
        ssize_t n;
        do n = pread(a->fd, a->buf.data(), count, offset);
        while (n < 0 && errno == EINTR);
        int err = n < 0 ? errno : 0;
        lock.lock();
        a->got = n;
        a->err = err;
        a->busy = false;
        a->done = true;
        a->cv.notify_all();
    }
}

// Waits until no read is under way.
void settle(ReadAhead* a, std::unique_lock<std::mutex>& lock) {
    a->cv.wait(lock, [a] { return !(a->offset >= 0 && !a->done); });
}

}  // namespace

void ahead_ask(TextStream* s, int64_t offset, size_t count) {
    if (!s->ahead) {
        s->ahead = new ReadAhead;
        s->ahead->buf.resize(s->buf.size());
        s->ahead->fd = s->fd;
        s->ahead->thread = std::thread(read_loop, s->ahead);
    }
    ReadAhead* a = s->ahead;
    std::unique_lock<std::mutex> lock(a->m);
    settle(a, lock);
    a->offset = offset;
    a->count = std::min(count, a->buf.size());
    a->done = false;
    a->cv.notify_all();
}

ssize_t ahead_take(TextStream* s, int64_t offset, int* err) {
    ReadAhead* a = s->ahead;
    if (!a) return AHEAD_NONE;
    std::unique_lock<std::mutex> lock(a->m);
    settle(a, lock);
    bool match = a->offset == offset;
    a->offset = -1;
    a->done = false;
    if (!match) return AHEAD_NONE;
    if (a->got > 0) s->buf.swap(a->buf);
    *err = a->err;
    return a->got;
}

void ahead_stop(TextStream* s) {
    ReadAhead* a = s->ahead;
    if (!a) return;
    {
        std::unique_lock<std::mutex> lock(a->m);
        settle(a, lock);
        a->quit = true;
        a->cv.notify_all();
    }
    a->thread.join();
    delete a;
    s->ahead = nullptr;
}
