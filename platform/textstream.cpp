// DOS text streams over host files with large buffers. Reading drops CRs,
// keeps LF and ends at the first Ctrl-Z; writing makes each LF a CR LF.
// Positions are physical file offsets. Lines are found with memchr inside
// the buffer, so a system call is made per buffer, never per line.
//
// Read buffer:   file  ... [base ............ base+len) ...
//                buf        [0 ..... pos ..... len)
//                                    ^ next byte delivered; tell = base + pos
// Write buffer:  buf[0..len) is pending at file offset base; tell = base + len.
#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/plat_internal.h"
#include "platform/textstream.h"

namespace {

constexpr size_t TS_BUFFER = 256 * 1024;  // bytes held per stream
constexpr size_t TS_SEEK_FILL = 8 * 1024; // first fill after a seek out of the buffer; doubles
constexpr size_t TS_TEE_CHUNK = 64 * 1024;
constexpr char CTRL_Z = 0x1A;             // the end of a DOS text file

}  // namespace

struct TextStream {
    int fd = -1;                // DOS handle
    bool writing = false;
    bool text = true;           // translate (else binary)
    std::vector<char> buf;      // TS_BUFFER bytes
    int64_t base = 0;           // file offset of buf[0]
    size_t len = 0;             // read: bytes held; write: bytes pending
    size_t pos = 0;             // read: next byte to deliver
    size_t next_fill = TS_BUFFER;  // read: size of the next fill
    size_t ctrl_z = 0;          // read: index of the buffer's first Ctrl-Z, len when none
    bool at_ctrl_z = false;     // read: stopped at a Ctrl-Z at base + pos
    bool failed = false;        // a read or write failed
    TextStream* tee = nullptr;  // read: the byte-for-byte copy, if any
    int64_t tee_pos = 0;        // the copy holds the file up to this offset
    bool tee_failed = false;    // a write to the copy failed
};

namespace {

bool flush_buffer(TextStream* s) {
    if (s->len == 0) return !s->failed;
    int32_t n = dos_write(s->fd, s->buf.data(), uint32_t(s->len));
    if (n > 0) s->base += n;
    if (n != int32_t(s->len)) s->failed = true;
    s->len = 0;
    return !s->failed;
}

bool append(TextStream* s, const char* p, size_t n) {
    while (n > 0) {
        if (s->len == s->buf.size() && !flush_buffer(s)) return false;
        size_t take = std::min(n, s->buf.size() - s->len);
        std::memcpy(s->buf.data() + s->len, p, take);
        s->len += take;
        p += take;
        n -= take;
    }
    return true;
}

bool write_bytes(TextStream* s, const char* p, size_t n) {
    if (s->failed) return false;
    if (!s->text) {
        if (n >= s->buf.size()) {  // a large block goes straight to the file
            if (!flush_buffer(s)) return false;
            int32_t w = dos_write(s->fd, p, uint32_t(n));
            if (w > 0) s->base += w;
            if (w != int32_t(n)) s->failed = true;
            return !s->failed;
        }
        return append(s, p, n);
    }
    const char* end = p + n;
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* stop = lf ? lf : end;
        if (!append(s, p, size_t(stop - p))) return false;
        if (lf && !append(s, "\r\n", 2)) return false;
        p = lf ? lf + 1 : end;
    }
    return true;
}

// Brings the copy up to file offset `to` (or the end of the file): from the
// buffer where it holds the bytes, else read afresh.
void tee_advance(TextStream* s, int64_t to) {
    if (!s->tee || s->tee_failed) return;
    std::vector<char> chunk;
    while (s->tee_pos < to) {
        const char* p;
        size_t n;
        if (s->tee_pos >= s->base && s->tee_pos < s->base + int64_t(s->len)) {
            p = s->buf.data() + (s->tee_pos - s->base);
            n = size_t(std::min(to, s->base + int64_t(s->len)) - s->tee_pos);
        } else {
            chunk.resize(TS_TEE_CHUNK);
            size_t want = size_t(std::min<int64_t>(to - s->tee_pos, int64_t(TS_TEE_CHUNK)));
            ssize_t r;
            do r = pread(s->fd, chunk.data(), want, s->tee_pos);
            while (r < 0 && errno == EINTR);
            if (r < 0) {
                plat_fail_errno(errno);
                s->failed = true;
                s->tee_failed = true;
            }
            if (r <= 0) return;
            p = chunk.data();
            n = size_t(r);
        }
        if (!write_bytes(s->tee, p, n)) {
            s->tee_failed = true;
            return;
        }
        s->tee_pos += int64_t(n);
    }
}

// Replaces the consumed buffer with the next bytes of the file.
bool fill(TextStream* s) {
    assert(s->pos == s->len);
    tee_advance(s, s->base + int64_t(s->len));
    s->base += int64_t(s->len);
    s->len = s->pos = 0;
    size_t want = std::min(s->next_fill, s->buf.size());
    ssize_t n;
    do n = pread(s->fd, s->buf.data(), want, s->base);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        plat_fail_errno(errno);
        s->failed = true;
        return false;
    }
    if (n == 0) return false;
    s->len = size_t(n);
    // Searched once per fill, so that a line read never looks past its own end.
    const void* z = std::memchr(s->buf.data(), CTRL_Z, s->len);
    s->ctrl_z = z ? size_t(static_cast<const char*>(z) - s->buf.data()) : s->len;
    s->next_fill = std::min(s->next_fill * 2, s->buf.size());
    return true;
}

