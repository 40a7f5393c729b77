// DOS text streams over host files with large buffers: opening, the read
// buffer and its fills, writing (each LF a CR LF in text mode), positions,
// seeks and the byte-for-byte copy. Lines are read in textstream_lines.cpp.
#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <new>

#include "platform/dos/dos.h"
#include "platform/dos/fileio.h"
#include "platform/host/host.h"
#include "platform/dos/plat_internal.h"
#include "platform/streams/textstream_internal.h"

namespace {

// Writes n bytes to the stream's file where the stream stands (at that
// offset in a disk file, whatever the handle's position; else where the
// handle stands); the position moves by what went out. False (the stream
// marked) on a failure or a short write.
bool write_out(TextStream* s, const char* p, size_t n) {
    size_t put = 0;
    bool ok = (s->at_offsets ? io_pwrite(s->fd, p, n, s->base, &put) : io_write(s->fd, p, n, &put)) == HOST_OK;
    s->base += int64_t(put);
    if (!ok) s->failed = true;
    if (ok && s->commit_ahead) ts_behind_written(s);
    return ok;
}

}  // namespace

bool ts_flush_buffer(TextStream* s) {
    if (s->len == 0) return !s->failed;
    write_out(s, s->buf.data(), s->len);
    s->len = 0;
    return !s->failed;
}

// A stretch this long goes to the file from where it lies, not through the
// buffer: a write that gains nothing from gathering, whatever reads it came from.
constexpr size_t TS_DIRECT_WRITE = 64 * 1024;

bool ts_append(TextStream* s, const char* p, size_t n) {
    if (n >= TS_DIRECT_WRITE) return ts_flush_buffer(s) && write_out(s, p, n);
    while (n > 0) {
        if (s->len == s->buf.size() && !ts_flush_buffer(s)) return false;
        size_t take = std::min(n, s->buf.size() - s->len);
        std::memcpy(s->buf.data() + s->len, p, take);
        s->len += take;
        p += take;
        n -= take;
    }
    return true;
}

bool ts_write_bytes(TextStream* s, const char* p, size_t n) {
    if (s->failed) return false;
    if (!s->text) return ts_append(s, p, n);
    const char* end = p + n;
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* stop = lf ? lf : end;
        if (!ts_append(s, p, size_t(stop - p))) return false;
        if (lf && !ts_append(s, "\r\n", 2)) return false;
        p = lf ? lf + 1 : end;
    }
    return true;
}

namespace {

// A stream read in order: the bytes of [offset, offset + count) from the
// handle, skipping what lies before offset; fewer only at the end.
HostStatus read_in_order(TextStream* s, char* to, size_t count, int64_t offset, size_t* got) {
    *got = 0;
    if (offset < s->next_read) {
        plat_fail(DOSERR_SEEK, host_error_of(CAUSE_NOT_SEEKABLE));
        return HOST_FAILED;
    }
    std::vector<char> skip;
    if (s->next_read < offset && !plat_guarded([&skip] { skip.resize(TS_TEE_CHUNK); })) return HOST_FAILED;
    while (s->next_read < offset) {  // a seek went ahead of the bytes read
        size_t n;
        size_t want = size_t(std::min<int64_t>(offset - s->next_read, int64_t(skip.size())));
        if (io_read(s->fd, skip.data(), want, &n) != HOST_OK) return HOST_FAILED;
        if (n == 0) return HOST_OK;
        s->next_read += int64_t(n);
    }
    while (*got < count) {
        size_t n;
        if (io_read(s->fd, to + *got, count - *got, &n) != HOST_OK) return HOST_FAILED;
        if (n == 0) break;
        *got += n;
        s->next_read += int64_t(n);
    }
    return HOST_OK;
}

}  // namespace

// One read at a file offset (in order for a pipe). A failure marks the
// stream and keeps the host error for the error report; -1 then, else the
// bytes read (0 at the end of the file).
int64_t ts_read_at(TextStream* s, char* to, size_t count, int64_t offset) {
    size_t got = 0;
    HostStatus st = s->in_order ? read_in_order(s, to, count, offset, &got)
                                : io_pread(s->fd, to, count, offset, &got);
    if (st != HOST_OK) {
        s->failed = true;
        return -1;
    }
    return int64_t(got);
}

// Brings the copy up to file offset `to` (or the end of the file): from the
// buffer where it holds the bytes, else read afresh (without room for that,
// the copy fails, as a failed read would fail it).
static void tee_advance(TextStream* s, int64_t to) {
    if (!s->tee || s->tee_failed || s->tee_copy) return;  // a thread of its own makes the copy
    std::vector<char> chunk;
    while (s->tee_pos < to) {
        const char* p;
        size_t n;
        if (s->tee_pos >= s->base && s->tee_pos < s->base + int64_t(s->len)) {
            p = s->buf.data() + (s->tee_pos - s->base);
            n = size_t(std::min(to, s->base + int64_t(s->len)) - s->tee_pos);
        } else {
            if (!plat_guarded([&chunk] { chunk.resize(TS_TEE_CHUNK); })) {
                s->tee_failed = true;
                return;
            }
            size_t want = size_t(std::min<int64_t>(to - s->tee_pos, int64_t(TS_TEE_CHUNK)));
            int64_t r = ts_read_at(s, chunk.data(), want, s->tee_pos);
            if (r < 0) s->tee_failed = true;
            if (r <= 0) return;
            p = chunk.data();
            n = size_t(r);
        }
        if (!ts_write_bytes(s->tee, p, n)) {
            s->tee_failed = true;
            return;
        }
        s->tee_pos += int64_t(n);
    }
}

