// The byte-for-byte copy of a file read from a disk, made by a thread of its
// own. A read stream with a copy (ts_tee) hands its bytes to the copy as it
// goes; when the file can be read at any offset and the copy is a disk file,
// a thread instead reads the file from where the copy begins to its end and
// writes each block where it belongs in the copy, beside the caller's own
// reading of the file, which then writes nothing. The copy is the same
// either way: every byte of the file from that offset on, a Ctrl-Z and what
// follows it included. While the thread works the copy stream is its own;
// the caller takes it back when the copy is finished (ts_tee_finish waits
// for the thread, and a failure of it becomes the failure of the stream it
// was in: a read the file's, a write the copy's, with their codes). Ending
// either stream first, an interruption (ts_abort_copies) and the program's
// end stop the thread after its current block and wait for it.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/fileio.h"
#include "platform/host/host.h"
#include "platform/dos/plat_internal.h"
#include "platform/streams/textstream_internal.h"

namespace {

constexpr size_t TEE_BLOCK = 256 * 1024;  // bytes read and written at a time

}  // namespace

// Made and ended by the caller's thread; between, the fields below thread
// are the copying thread's until it is joined.
struct TeeCopy {
    std::thread thread;
    std::atomic<bool> stop{false};  // set by the caller: end after the current block
    TextStream* in = nullptr;       // the streams, fixed
    TextStream* copy = nullptr;
    int in_fd = -1;                 // fixed
    int copy_fd = -1;
    int64_t from = 0;               // fixed: the file offset where the copy begins
    int64_t copy_at = 0;            // fixed: where that byte goes in the copy
    bool commit_ahead = false;      // fixed: the copy's bytes go on ahead of its commit
    TsBytes block;
    int64_t copied = 0;             // the thread's: bytes copied
    bool read_failed = false;       // the thread's: what ended it, with the codes
    bool write_failed = false;
    int dos_error = 0;
    int host_errno = 0;
    std::mutex m;
    std::condition_variable cv;     // with m: the thread has done
    bool done = false;              // m: it copies no more
    bool ending = false;            // the caller's: a wait for it to end is under way
};

namespace {

std::vector<TeeCopy*> live;  // the caller's thread's: the copies at work

void copy_blocks(TeeCopy* t) {
    while (!t->stop.load()) {
        size_t got = 0, put = 0;
        if (io_pread(t->in_fd, t->block.data(), t->block.size(), t->from + t->copied, &got) != HOST_OK) {
            t->read_failed = true;
            break;
        }
        if (got == 0) return;  // the end of the file
        if (io_pwrite(t->copy_fd, t->block.data(), got, t->copy_at + t->copied, &put) != HOST_OK || put != got) {
            t->write_failed = true;
            t->copied += int64_t(put);
            break;
        }
        t->copied += int64_t(got);
        // The copy stream's fields are this thread's meanwhile.
        if (t->commit_ahead) ts_behind_upto(t->copy, t->copy_at + t->copied);
    }
    t->dos_error = dos_last_error();
    t->host_errno = plat_host_errno();
}

void tee_loop(TeeCopy* t) {
    copy_blocks(t);
    std::lock_guard<std::mutex> lock(t->m);
    t->done = true;
    t->cv.notify_all();
}

void stop_all_at_exit() { ts_tee_abort(); }

// The thread joined and what it did made the streams' own (a failure set as
// the caller's error state, as the stream's own read or write would set it).
// The wait answers an interruption; when the handler stops the copies
// meanwhile (undoing the run), this copy has ended when it returns, and the
// wait under way takes it from there.
void end_copy(TeeCopy* t, bool stop) {
    if (stop) t->stop.store(true);
    if (t->ending) {
        std::unique_lock<std::mutex> lock(t->m);
        t->cv.wait(lock, [t] { return t->done; });
        return;
    }
    t->ending = true;
    {
        std::unique_lock<std::mutex> lock(t->m);
        ts_wait_answering(t->cv, lock, [t] { return t->done; });
    }
    t->thread.join();
    for (size_t k = 0; k < live.size(); ++k)
        if (live[k] == t) {
            live.erase(live.begin() + ptrdiff_t(k));
            break;
        }
    TextStream* in = t->in;
    TextStream* copy = t->copy;
    in->tee_pos = t->from + t->copied;
    copy->base = t->copy_at + t->copied;
    copy->len = 0;
    if (t->read_failed) {
        in->failed = true;
        in->tee_failed = true;
    }
    if (t->write_failed) {
        copy->failed = true;
        in->tee_failed = true;
    }
    if (t->read_failed || t->write_failed) plat_fail(t->dos_error, t->host_errno);
    // Stopped before the end: the copy is not whole, and goes no further.
    if (stop && !t->read_failed && !t->write_failed) in->tee_failed = true;
    in->tee_copy = nullptr;
    copy->tee_copy = nullptr;
    delete t;
}

}  // namespace

bool ts_tee_thread(TextStream* in, TextStream* copy) {
    // A handle the program was given (standard input from a file) may share
    // its position with the program that gave it, which reads at offsets
    // from two threads at once could leave elsewhere on some hosts: the
    // stream copies it as it reads.
    if (in->in_order || in->attached || !copy->at_offsets || copy->failed || copy->copies || copy->len != 0)
        return false;
    static bool hooked = false;
    if (!hooked && std::atexit(stop_all_at_exit) != 0) return false;
    hooked = true;
    TeeCopy* t = new (std::nothrow) TeeCopy;
    if (!t) return false;
    if (!plat_guarded([t] {
            t->block.resize(TEE_BLOCK);
            live.reserve(live.size() + 1);
        })) {
        delete t;
        return false;
    }
    t->in = in;
    t->copy = copy;
    t->in_fd = in->fd;
    t->copy_fd = copy->fd;
    t->from = in->tee_pos;
    t->copy_at = copy->base;
    t->commit_ahead = copy->commit_ahead;
    if (!plat_thread_start(&t->thread, [t] { tee_loop(t); })) {
        delete t;
        return false;  // the caller's stream copies as it reads
    }
    live.push_back(t);  // within the room reserved
    in->tee_copy = copy->tee_copy = t;
    return true;
}

void ts_tee_thread_finish(TextStream* s) {
    if (s->tee_copy) end_copy(s->tee_copy, false);
}

void ts_tee_thread_stop(TextStream* s) {
    if (s->tee_copy) end_copy(s->tee_copy, true);
}

void ts_tee_abort() {
    // One whose end is being waited for stays in the list: that wait ends it.
    for (size_t k = live.size(); k-- > 0;) end_copy(live[k], true);
}
