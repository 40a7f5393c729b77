// What follows the text of a read stream. A DOS text file ends at its first
// Ctrl-Z; the bytes after it are never read as text, so a caller that must
// not lose them silently asks how many there are once the text is read.
#include <cstring>
#include <vector>

#include "platform/streams/textstream_internal.h"
#include "platform/dos/plat_internal.h"

namespace {

constexpr size_t TAIL_CHUNK = 64 * 1024;  // bytes read at a time past the buffer

// The bytes from the stream's position on, taken in order.
struct TailCount {
    bool found = false;  // the Ctrl-Z that ends the text has been met
    bool other = false;  // a byte after it is not a Ctrl-Z
    int64_t after = 0;   // bytes after it so far

    void take(const char* p, size_t n) {
        if (!found) {
            const void* z = std::memchr(p, CTRL_Z, n);
            if (!z) return;
            size_t skip = size_t(static_cast<const char*>(z) - p) + 1;
            found = true;
            p += skip;
            n -= skip;
        }
        after += int64_t(n);
        for (size_t i = 0; i < n && !other; ++i) other = p[i] != CTRL_Z;
    }
};

}  // namespace

int32_t ts_bytes_after_text(TextStream* s) {
    ts_settle(s);
    if (s->writing) return -1;
    if (!s->text) return 0;  // a binary stream delivers every byte
    TailCount tail;
    tail.take(s->buf.data() + s->pos, s->len - s->pos);  // what the buffer still holds
    std::vector<char> chunk;
    if (!plat_guarded([&chunk] { chunk.resize(TAIL_CHUNK); })) return -1;
    for (int64_t at = s->base + int64_t(s->len);;) {
        int64_t n = ts_read_at(s, chunk.data(), chunk.size(), at);
        if (n < 0) return -1;
        if (n == 0) break;
        tail.take(chunk.data(), size_t(n));
        at += n;
    }
    if (!tail.other) return 0;  // no Ctrl-Z, or only the Ctrl-Z bytes a DOS file is padded with
    return tail.after > INT32_MAX ? INT32_MAX : int32_t(tail.after);
}