// The first Ctrl-Z at or after index from of the buffer.
void ts_find_ctrl_z(TextStream* s, size_t from) {
    const void* z = std::memchr(s->buf.data() + from, CTRL_Z, s->len - from);
    s->ctrl_z = z ? size_t(static_cast<const char*>(z) - s->buf.data()) : s->len;
    if (from == 0) s->first_ctrl_z = s->ctrl_z;
}

// Replaces the consumed buffer with the next bytes of the file.
bool ts_fill(TextStream* s) {
    assert(s->pos == s->len);
    tee_advance(s, s->base + int64_t(s->len));
    s->base += int64_t(s->len);
    s->len = s->pos = 0;
    size_t want = std::min(s->next_fill, s->buf.size());
    int64_t n = ts_read_at(s, s->buf.data(), want, s->base);
    if (n <= 0) return false;
    s->len = size_t(n);
    // Searched once per fill, so that a line read never looks past its own end.
    ts_find_ctrl_z(s, 0);
    s->next_fill = std::min(s->next_fill * 2, s->buf.size());
    return true;
}

// Keeps the bytes not yet delivered, moved to the front of the buffer, and
// reads up to `want` more behind them. False when nothing more could be read.
bool ts_extend(TextStream* s, size_t want) {
    if (s->pos > 0) {
        tee_advance(s, s->base + int64_t(s->pos));
        size_t keep = s->len - s->pos;
        std::memmove(s->buf.data(), s->buf.data() + s->pos, keep);
        s->base += int64_t(s->pos);
        s->len = keep;
        s->pos = 0;
    }
    size_t get = std::min(want, s->buf.size() - s->len);
    if (get == 0) return false;
    int64_t n = ts_read_at(s, s->buf.data() + s->len, get, s->base + int64_t(s->len));
    if (n <= 0) return false;
    s->len += size_t(n);
    ts_find_ctrl_z(s, 0);
    return true;
}

namespace {

struct Mode {
    bool writing;
    bool text;
    bool commit;  // "c": the file is to be committed
};

// "r" or "w", then "t" or "b" (binary) at most once each, and for "w" "c".
// False for another mode.
bool parse_mode(const char* mode, Mode* m) {
    if (mode[0] != 'r' && mode[0] != 'w') return false;
    *m = Mode{mode[0] == 'w', true, false};
    for (const char* c = mode + 1; *c; ++c) {
        if (*c == 'b')
            m->text = false;
        else if (*c == 'c' && m->writing)
            m->commit = true;
        else if (*c != 't')
            return false;
    }
    return true;
}

// nullptr, with "not enough memory" set, when its room cannot be had.
TextStream* new_stream(int fd, const Mode& mode, const HostFileInfo& info) {
    bool writing = mode.writing;
    TextStream* s = new (std::nothrow) TextStream;
    if (!s || !plat_guarded([s, writing] { s->buf.resize(writing ? TS_WRITE_BUFFER : TS_BUFFER); })) {
        delete s;
        plat_fail(DOSERR_NO_MEMORY, host_error_for(DOSERR_NO_MEMORY));
        return nullptr;
    }
    s->fd = fd;
    s->writing = writing;
    s->text = mode.text;
    s->commit_ahead = mode.commit && info.regular;
    s->at_offsets = writing && info.regular;
    s->in_order = !writing && !info.regular;
    return s;
}

// What every way of ending a stream does first: the queued copies made, the
// write buffer flushed, what a read consumed given to the copy. 0 or -1.
int finish_stream(TextStream* s) {
    ts_end_copies(s);
    ts_tee_thread_stop(s);
    if (s->writing) {
        bool flushed = ts_flush_buffer(s);
        return ts_behind_wait(s) && flushed ? 0 : -1;
    }
    tee_advance(s, position(s));
    return 0;
}

}  // namespace

TextStream* ts_open(const char* path, const char* mode) {
    Mode m;
    if (!parse_mode(mode, &m)) return nullptr;
    int fd = m.writing ? dos_create(path) : dos_open(path, DOS_READ);
    if (fd < 0) return nullptr;
    HostFileInfo info;
    if (plat_host->info(fd, &info) != HOST_OK) {
        int dos_error = dos_last_error(), host_error = plat_host_errno();
        // The failure reported is the first, unless the close fails too.
        if (dos_close(fd) == 0) plat_fail(dos_error, host_error);
        return nullptr;
    }
    TextStream* s = new_stream(fd, m, info);
    if (!s) {
        int dos_error = dos_last_error(), host_error = plat_host_errno();
        if (dos_close(fd) == 0) plat_fail(dos_error, host_error);
    }
    return s;
}

