// The inside of a DOS text stream, shared by its buffer and file side
// (textstream.cpp), its line side (textstream_lines.cpp), its queued copies
// (textstream_copies.cpp) and its writing ahead of a commit
// (textstream_writebehind.cpp).
//
// Read buffer:   file  ... [base ............ base+len) ...
//                buf        [0 ..... pos ..... len)
//                                    ^ next byte delivered; tell = base + pos
// Write buffer:  buf[0..len) is pending at file offset base; tell = base + len.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform/streams/textstream.h"

constexpr size_t TS_BUFFER = 256 * 1024;   // bytes held per read stream
constexpr size_t TS_WRITE_BUFFER = 1024 * 1024;  // per write stream: fewer, longer writes
constexpr size_t TS_SEEK_FILL = 8 * 1024;  // first fill after a seek out of the buffer; doubles
constexpr size_t TS_TEE_CHUNK = 64 * 1024;  // bytes a copy or a skip reads afresh at a time
constexpr size_t TS_BEHIND_STRETCH = 2 * 1024 * 1024;  // written bytes handed on at a time ahead of a commit
constexpr char CTRL_Z = 0x1A;             // the end of a DOS text file

// Bytes that a buffer's growth leaves as they are: a stream's bytes are only
// read where they were filled, and memory never written costs the process
// nothing, while a buffer made zero would take its whole size at once.
template <typename T>
struct LeftAsIs : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = LeftAsIs<U>;
    };
    LeftAsIs() = default;
    template <typename U>
    LeftAsIs(const LeftAsIs<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
    }
};
using TsBytes = std::vector<char, LeftAsIs<char>>;

// How often the caller's thread, waiting for a stream's threads, looks
// whether an interruption has come for its handler.
constexpr std::chrono::milliseconds TS_BREAK_LOOK_EVERY{10};

// The caller's wait for a stream's threads: an interruption that comes
// meanwhile runs the break handler on this thread (the lock let go), which
// stops the threads and ends the program, or returns and the wait goes on.
template <typename Ready>
void ts_wait_answering(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!ready()) {
        cv.wait_for(lock, TS_BREAK_LOOK_EVERY);
        if (!ready() && plat_break_pending() != 0 && plat_break_takeable()) {
            lock.unlock();
            dos_check_break();
            lock.lock();
        }
    }
}

struct CopyQueue;
struct TeeCopy;
struct WriteBehind;

// Every field is its caller's, except while copies are queued from or to the
// stream (copies set): it then belongs to the queue's threads, one at a time,
// until the caller waits for them (CopyQueue says how).
struct TextStream {
    int fd = -1;  // DOS handle
    bool writing = false;
    bool text = true;                 // translate (else binary)
    TsBytes buf;                      // TS_BUFFER bytes (TS_WRITE_BUFFER to write)
    int64_t base = 0;                 // file offset of buf[0]
    size_t len = 0;                   // read: bytes held; write: bytes pending
    size_t pos = 0;                   // read: next byte to deliver
    size_t next_fill = TS_BUFFER;     // read: size of the next fill
    size_t ctrl_z = 0;                // read: index of the first Ctrl-Z at or after pos, len when none
    size_t first_ctrl_z = 0;          // read: index of the buffer's first Ctrl-Z, len when none
    bool at_ctrl_z = false;     // read: stopped at a Ctrl-Z at base + pos
    bool in_order = false;      // read: the handle gives its bytes only in order (a pipe, a device)
    bool attached = false;      // a handle the program was given (ts_attach), not one it opened
    int64_t next_read = 0;      // read in order: file offset of the next byte the handle gives
    CopyQueue* copies = nullptr; // copies queued from or to this stream, not yet waited for
    bool no_copy_threads = false; // write: its copying threads could not be had: the caller copies
    bool at_offsets = false;    // write: a disk file, written at the stream's offsets
    bool commit_ahead = false;  // write: the file is to be committed; its bytes go on ahead
    int64_t behind_from = 0;    // write ahead: file offset of the first byte not handed on
    WriteBehind* behind = nullptr; // write ahead: the stretches handed on, until waited for
    bool failed = false;        // a read or write failed
    TextStream* tee = nullptr;  // read: the byte-for-byte copy, if any
    int64_t tee_pos = 0;        // the copy holds the file up to this offset
    bool tee_failed = false;    // a write to the copy failed
    TeeCopy* tee_copy = nullptr; // the copy made by a thread of its own (on both streams), until finished
};

