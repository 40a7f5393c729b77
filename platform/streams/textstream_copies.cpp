// Copies of line ranges queued from a read stream to a write stream and made,
// in the order queued, by threads of their own, so that the reads and writes
// of the copies overlap the caller's work on what to copy next. Until the
// queue is waited for, both streams belong to those threads: every other call
// on either waits for the queued copies first (ts_settle).
//
// The ranges lie here and there in the file, one read each, and such a read
// costs mostly its call and the wait for memory: so several reads go at once.
// The copies are handed over in chunks of consecutive ranges. Into a disk
// file, gatherer threads each take a chunk and read its ranges (those close
// together in the file in one read: a log in reverse order lies so) into a
// buffer of the queue's; one writing thread takes the chunks in order and,
// when every range of one came whole and stands as it is (what reading its
// lines and writing them gives), writes its bytes where they belong in the
// output and gives the buffer back, while the gatherers read on into the
// others. Any other chunk the writing thread copies through the two streams,
// in its turn, as if nothing had been read ahead: a read ahead that fails
// fails nothing, the stream reads those bytes again. Only the writing thread
// writes the output, so its writes never wait for one another on the file.
// Into anything else (a pipe, a device) one copying thread reads each chunk
// ahead and writes it through the stream.
//
// A thread never leaves a chunk unaccounted for: between taking a chunk and
// counting it made, nothing it does can throw (its room is made beforehand,
// or what needs room is guarded: a failure thrown there is the copy's
// failure), so the caller's waits always end. What needs room on the
// caller's side (a chunk handed over) is made before anything changes; when
// it cannot be had, the queue ends and the caller makes the copies itself.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/fileio.h"
#include "platform/host/host.h"
#include "platform/dos/plat_internal.h"
#include "platform/streams/textstream_internal.h"