TextStream* ts_attach(int handle, const char* mode) {
    dos_check_break();
    Mode m;
    if (!parse_mode(mode, &m)) return nullptr;
    HostFileInfo info;
    if (plat_host->info(handle, &info) != HOST_OK) return nullptr;
    // A write stream starts at offset 0 of a file; a pipe or device has none.
    int64_t at;
    if (m.writing && info.regular && io_seek(handle, 0, DOS_SEEK_SET, &at) != HOST_OK) return nullptr;
    TextStream* s = new_stream(handle, m, info);
    if (s) s->attached = true;
    return s;
}

int ts_detach(TextStream* s) {
    int r = finish_stream(s);
    delete s;
    return r;
}

int ts_close(TextStream* s) {
    int r = finish_stream(s);
    if (dos_close(s->fd) != 0) r = -1;
    delete s;
    return r;
}

int ts_flush(TextStream* s) {
    ts_settle(s);
    if (!s->writing) return 0;
    return ts_flush_buffer(s) ? 0 : -1;
}

int32_t ts_write(const void* buf, uint32_t count, TextStream* s) {
    ts_settle(s);
    if (!s->writing || count > INT32_MAX) return -1;
    return ts_write_bytes(s, static_cast<const char*>(buf), count) ? int32_t(count) : -1;
}

int ts_puts(const char* str, TextStream* s) {
    return ts_write(str, uint32_t(std::strlen(str)), s) < 0 ? -1 : 0;
}

int32_t ts_tell(TextStream* s) {
    ts_settle(s);
    int64_t p = position(s);
    return p > INT32_MAX ? -1 : int32_t(p);
}

int ts_seek(TextStream* s, int32_t offset, int origin) {
    ts_settle(s);
    if (s->writing) {
        if (!ts_flush_buffer(s)) return -1;
        int64_t p;
        if (io_seek(s->fd, origin == DOS_SEEK_CUR ? s->base + offset : offset,
                    origin == DOS_SEEK_CUR ? DOS_SEEK_SET : origin, &p) != HOST_OK) {
            s->failed = true;
            return -1;
        }
        s->base = s->behind_from = p;
        return 0;
    }
    int64_t target = offset;
    if (origin == DOS_SEEK_CUR)
        target += position(s);
    else if (origin == DOS_SEEK_END) {
        HostFileInfo info;
        if (plat_host->info(s->fd, &info) != HOST_OK) {
            s->failed = true;
            return -1;
        }
        if (info.size < 0) {
            plat_fail(DOSERR_SEEK, host_error_of(CAUSE_NOT_SEEKABLE));
            return -1;
        }
        target += info.size;
    }
    if (target < 0 || target > INT32_MAX) {
        plat_fail(DOSERR_OTHER, host_error_of(CAUSE_INVALID));
        return -1;
    }
    // In order, the bytes the handle has given and the buffer no longer
    // holds are gone.
    if (s->in_order && (target < s->base || (target > s->base + int64_t(s->len) && target < s->next_read))) {
        plat_fail(DOSERR_SEEK, host_error_of(CAUSE_NOT_SEEKABLE));
        return -1;
    }
    tee_advance(s, position(s));
    s->at_ctrl_z = false;
    if (target >= s->base && target <= s->base + int64_t(s->len)) {
        size_t at = size_t(target - s->base);  // still in the buffer: no read at all
        // Back before the Ctrl-Z last found: the buffer's first one is the
        // next, unless the seek lands beyond that one too.
        if (at < s->pos) {
            if (at <= s->first_ctrl_z)
                s->ctrl_z = s->first_ctrl_z;
            else
                ts_find_ctrl_z(s, at);
        }
        s->pos = at;
        return 0;
    }
    s->base = target;
    s->len = s->pos = 0;
    s->next_fill = TS_SEEK_FILL;  // read only what is needed, more if reading goes on
    return 0;
}

int ts_error(TextStream* s) {
    ts_settle(s);
    return s->failed ? 1 : 0;
}
int ts_handle(TextStream* s) {
    ts_settle(s);
    return s->fd;
}

void ts_tee(TextStream* in, TextStream* copy) {
    ts_settle(in);
    ts_settle(copy);
    assert(!in->writing && copy->writing);
    in->tee = copy;
    in->tee_pos = position(in);
    in->tee_failed = false;
    if (copy->len == 0 || ts_flush_buffer(copy)) (void)ts_tee_thread(in, copy);
}

int ts_tee_finish(TextStream* in) {
    ts_settle(in);
    if (!in->tee) return -1;
    if (in->tee_copy)
        ts_tee_thread_finish(in);  // to the file's end
    else
        tee_advance(in, INT64_MAX);  // the rest of the file, past any Ctrl-Z
    bool ok = !in->tee_failed && ts_flush(in->tee) == 0;
    in->tee = nullptr;
    return ok ? 0 : -1;
}