// The file offset of the next byte read or written.
inline int64_t position(const TextStream* s) { return s->base + int64_t(s->writing ? s->len : s->pos); }

// The widest vector instructions the line side uses: 2 AVX-512, 1 AVX2, 0
// SSE2 (or none off x86). Set from the processor; tests lower it to check
// every path on one machine.
extern int ts_vector_level;

// Queued copies (textstream_copies.cpp): every public entry of a stream
// calls ts_settle first, which waits for the copies queued from or to it;
// ts_end_copies also ends the copying thread (a stream about to close).
void ts_settle(TextStream* s);
void ts_end_copies(TextStream* s);

// Writing ahead of a commit (textstream_writebehind.cpp). After each write of a
// stream with commit_ahead: hands on the bytes since behind_from once they
// make a stretch. ts_behind_wait waits for the stream's stretches (false,
// the stream marked failed and the error state set, when one failed);
// ts_behind_abort drops every stretch not begun, the program ending.
void ts_behind_written(TextStream* s);
// The same for bytes written up to file offset end some other way (at
// offsets, by another thread): hands on [behind_from, end) once it makes a
// stretch.
void ts_behind_upto(TextStream* s, int64_t end);
bool ts_behind_wait(TextStream* s);
void ts_behind_abort();

// The byte-for-byte copy made by a thread of its own (textstream_teecopy.cpp).
// ts_tee_thread starts it for in, from in->tee_pos, into copy where it
// stands; false when it cannot (the file is read in order, the copy is no
// disk file, no thread or room): the stream then copies as it reads.
// ts_tee_thread_finish waits for the copy to the file's end;
// ts_tee_thread_stop ends it after its current block (the copy then not
// whole); either takes the stream of either side. ts_tee_abort stops every
// one, the program ending.
bool ts_tee_thread(TextStream* in, TextStream* copy);
void ts_tee_thread_finish(TextStream* s);
void ts_tee_thread_stop(TextStream* s);
void ts_tee_abort();

// Line side (textstream_lines.cpp). ts_range_stands: whether the bytes of a
// range are what reading its lines and writing them to a text stream gives
// back (they end with an LF, hold no Ctrl-Z, and every CR stands just before
// an LF). ts_append_as_it_stands appends such bytes raw to the text write
// stream: 1. Any other bytes: 0, nothing written. -1 when the stream has
// failed or its write fails.
bool ts_range_stands(const char* p, size_t n);
int ts_append_as_it_stands(TextStream* out, const char* p, size_t n);

// Buffer and file side (textstream.cpp).
bool ts_write_bytes(TextStream* s, const char* p, size_t n);  // translated in text mode
bool ts_flush_buffer(TextStream* s);                          // the write buffer to the file
// One read at a file offset; -1 on a failure (marked on the stream), else the
// bytes read, fewer than asked only at the end of the file. A stream read in
// order reaches offsets at or after the handle's next byte only (those
// before it fail with DOSERR_SEEK).
int64_t ts_read_at(TextStream* s, char* to, size_t count, int64_t offset);
bool ts_append(TextStream* s, const char* p, size_t n);       // raw into the write buffer
void ts_find_ctrl_z(TextStream* s, size_t from);
bool ts_fill(TextStream* s);
bool ts_extend(TextStream* s, size_t want);