namespace {

struct CopyItem {
    int32_t start;
    int32_t end;
};

constexpr size_t COPY_BATCH = 256;              // copies handed over at a time: a chunk
constexpr size_t COPY_BATCH_BYTES = 256 * 1024; // ... or fewer, when their ranges make this much
constexpr size_t COPY_MAX_WAITING = 2048;       // copies handed over and not yet made
constexpr int32_t AHEAD_RANGE_MAX = 64 * 1024;  // longer ranges are only copied through the stream
constexpr int64_t AHEAD_GAP = 4 * 1024;         // ranges this close are read in one read
constexpr int64_t AHEAD_SPAN_MAX = 64 * 1024;   // the longest such read (each gatherer holds one)
constexpr int GATHERERS = 3;
constexpr int AHEAD_BUFFERS = 2;                // per gatherer: one being written while it reads into the other

thread_local bool on_copy_thread = false;

// Bytes read ahead for a chunk: each copy's bytes, when they came whole, one
// copy after another. The thread's that reads them, until it hands them to
// the thread that writes them.
struct Ahead {
    TsBytes bytes;
    size_t total = 0;           // bytes used
    std::vector<size_t> at;     // where each copy's bytes begin in bytes
    std::vector<bool> whole;    // its bytes came whole
    std::vector<size_t> order;  // the copies read ahead, in the order they lie in the file
    size_t reads = 0;           // the reads that took them
    bool lent = false;          // the queue's mutex: a chunk holds them until they are written
};

// The buffers read into, made once at their largest: grown chunk by chunk,
// each would be copied into one twice its size, and the thread's memory
// would keep every size it passed through. Without that room the reads go
// on all the same: they ask for room chunk by chunk, and a chunk they cannot
// read goes through the streams.
void ready_ahead(Ahead* a) {
    (void)plat_guarded([a] { a->bytes.reserve(COPY_BATCH_BYTES + size_t(AHEAD_RANGE_MAX)); });
}

// A reading thread's one read of ranges close together, made as ready_ahead.
void ready_span(TsBytes* span) {
    (void)plat_guarded([span] { span->reserve(size_t(AHEAD_SPAN_MAX)); });
}

// The bytes a copy asks to read ahead: 0 for one left to the stream.
size_t ahead_length(const CopyItem& c) {
    return c.end != 0 && c.end > c.start && c.end - c.start <= AHEAD_RANGE_MAX ? size_t(c.end - c.start) : 0;
}

// Reads ahead the ranges of the copies, those close together in one read.
void read_ahead(int fd, const std::vector<CopyItem>& work, Ahead* a, TsBytes* span) {
    size_t count = work.size();
    a->at.assign(count, 0);
    a->whole.assign(count, false);
    a->order.clear();
    a->reads = 0;
    size_t total = 0;
    for (size_t k = 0; k < count; ++k) {
        a->at[k] = total;
        size_t len = ahead_length(work[k]);
        total += len;
        if (len) a->order.push_back(k);
    }
    a->total = total;
    if (a->bytes.size() < total) a->bytes.resize(total);
    std::sort(a->order.begin(), a->order.end(), [&work](size_t x, size_t y) { return work[x].start < work[y].start; });
    for (size_t i = 0; i < a->order.size();) {
        int64_t from = work[a->order[i]].start, to = work[a->order[i]].end;
        size_t j = i + 1;
        while (j < a->order.size() && work[a->order[j]].start - to <= AHEAD_GAP &&
               std::max<int64_t>(to, work[a->order[j]].end) - from <= AHEAD_SPAN_MAX) {
            to = std::max<int64_t>(to, work[a->order[j]].end);
            ++j;
        }
        size_t got = 0;
        ++a->reads;
        if (j == i + 1) {
            size_t k = a->order[i];
            a->whole[k] = io_pread(fd, a->bytes.data() + a->at[k], size_t(to - from), from, &got) == HOST_OK &&
                          got == size_t(to - from);
        } else {
            if (span->size() < size_t(to - from)) span->resize(size_t(to - from));
            if (io_pread(fd, span->data(), size_t(to - from), from, &got) == HOST_OK) {
                for (size_t r = i; r < j; ++r) {
                    const CopyItem& c = work[a->order[r]];
                    size_t len = size_t(c.end - c.start), k = a->order[r];
                    if (size_t(c.start - from) + len > got) continue;
                    std::copy_n(span->data() + (c.start - from), len, a->bytes.data() + a->at[k]);
                    a->whole[k] = true;
                }
            }
        }
        i = j;
    }
}

// read_ahead, false when its room could not be had or a read threw (the
// copies then go through the streams, as if nothing had been read ahead).
bool read_ahead_whole(int fd, const std::vector<CopyItem>& work, Ahead* a, TsBytes* span) {
    if (plat_guarded([&] { read_ahead(fd, work, a, span); })) return true;
    *a = Ahead();
    return false;
}

// Whether every copy of the chunk came whole and stands as it is: then the
// chunk's bytes read ahead are its copy.
bool chunk_stands(const std::vector<CopyItem>& work, const Ahead& a) {
    for (size_t k = 0; k < work.size(); ++k) {
        if (!a.whole[k] || !ts_range_stands(a.bytes.data() + a.at[k], size_t(work[k].end - work[k].start)))
            return false;
    }
    return true;
}

// A chunk goes HANDED -> TAKEN (being read ahead) -> STANDS or OTHER (read),
// then, in the order of chunks, STANDS -> PLACED (its bytes' place in the
// output given) -> WRITING -> DONE, or OTHER -> TO_COPY (its turn to be
// copied through the streams, by the writing thread) -> DONE.
enum ChunkState {
    CHUNK_HANDED,
    CHUNK_TAKEN,
    CHUNK_STANDS,
    CHUNK_OTHER,
    CHUNK_PLACED,
    CHUNK_WRITING,
    CHUNK_TO_COPY,
    CHUNK_DONE
};

// Its items are the caller's until it is handed over, then never change;
// the other fields are guarded by the queue's mutex.
struct Chunk {
    std::vector<CopyItem> items;
    ChunkState state = CHUNK_HANDED;
    Ahead* ahead = nullptr;  // STANDS to WRITING: the buffer its bytes were read into
    bool writes_own = false; // STANDS on: its gatherer writes it, not the writing thread
    int64_t offset = 0;      // PLACED on: where its bytes go in the output
    int64_t end = 0;         // once placed or copied: the output offset after it
};

// Whether a chunk read ahead is written by the thread that read it: when a
// few long reads took its ranges (a log in reverse order), its bytes came
// fast and lie in that processor's cache, which the writing thread would
// have to fetch them from. Ranges read one at a time cost far more than
// that, and their writes, left to one thread, never wait on one another.
bool written_by_its_reader(const std::vector<CopyItem>& work, const Ahead& a) {
    return a.reads * 4 <= work.size();
}

// The queue's lists: a node is made by the caller before it hands a chunk
// over and moved in by splice, which cannot fail; the threads only unlink.
using Chunks = std::list<std::shared_ptr<Chunk>>;

}  // namespace

