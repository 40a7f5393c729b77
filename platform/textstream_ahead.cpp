// Read-ahead for a text stream read from front to back: while the stream
// works through its buffer, a thread of its own reads the stretches that
// follow into a ring of buffers, so that the copy out of the host's file
// cache overlaps the work on the bytes before it. What the stream delivers,
// and when it reports a failed read, is as if it had read each stretch itself.
//
// The two sides wake each other only when the other is asleep, and the
// reading thread is woken only once half the ring is free, so that it reads
// several stretches at a time.
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "platform/textstream_internal.h"

namespace {
constexpr int AHEAD_SLOTS = 4;  // stretches read ahead at most
}  // namespace

struct ReadAhead {
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    int fd = -1;
    size_t stretch = 0;     // bytes of each read
    struct Slot {
        std::vector<char> buf;
        int64_t offset;
        ssize_t got;  // bytes read, or -1 with the host error in err
        int err;
    } slot[AHEAD_SLOTS];
    int first = 0;          // the slot the stream takes next
    int ready = 0;          // slots read, from first on
    bool reading = false;   // the thread is reading the slot after them
    int64_t next = 0;       // the offset the thread reads next
    bool stopped = false;   // a read gave the end of the file or failed: read no further
    bool quit = false;
    bool reader_asleep = false;
    bool taker_asleep = false;
};

namespace {

bool may_read(const ReadAhead* a) { return !a->quit && !a->stopped && a->ready < AHEAD_SLOTS; }

void read_loop(ReadAhead* a) {
    std::unique_lock<std::mutex> lock(a->m);
    while (true) {
        // Asleep until there is room for half the ring.
        if (!may_read(a) || (a->ready > AHEAD_SLOTS / 2 && !a->taker_asleep)) {
            a->reader_asleep = true;
            a->cv.wait(lock, [a] { return a->quit || (!a->stopped && a->ready <= AHEAD_SLOTS / 2); });
            a->reader_asleep = false;
            if (a->quit) return;
        }
        while (may_read(a)) {
            ReadAhead::Slot& s = a->slot[(a->first + a->ready) % AHEAD_SLOTS];
            s.offset = a->next;
            a->reading = true;
            lock.unlock();
            ssize_t n;
            do n = pread(a->fd, s.buf.data(), a->stretch, s.offset);
            while (n < 0 && errno == EINTR);
            s.got = n;
            s.err = n < 0 ? errno : 0;
            lock.lock();
            a->reading = false;
            if (a->quit) return;
            a->ready++;
            if (n > 0) a->next += n;
            if (n < ssize_t(a->stretch)) a->stopped = true;
            if (a->taker_asleep) a->cv.notify_all();
        }
    }
}

// Waits until the thread reads nothing; the ring is then left as it is.
void settle(ReadAhead* a, std::unique_lock<std::mutex>& lock) {
    while (a->reading) {
        a->taker_asleep = true;
        a->cv.wait(lock);
        a->taker_asleep = false;
    }
}

}  // namespace

void ahead_ask(TextStream* s, int64_t offset, size_t count) {
    if (!s->ahead) {
        ReadAhead* a = new ReadAhead;
        a->fd = s->fd;
        a->stretch = std::min(count, s->buf.size());
        for (auto& slot : a->slot) slot.buf.resize(s->buf.size());
        a->next = offset;
        s->ahead = a;
        a->thread = std::thread(read_loop, a);
        return;
    }
    ReadAhead* a = s->ahead;
    std::unique_lock<std::mutex> lock(a->m);
    settle(a, lock);
    bool on_course = a->ready > 0 ? a->slot[a->first].offset == offset : a->next == offset;
    if (on_course && !(a->stopped && a->ready == 0)) return;
    // The stream went elsewhere: read on from where it is now.
    a->first = 0;
    a->ready = 0;
    a->next = offset;
    a->stopped = false;
    if (a->reader_asleep) a->cv.notify_all();
}

ssize_t ahead_take(TextStream* s, int64_t offset, int* err) {
    ReadAhead* a = s->ahead;
    if (!a) return AHEAD_NONE;
    std::unique_lock<std::mutex> lock(a->m);
    while (true) {
        if (a->ready > 0) {
            ReadAhead::Slot& slot = a->slot[a->first];
            if (slot.offset != offset) return AHEAD_NONE;
            ssize_t got = slot.got;
            *err = slot.err;
            if (got > 0) s->buf.swap(slot.buf);
            a->first = (a->first + 1) % AHEAD_SLOTS;
            a->ready--;
            if (a->reader_asleep && !a->stopped && a->ready <= AHEAD_SLOTS / 2) a->cv.notify_all();
            return got;
        }
        // Nothing read yet: worth waiting for only if it is this stretch.
        if (a->next != offset || a->stopped || (!a->reading && !may_read(a))) return AHEAD_NONE;
        a->taker_asleep = true;
        if (a->reader_asleep) a->cv.notify_all();
        a->cv.wait(lock);
        a->taker_asleep = false;
    }
}

void ahead_stop(TextStream* s) {
    ReadAhead* a = s->ahead;
    if (!a) return;
    {
        std::lock_guard<std::mutex> lock(a->m);
        a->quit = true;
        a->cv.notify_all();
    }
    a->thread.join();
    delete a;
    s->ahead = nullptr;
}