int64_t position(const TextStream* s) { return s->base + int64_t(s->writing ? s->len : s->pos); }

}  // namespace

TextStream* ts_open(const char* path, const char* mode) {
    bool writing;
    if (mode[0] == 'r') writing = false;
    else if (mode[0] == 'w') writing = true;
    else return nullptr;
    bool text = true;
    for (const char* m = mode + 1; *m; ++m) {
        if (*m == 'b') text = false;
        else if (*m != 't') return nullptr;
    }
    int fd = writing ? dos_create(path) : dos_open(path, DOS_READ);
    if (fd < 0) return nullptr;
    TextStream* s = new TextStream;
    s->fd = fd;
    s->writing = writing;
    s->text = text;
    s->buf.resize(TS_BUFFER);
    return s;
}

int ts_close(TextStream* s) {
    int r = 0;
    if (s->writing) {
        if (!flush_buffer(s)) r = -1;
    } else {
        tee_advance(s, position(s));  // what was consumed reaches the copy
    }
    if (dos_close(s->fd) != 0) r = -1;
    delete s;
    return r;
}

int ts_flush(TextStream* s) {
    if (!s->writing) return 0;
    return flush_buffer(s) ? 0 : -1;
}

char* ts_gets(char* out, int n, TextStream* s) {
    if (n <= 0 || s->writing) return nullptr;
    size_t room = size_t(n) - 1;
    size_t got = 0;
    bool line_end = false;
    while (got < room && !s->at_ctrl_z) {
        if (s->pos == s->len && !fill(s)) break;
        const char* p = s->buf.data() + s->pos;
        // Each byte of the file gives at most one byte of the line.
        size_t span = std::min(s->len - s->pos, room - got);
        if (!s->text) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', span));
            if (lf) span = size_t(lf - p) + 1;
            std::memcpy(out + got, p, span);
            got += span;
            s->pos += span;
            if (lf) break;
            continue;
        }
        const char* z = nullptr;
        if (s->ctrl_z < s->pos) {  // a seek went past it: the next one, if any
            const void* next = std::memchr(p, CTRL_Z, s->len - s->pos);
            s->ctrl_z = next ? size_t(static_cast<const char*>(next) - s->buf.data()) : s->len;
        }
        if (s->ctrl_z < s->pos + span) {
            z = s->buf.data() + s->ctrl_z;
            span = s->ctrl_z - s->pos;
        }
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', span));
        if (lf) span = size_t(lf - p) + 1;
        for (const char* q = p, *end = p + span; q < end;) {
            const char* cr = static_cast<const char*>(std::memchr(q, '\r', size_t(end - q)));
            const char* stop = cr ? cr : end;
            std::memcpy(out + got, q, size_t(stop - q));
            got += size_t(stop - q);
            q = cr ? cr + 1 : end;
        }
        s->pos += span;
        if (lf) {
            line_end = true;
            break;
        }
        if (z) s->at_ctrl_z = true;
    }
    if (got == 0 && !line_end && room > 0) return nullptr;
    out[got] = '\0';
    return out;
}

int32_t ts_write(const void* buf, uint32_t count, TextStream* s) {
    if (!s->writing || count > INT32_MAX) return -1;
    return write_bytes(s, static_cast<const char*>(buf), count) ? int32_t(count) : -1;
}

int ts_puts(const char* str, TextStream* s) {
    return ts_write(str, uint32_t(std::strlen(str)), s) < 0 ? -1 : 0;
}

int32_t ts_tell(TextStream* s) {
    int64_t p = position(s);
    return p > INT32_MAX ? -1 : int32_t(p);
}

int ts_seek(TextStream* s, int32_t offset, int origin) {
    if (s->writing) {
        if (!flush_buffer(s)) return -1;
        int32_t p = dos_seek(s->fd, origin == DOS_SEEK_CUR ? int32_t(s->base) + offset : offset,
                             origin == DOS_SEEK_CUR ? DOS_SEEK_SET : origin);
        if (p < 0) return -1;
        s->base = p;
        return 0;
    }
    int64_t target = offset;
    if (origin == DOS_SEEK_CUR) target += position(s);
    else if (origin == DOS_SEEK_END) {
        struct stat st;
        if (fstat(s->fd, &st) != 0) {
            plat_fail_errno(errno);
            return -1;
        }
        target += st.st_size;
    }
    if (target < 0 || target > INT32_MAX) {
        plat_fail(DOSERR_OTHER, EINVAL);
        return -1;
    }
    tee_advance(s, position(s));
    s->at_ctrl_z = false;
    if (target >= s->base && target <= s->base + int64_t(s->len)) {
        s->pos = size_t(target - s->base);  // still in the buffer: no read at all
        return 0;
    }
    s->base = target;
    s->len = s->pos = 0;
    s->next_fill = TS_SEEK_FILL;  // read only what is needed, more if reading goes on
    return 0;
}

int ts_error(TextStream* s) { return s->failed ? 1 : 0; }
int ts_handle(TextStream* s) { return s->fd; }

void ts_tee(TextStream* in, TextStream* copy) {
    assert(!in->writing && copy->writing);
    in->tee = copy;
    in->tee_pos = position(in);
    in->tee_failed = false;
}

int ts_tee_finish(TextStream* in) {
    if (!in->tee) return -1;
    tee_advance(in, INT64_MAX);  // the rest of the file, past any Ctrl-Z
    bool ok = !in->tee_failed && ts_flush(in->tee) == 0;
    in->tee = nullptr;
    return ok ? 0 : -1;
}