// Shared between the caller's thread and the queue's threads. Each field
// says whose it is: the caller's alone; fixed (set before the threads start,
// never changed after); or guarded by m. The two streams are neither: they
// belong to whichever thread copies through them, one at a time (the
// caller's once every copy handed over is made), so a thread that does not
// hold them marks a failure in the queue (out_failed), never in the stream.
struct CopyQueue {
    std::thread thread;                  // the caller's: started and joined by it
    std::vector<std::thread> gatherers;  // the caller's: started and joined by it
    std::mutex m;
    std::condition_variable cv_take;    // gatherers: a chunk to take and a buffer, or the end
    std::condition_variable cv_place;   // the copying or writing thread: a chunk, or the end
    std::condition_variable cv_placed;  // gatherers: their chunk placed
    std::condition_variable cv_done;    // the caller: copies made
    TextStream* in = nullptr;    // fixed
    TextStream* out = nullptr;   // fixed
    int n = 0;                   // fixed: the line room of the copies
    bool reading_ahead = false;  // fixed: bytes read ahead can stand for copies
    bool gathering = false;      // fixed: gatherers write chunks at their offsets (a disk file)
    bool commit_ahead = false;   // fixed: out's own sending ahead, held meanwhile
    std::vector<std::unique_ptr<Ahead>> buffers;  // fixed (gathering): AHEAD_BUFFERS for each gatherer,
                                                  //   made before the threads start
    std::vector<CopyItem> filling;  // the caller's: not yet handed over; room for COPY_BATCH always
    size_t filling_bytes = 0;       // the caller's: the bytes of their ranges
    bool synced = true;    // the caller's (gathering): next stands where the caller left the output stream
    Chunks to_take;        // m (gathering): handed over, not yet taken
    Chunks to_place;       // m: handed over, not yet placed or copied, in order
    Chunks to_finish;      // m (gathering): handed over, in order, until done
    size_t waiting = 0;    // m: copies handed over and not yet made
    int64_t next = 0;      // m (gathering): the output offset where the next chunk goes; the
                           //   caller also sets it unlocked while nothing is waiting
    int32_t in_after = -1; // m (gathering): where the read stream stands after the last copy, when
                           //   bytes read ahead made it (-1: the stream stands there itself); the
                           //   caller reads and resets it unlocked once nothing is waiting
    bool copying = false;  // m (gathering): a chunk's turn to be copied through the streams has
                           //   come: the places after it wait for what its copy writes
    bool closing = false;     // m: no more chunks come: the threads end
    bool cancel = false;      // m: the program is ending: make no more copies
    bool failed = false;      // m: a copy failed
    bool out_failed = false;  // m: a write of bytes read ahead into out failed: out is marked so at the end
    int dos_error = 0;        // m: the first failure's codes, for the caller
    int host_errno = 0;       // m
};

namespace {

CopyQueue* live_queue = nullptr;  // the caller's thread's: the one queue at work, if any


void note_failure(CopyQueue* q, int dos_error, int host_errno) {
    if (!q->failed) {
        q->dos_error = dos_error;
        q->host_errno = host_errno;
    }
    q->failed = true;
}

// One copy through the two streams, by the thread that holds them. False
// when it failed; a failure thrown in it (no room) fails the output.
bool copy_through_streams(CopyQueue* q, const CopyItem& c) {
    bool copied = false;
    if (plat_guarded([&] {
            copied = ts_seek(q->in, c.start, DOS_SEEK_SET) == 0 && ts_copy_lines(q->in, c.end, q->n, q->out) == 0;
        }))
        return copied;
    q->out->failed = true;
    return false;
}

// With the lock held: the chunks done at the front are let go, and what they
// hold (on the output, in order) goes on ahead of the output's commit.
void finish_front(CopyQueue* q) {
    int64_t done = -1;
    while (!q->to_finish.empty() && q->to_finish.front()->state == CHUNK_DONE) {
        done = q->to_finish.front()->end;
        q->to_finish.pop_front();
    }
    if (done >= 0 && q->commit_ahead && !q->cancel) ts_behind_upto(q->out, done);
}

// A chunk copied through the streams, from where the output stands in the
// order of chunks.
void copy_chunk(CopyQueue* q, Chunk* c, std::unique_lock<std::mutex>& lock) {
    int64_t at = q->next;
    q->in_after = -1;
    lock.unlock();
    bool failed = false;
    TextStream* out = q->out;  // written at its offsets: a disk file
    out->base = at;
    out->len = 0;
    for (const CopyItem& item : c->items)
        if (!copy_through_streams(q, item)) failed = true;
    if (!ts_flush_buffer(out)) failed = true;
    int dos_error = dos_last_error(), host_errno = plat_host_errno();
    lock.lock();
    if (failed) note_failure(q, dos_error, host_errno);
    q->next = c->end = out->base;
}

// With the lock held: the chunks at the front, in order, are given their
// place in the output, up to one still being read or one that must be
// copied through the streams, whose turn then comes (after it, the places
// follow from what its copy wrote).
void advance(CopyQueue* q) {
    while (!q->to_place.empty() && !q->cancel && !q->copying) {
        std::shared_ptr<Chunk> c = q->to_place.front();
        if (c->state == CHUNK_STANDS) {
            q->to_place.pop_front();
            c->offset = q->next;
            q->next = c->end = c->offset + int64_t(c->ahead->total);
            q->in_after = c->items.back().end;
            c->state = CHUNK_PLACED;
            if (c->writes_own) q->cv_placed.notify_all();
            else q->cv_place.notify_one();
        } else if (c->state == CHUNK_OTHER) {
            q->to_place.pop_front();
            q->copying = true;
            c->state = CHUNK_TO_COPY;
            q->cv_place.notify_one();
        } else {
            break;  // still being read ahead
        }
    }
}

// With the lock held: a chunk made; its copies counted, and the chunks done
// at the front let go.
void chunk_made(CopyQueue* q, Chunk* c) {
    c->state = CHUNK_DONE;
    q->waiting -= c->items.size();
    finish_front(q);
    q->cv_done.notify_all();
}

// Bytes read ahead written at their place in the output, the lock let go
// meanwhile; then the buffer is free again.
void write_ahead(CopyQueue* q, Chunk* c, std::unique_lock<std::mutex>& lock) {
    Ahead* a = c->ahead;
    int64_t offset = c->offset;
    int out_fd = q->out->fd;
    lock.unlock();
    size_t put = 0;
    bool ok = false;  // also when the call threw
    (void)plat_guarded([&] { ok = io_pwrite(out_fd, a->bytes.data(), a->total, offset, &put) == HOST_OK; });
    int dos_error = dos_last_error(), host_errno = plat_host_errno();
    lock.lock();
    if (!ok) {
        // Not out->failed: the writing thread may be copying through out
        // meanwhile, without the lock.
        q->out_failed = true;
        note_failure(q, dos_error, host_errno);
    }
    c->ahead = nullptr;
    a->lent = false;
    q->cv_take.notify_all();  // the gatherer it belongs to may wait for it
}

// The chunk the writing thread makes next: the first placed for it, or the
// one whose turn to be copied through the streams has come.
Chunk* next_to_write(CopyQueue* q) {
    for (const std::shared_ptr<Chunk>& c : q->to_finish)
        if ((c->state == CHUNK_PLACED && !c->writes_own) || c->state == CHUNK_TO_COPY) return c.get();
    return nullptr;
}

// The writing thread (into a disk file): the chunks placed for it, written
// from their bytes read ahead, and the chunks copied through the streams in
// their turn, which it alone holds meanwhile.
void write_loop(CopyQueue* q) {
    on_copy_thread = true;
    std::unique_lock<std::mutex> lock(q->m);
    while (true) {
        Chunk* c = nullptr;
        q->cv_place.wait(lock, [&] {
            return q->cancel || (c = next_to_write(q)) != nullptr || (q->closing && q->to_finish.empty());
        });
        if (q->cancel || !c) return;
        if (c->state == CHUNK_PLACED) {
            c->state = CHUNK_WRITING;
            write_ahead(q, c, lock);
        } else {
            copy_chunk(q, c, lock);
            q->copying = false;
            advance(q);
        }
        chunk_made(q, c);  // after which c may be gone
    }
}

// A gatherer: a chunk at a time, its ranges read into one of its buffers
// (which stay with the processor that fills them, chunk after chunk), which
// goes to the writing thread with the chunk when the bytes stand for it, or
// is written by the gatherer itself once placed.
void gather_loop(CopyQueue* q, int g) {
    on_copy_thread = true;
    TsBytes span;
    ready_span(&span);
    Ahead* mine[AHEAD_BUFFERS];
    for (int k = 0; k < AHEAD_BUFFERS; ++k) mine[k] = q->buffers[size_t(g * AHEAD_BUFFERS + k)].get();
    auto free_one = [&mine]() -> Ahead* {
        for (Ahead* a : mine)
            if (!a->lent) return a;
        return nullptr;
    };
    std::unique_lock<std::mutex> lock(q->m);
    while (true) {
        q->cv_take.wait(lock, [&] { return q->cancel || (q->to_take.empty() ? q->closing : free_one() != nullptr); });
        if (q->to_take.empty() || q->cancel) return;
        std::shared_ptr<Chunk> c = q->to_take.front();
        q->to_take.pop_front();
        Ahead* a = free_one();
        a->lent = true;
        c->state = CHUNK_TAKEN;
        int in_fd = q->in->fd;
        lock.unlock();
        bool stands = read_ahead_whole(in_fd, c->items, a, &span) && chunk_stands(c->items, *a);
        bool own = stands && written_by_its_reader(c->items, *a);
        lock.lock();
        if (stands) {
            c->ahead = a;
            c->writes_own = own;
        } else {
            a->lent = false;
        }
        c->state = stands ? CHUNK_STANDS : CHUNK_OTHER;
        advance(q);
        if (!own) continue;
        q->cv_placed.wait(lock, [&] { return c->state == CHUNK_PLACED || q->cancel; });
        if (q->cancel) return;
        c->state = CHUNK_WRITING;
        write_ahead(q, c.get(), lock);
        chunk_made(q, c.get());
    }
}

// Into anything but a disk file: each chunk in turn, read ahead, then each
// copy from its bytes when they stand as they are, else through the streams.
void copy_loop(CopyQueue* q) {
    on_copy_thread = true;
    Ahead ahead;
    TsBytes span;
    std::unique_lock<std::mutex> lock(q->m);
    while (true) {
        q->cv_place.wait(lock, [q] { return !q->to_place.empty() || q->closing; });
        if (q->to_place.empty()) return;
        std::shared_ptr<Chunk> c = q->to_place.front();
        q->to_place.pop_front();
        bool cancel = q->cancel;
        lock.unlock();
        bool failed = false;
        if (!cancel) {
            bool have_ahead = q->reading_ahead && read_ahead_whole(q->in->fd, c->items, &ahead, &span);
            for (size_t k = 0; k < c->items.size(); ++k) {
                const CopyItem& item = c->items[k];
                int r = 0;
                if (have_ahead && ahead.whole[k] &&
                    !plat_guarded([&] {
                        r = ts_append_as_it_stands(q->out, ahead.bytes.data() + ahead.at[k],
                                                   size_t(item.end - item.start));
                    }))
                    r = -1;
                if (r < 0 || (r == 0 && !copy_through_streams(q, item))) failed = true;
            }
        }
        int dos_error = dos_last_error(), host_errno = plat_host_errno();
        lock.lock();
        if (failed) note_failure(q, dos_error, host_errno);
        q->waiting -= c->items.size();
        q->cv_done.notify_all();
    }
}

// Gathering: the output stream as the caller leaves it is where the next
// chunk goes. Called by the caller's thread, the queue idle, without the
// lock: its calls may run the break handler, which stops the queue.
void sync_from_output(CopyQueue* q) {
    if (!q->gathering || q->synced) return;
    if (!ts_flush_buffer(q->out)) q->out->failed = true;
    q->next = q->out->base;
    q->synced = true;
}

// Gathering: the output stream stands after the chunks made, for the caller.
// Called by the caller's thread, every copy made.
void sync_to_output(CopyQueue* q) {
    if (!q->gathering || !q->synced) return;
    q->out->base = q->next;  // written at its offsets: a disk file
    q->out->len = 0;
    q->synced = false;
    if (q->in_after >= 0) {
        // As ts_seek leaves it for an offset outside its buffer.
        TextStream* in = q->in;
        in->base = q->in_after;
        in->len = in->pos = 0;
        in->at_ctrl_z = false;
        in->next_fill = TS_SEEK_FILL;
        q->in_after = -1;
    }
}

// The copies filling handed over as a chunk. False when the room for it
// cannot be had: then nothing has changed, the copies are still filling.
bool hand_over(CopyQueue* q) {
    if (q->filling.empty()) return true;
    std::shared_ptr<Chunk> c;
    std::vector<CopyItem> next_filling;
    Chunks take, place, finish;
    if (!plat_guarded([&] {
            c = std::make_shared<Chunk>();
            next_filling.reserve(COPY_BATCH);
            place.push_back(c);
            if (q->gathering) {
                take.push_back(c);
                finish.push_back(c);
            }
        }))
        return false;
    c->items.swap(q->filling);
    q->filling.swap(next_filling);
    q->filling_bytes = 0;
    std::unique_lock<std::mutex> lock(q->m);
    ts_wait_answering(q->cv_done, lock, [q] { return q->waiting < COPY_MAX_WAITING; });
    if (q->waiting == 0 && !q->synced) {
        lock.unlock();  // idle: nothing but this thread touches the output
        sync_from_output(q);
        lock.lock();
    }
    q->waiting += c->items.size();
    q->to_take.splice(q->to_take.end(), take);
    q->to_place.splice(q->to_place.end(), place);
    q->to_finish.splice(q->to_finish.end(), finish);
    if (q->gathering) q->cv_take.notify_one();
    else q->cv_place.notify_one();  // while gathering, the writing thread waits for a chunk read
    return true;
}

// Ends the queue: with cancel, copies not yet begun are not made, and a
// thread blocked on a pipe or device that takes nothing is let go. Without
// it, every copy queued is made: those that could not be handed over for
// want of room by the caller itself, once the threads are gone; the caller
// then copies everything itself up to the stream's end.
int finish(CopyQueue* q, bool cancel) {
    std::vector<CopyItem> left;  // queued, and not handed over for want of room
    if (!cancel) {
        if (!hand_over(q)) left.swap(q->filling);
        std::unique_lock<std::mutex> lock(q->m);
        ts_wait_answering(q->cv_done, lock, [q] { return q->waiting == 0; });
    }
    {
        std::lock_guard<std::mutex> lock(q->m);
        q->closing = true;
        q->cancel = cancel;
        q->cv_take.notify_all();
        q->cv_place.notify_all();
        q->cv_placed.notify_all();
    }
    bool waits_cancelled = cancel && host_cancel_waits(true) == HOST_OK;
    if (q->thread.joinable()) q->thread.join();
    for (std::thread& g : q->gatherers)
        if (g.joinable()) g.join();
    if (waits_cancelled) (void)host_cancel_waits(false);  // the threads are gone: nothing waits now
    if (live_queue == q) live_queue = nullptr;
    if (q->out_failed) q->out->failed = true;
    if (!cancel) sync_to_output(q);
    if (q->gathering) {
        q->out->commit_ahead = q->commit_ahead;
        // What went on ahead so far is the output's own, up to where it stands.
        if (q->out->behind_from > q->out->base) q->out->behind_from = q->out->base;
    }
    bool failed = q->failed;
    if (q->failed) plat_fail(q->dos_error, q->host_errno);
    q->in->copies = nullptr;
    q->out->copies = nullptr;
    if (!left.empty()) q->out->no_copy_threads = true;
    for (const CopyItem& c : left) {
        if (failed) break;  // the output has failed already: the error stays the first one
        failed = ts_seek(q->in, c.start, DOS_SEEK_SET) != 0 || ts_copy_lines(q->in, c.end, q->n, q->out) != 0;
    }
    delete q;
    return failed ? -1 : 0;
}

// At the program's end, a queue still at work stops before the streams and
// files it uses are touched by what ends the program.
void stop_at_exit() {
    if (live_queue) finish(live_queue, true);
}

// Waits until every copy queued so far is made; the threads stay for more.
// When the copies cannot be handed over for want of room, the queue ends
// instead (the caller copies from here on).
void drain(CopyQueue* q) {
    if (!hand_over(q)) {
        (void)finish(q, false);  // a failure of a copy is the streams' own: their calls report it
        return;
    }
    {
        std::unique_lock<std::mutex> lock(q->m);
        ts_wait_answering(q->cv_done, lock, [q] { return q->waiting == 0; });
    }
    sync_to_output(q);
}

// The copying thread, or the writing thread and the gatherers (as many as
// can be had, at least one); false when they cannot be had. Interruptions
// stay with the caller's thread, where a blocked call ends and the break
// handler runs.
bool start_threads(CopyQueue* q) {
    if (!q->gathering) return plat_thread_start(&q->thread, [q] { copy_loop(q); });
    if (!plat_guarded([q] {
            q->gatherers.reserve(GATHERERS);
            for (int k = 0; k < GATHERERS * AHEAD_BUFFERS; ++k) q->buffers.push_back(std::make_unique<Ahead>());
        }))
        return false;
    for (const std::unique_ptr<Ahead>& a : q->buffers) ready_ahead(a.get());
    if (!plat_thread_start(&q->thread, [q] { write_loop(q); })) return false;
    for (int g = 0; g < GATHERERS; ++g) {
        std::thread t;
        if (!plat_thread_start(&t, [q, g] { gather_loop(q, g); })) break;
        q->gatherers.push_back(std::move(t));  // within the room reserved
    }
    return !q->gatherers.empty();
}

}  // namespace

void ts_settle(TextStream* s) {
    if (s->copies && !on_copy_thread) drain(s->copies);
}

void ts_end_copies(TextStream* s) {
    if (s->copies && !on_copy_thread) finish(s->copies, false);
}

int ts_queue_copy(TextStream* in, int32_t start, int32_t end, int n, TextStream* out) {
    if (on_copy_thread || in->writing || !out->writing || n <= 1 || in == out || out->no_copy_threads) return -1;
    CopyQueue* q = out->copies;
    if (q && (q->in != in || q->n != n)) {
        finish(q, false);
        q = nullptr;
    }
    if (in->copies && in->copies != q) finish(in->copies, false);
    if (out->no_copy_threads) return -1;  // a queue just ended for want of room
    if (!q) {
        static bool hooked = false;
        if (!hooked) std::atexit(stop_at_exit);
        hooked = true;
        if (live_queue) finish(live_queue, false);
        q = new (std::nothrow) CopyQueue;
        if (!q || !plat_guarded([q] { q->filling.reserve(COPY_BATCH); })) {
            delete q;  // no room for a queue: the caller copies, as without threads
            out->no_copy_threads = true;
            return -1;
        }
        q->in = in;
        q->out = out;
        q->n = n;
        // Bytes read ahead stand for a copy only between text streams, from
        // a file read at any offset with no copy of its own being made; they
        // are written at offsets only into a disk file.
        q->reading_ahead = in->text && out->text && !in->in_order && !in->tee;
        q->gathering = q->reading_ahead && out->at_offsets && !out->failed;
        if (q->gathering) {
            q->commit_ahead = out->commit_ahead;
            out->commit_ahead = false;  // the queue sends on what its chunks have written
            q->synced = false;
            sync_from_output(q);
        }
        in->copies = out->copies = q;
        live_queue = q;
        if (!start_threads(q)) {
            // The caller copies them itself, from here to the stream's end.
            finish(q, true);
            out->no_copy_threads = true;
            return -1;
        }
    }
    q->filling.push_back(CopyItem{start, end});  // within the room it always has
    q->filling_bytes += end > start ? size_t(end - start) : 0;
    if ((q->filling.size() >= COPY_BATCH || q->filling_bytes >= COPY_BATCH_BYTES) && !hand_over(q)) {
        // No room to hand them over: the queue ends, its copies made, this
        // one too, and the caller copies from here on. A failure among them
        // is the streams' own, as every failure of a copy is.
        (void)finish(q, false);
    }
    return 0;
}

void ts_abort_copies() {
    if (on_copy_thread) return;
    if (live_queue) finish(live_queue, true);
    ts_tee_abort();
    ts_behind_abort();
}

int ts_wait_copies(TextStream* out) {
    if (on_copy_thread || !out->copies || out->copies->out != out) return 0;
    return finish(out->copies, false);
}
