// Reading lines from a DOS text stream: every CR dropped, LF kept, the text
// ending at the first Ctrl-Z, reads of at most the asked count; passing over
// lines in bulk, 64 bytes at a time with vector instructions where the
// processor has them; and copying whole lines of a range to a text write
// stream as the line loop would.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TS_X86_SIMD 1
#endif

#include "platform/dos/dos.h"
#include "platform/streams/textstream_internal.h"
#include "platform/host/host.h"
#include "platform/dos/plat_internal.h"

#if TS_X86_SIMD
int ts_vector_level = __builtin_cpu_supports("avx512bw") ? 2 : __builtin_cpu_supports("avx2") ? 1 : 0;
#else
int ts_vector_level = 0;
#endif

namespace {

// The last LF of p[0..n), or null (memrchr, which not every C library has).
const char* last_lf(const char* p, size_t n) {
    while (n > 0)
        if (p[--n] == '\n') return p + n;
    return nullptr;
}

// The LF and CR bits of the 64 bytes at p.
struct LineBits {
    uint64_t lf, cr;
};

// The stray CRs of a block: those no LF follows; next_lf says whether the
// byte after the block is one (a CR at the limit counts as stray).
inline uint64_t stray_crs(uint64_t lf, uint64_t cr, bool next_lf) {
    return cr & ~(lf >> 1 | uint64_t(next_lf) << 63);
}

#if TS_X86_SIMD
__attribute__((target("avx2"))) inline uint64_t bits_avx2(__m256i v) {
    return uint64_t(uint32_t(_mm256_movemask_epi8(v)));
}

__attribute__((target("avx2"))) inline LineBits line_bits_avx2(const char* p) {
    const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    auto bits = bits_avx2;
    return {bits(_mm256_cmpeq_epi8(a, lf)) | bits(_mm256_cmpeq_epi8(b, lf)) << 32,
            bits(_mm256_cmpeq_epi8(a, cr)) | bits(_mm256_cmpeq_epi8(b, cr)) << 32};
}

LineBits line_bits_sse2(const char* p) {
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    LineBits r{0, 0};
    for (int q = 0; q < 4; ++q) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
        r.lf |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << (16 * q);
        r.cr |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)))) << (16 * q);
    }
    return r;
}

#else
// Without x86 vector instructions: the same bits, a byte at a time.
LineBits line_bits_bytes(const char* p) {
    LineBits r{0, 0};
    for (int j = 0; j < 64; ++j) {
        r.lf |= uint64_t(p[j] == '\n') << j;
        r.cr |= uint64_t(p[j] == '\r') << j;
    }
    return r;
}
#endif

}  // namespace

// The bytes a passed line may not begin with. The vector form classifies 32
// bytes at once by their two halves (a bit per high half for each low half);
// it serves sets of ASCII bytes without CR and LF.
struct TsStopSet {
    bool byte[256];
    bool vector;
    // Four times over, for vectors of up to 64 bytes: at low[l], bit h says
    // the byte h * 16 + l is in the set; high[h] is 1 << h for h below 8.
    uint8_t low[64];
    uint8_t high[64];
};

namespace {

// Passes the lines of b[pos..limit) for ts_skip_lines, 64 bytes at a time,
// a line end at a time; returns where the first line not passed begins.
template <LineBits (*Bits)(const char*)>
__attribute__((always_inline)) inline size_t skip_lines(const char* b, size_t pos, size_t limit, size_t room,
                                                        const bool* stop, int32_t* passed) {
    size_t line = pos;  // start of the line being looked at
    auto pass = [&](size_t lf) {
        // The line's only CR, if any, is the one before its LF: an empty line reads as "\n".
        unsigned char first = static_cast<unsigned char>(b[line] == '\r' ? '\n' : b[line]);
        if (lf - line >= room || stop[first]) return false;
        line = lf + 1;
        ++*passed;
        return true;
    };
    size_t i = pos;
    for (; i + 64 <= limit; i += 64) {
        LineBits m = Bits(b + i);
        uint64_t bad = stray_crs(m.lf, m.cr, i + 64 < limit && b[i + 64] == '\n');
        uint64_t lfs = bad ? m.lf & ((bad & (~bad + 1)) - 1) : m.lf;  // the LFs before a stray CR
        for (; lfs; lfs &= lfs - 1)
            if (!pass(i + size_t(__builtin_ctzll(lfs)))) return line;
        if (bad || i + 64 - line > room) return line;
    }
    for (; i < limit; ++i) {
        if (b[i] == '\r' && (i + 1 == limit || b[i + 1] != '\n')) return line;
        if (b[i] == '\n' && !pass(i)) return line;
    }
    return line;
}

#if TS_X86_SIMD
// The LF, CR and member bits of the 64 bytes at p, from one load of each half.
struct BlockBits {
    uint64_t lf, cr, member;
};

__attribute__((target("avx2"))) inline BlockBits block_bits_avx2(const char* p, const TsStopSet& set) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(set.low));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(set.high));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
    BlockBits r{0, 0, 0};
    for (int half = 0; half < 2; ++half) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
        __m256i a = _mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble));
        __m256i h = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
        __m256i none = _mm256_cmpeq_epi8(_mm256_and_si256(a, h), _mm256_setzero_si256());
        int shift = 32 * half;
        r.member |= uint64_t(uint32_t(~_mm256_movemask_epi8(none))) << shift;
        r.lf |= uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)))) << shift;
        r.cr |= uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)))) << shift;
    }
    return r;
}

// The same for a set of the vector form and lines of at least 64 bytes'
// room: a block whose line starts hold no byte of the set, no stray CR and no
// over-long line is passed whole, its line ends only counted.
template <BlockBits (*Bits)(const char*, const TsStopSet&)>
__attribute__((always_inline)) inline size_t skip_lines_blocks(const char* b, size_t pos, size_t limit,
                                                               size_t room, const TsStopSet& set,
                                                               int32_t* passed) {
    size_t line = pos;
    int32_t count = 0;   // lines passed (kept here: a store through passed could alias the bytes)
    uint64_t carry = 1;  // the block's first byte begins a line
    size_t i = pos;
    for (; i + 64 <= limit; i += 64) {
        BlockBits m = Bits(b + i, set);
        uint64_t bad = stray_crs(m.lf, m.cr, i + 64 < limit && b[i + 64] == '\n');
        uint64_t starts = m.lf << 1 | carry;
        carry = m.lf >> 63;
        uint64_t stops = (starts & m.member) | bad;
        // The line reaching into the block from before ends at its first LF.
        if (m.lf && size_t(__builtin_ctzll(m.lf)) + i - line >= room &&
            (!stops || __builtin_ctzll(m.lf) < __builtin_ctzll(stops)))
            break;
        uint64_t ends = stops ? m.lf & ((stops & (~stops + 1)) - 1) : m.lf;  // the LFs before a stop
        if (ends) {
            count += __builtin_popcountll(ends);
            line = i + size_t(64 - __builtin_clzll(ends));
        }
        if (stops || i + 64 - line > room) break;
    }
    *passed += count;
    if (i + 64 <= limit) return line;
    // The rest, shorter than a block, a line end at a time.
    return skip_lines<line_bits_avx2>(b, line, limit, room, set.byte, passed);
}

// The same bits from one 64-byte load and the masks of AVX-512.
__attribute__((target("avx512bw"))) inline BlockBits block_bits_avx512(const char* p, const TsStopSet& set) {
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i low = _mm512_loadu_si512(set.low);
    const __m512i high = _mm512_loadu_si512(set.high);
    __m512i v = _mm512_loadu_si512(p);
    __m512i a = _mm512_shuffle_epi8(low, _mm512_and_si512(v, nibble));
    __m512i h = _mm512_shuffle_epi8(high, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble));
    return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')),
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')), _mm512_test_epi8_mask(a, h)};
}

__attribute__((target("avx2"))) size_t skip_lines_blocks_avx2(const char* b, size_t pos, size_t limit,
                                                              size_t room, const TsStopSet& set,
                                                              int32_t* passed) {
    return skip_lines_blocks<block_bits_avx2>(b, pos, limit, room, set, passed);
}

__attribute__((target("avx512bw"))) size_t skip_lines_blocks_avx512(const char* b, size_t pos, size_t limit,
                                                                    size_t room, const TsStopSet& set,
                                                                    int32_t* passed) {
    return skip_lines_blocks<block_bits_avx512>(b, pos, limit, room, set, passed);
}

__attribute__((target("avx2"))) size_t skip_lines_avx2(const char* b, size_t pos, size_t limit, size_t room,
                                                       const bool* stop, int32_t* passed) {
    return skip_lines<line_bits_avx2>(b, pos, limit, room, stop, passed);
}

size_t skip_lines_sse2(const char* b, size_t pos, size_t limit, size_t room, const bool* stop,
                       int32_t* passed) {
    return skip_lines<line_bits_sse2>(b, pos, limit, room, stop, passed);
}

// The start of the last 32-byte stretch of p[0..n) still to be checked,
// every one before it free of Ctrl-Z, its CRs and LFs paired (an LF at its
// start is paired with a CR just before it); SIZE_MAX when one is not.
__attribute__((target("avx2"))) size_t clean_prefix_avx2(const char* p, size_t n) {
    const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n'), z = _mm256_set1_epi8(CTRL_Z);
    size_t i = 0;
    for (; i + 33 <= n; i += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
        // Byte j is paired with byte j + 1: a CR at j exactly when an LF at j + 1.
        __m256i bad = _mm256_or_si256(_mm256_xor_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(b, lf)),
                                      _mm256_cmpeq_epi8(a, z));
        if (!_mm256_testz_si256(bad, bad)) return SIZE_MAX;
    }
    // The byte at i is the LF of a pair just checked when a CR precedes it.
    if (i > 0 && p[i - 1] == '\r') ++i;
    return i;
}

// The index of the first LF in p[0..n) when no CR stands before it but the
// one just before it; SIZE_MAX when there is no such LF.
__attribute__((target("avx2"))) size_t line_end_avx2(const char* p, size_t n) {
    const uint64_t last = uint64_t(1) << 63;
    bool cr_before = false;  // the block before ended with a CR
    for (size_t i = 0; i < n; i += 64) {
        uint64_t lf = 0, cr = 0;
        if (i + 64 <= n) {
            LineBits m = line_bits_avx2(p + i);
            lf = m.lf;
            cr = m.cr;
        } else {
            for (size_t j = i; j < n; ++j) {
                lf |= uint64_t(p[j] == '\n') << (j - i);
                cr |= uint64_t(p[j] == '\r') << (j - i);
            }
        }
        if (lf) {
            size_t at = size_t(__builtin_ctzll(lf));
            uint64_t allowed = at > 0 ? uint64_t(1) << (at - 1) : 0;  // the CR just before the LF
            if (cr & ((uint64_t(1) << at) - 1) & ~allowed) return SIZE_MAX;
            if (cr_before && at > 0) return SIZE_MAX;
            return i + at;
        }
        if (cr_before || (cr & ~last)) return SIZE_MAX;
        cr_before = cr != 0;
    }
    return SIZE_MAX;
}

size_t skip_lines_fast(const char* b, size_t pos, size_t limit, size_t room, const TsStopSet& set,
                       int32_t* passed) {
    if (ts_vector_level >= 1 && set.vector && room >= 64)
        return ts_vector_level >= 2 ? skip_lines_blocks_avx512(b, pos, limit, room, set, passed)
                                    : skip_lines_blocks_avx2(b, pos, limit, room, set, passed);
    return ts_vector_level >= 1 ? skip_lines_avx2(b, pos, limit, room, set.byte, passed)
                                : skip_lines_sse2(b, pos, limit, room, set.byte, passed);
}
#else
size_t skip_lines_fast(const char* b, size_t pos, size_t limit, size_t room, const TsStopSet& set,
                       int32_t* passed) {
    return skip_lines<line_bits_bytes>(b, pos, limit, room, set.byte, passed);
}
#endif

// Length of the longest prefix of p[0..n) that reading and writing a text
// stream give back unchanged: every CR in it followed by an LF, every LF
// preceded by a CR. The byte after it, if any, is a lone CR or a lone LF.
size_t unchanged_prefix(const char* p, size_t n) {
    if (n == 0 || p[0] == '\n') return 0;
    size_t i = 0;
#if TS_X86_SIMD
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    // Byte j is paired with byte j + 1: a CR at j exactly when an LF at j + 1.
    for (; i + 17 <= n; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        unsigned crs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, cr)));
        unsigned bad = crs ^ unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, lf)));
        if (bad) {
            unsigned t = unsigned(__builtin_ctz(bad));
            return (crs >> t) & 1 ? i + t : i + t + 1;
        }
    }
#endif
    if (i > 0 && p[i - 1] == '\r') ++i;  // the LF of a pair the loop has checked
    while (i < n) {
        if (p[i] == '\r') {
            if (i + 1 < n && p[i + 1] == '\n') {
                i += 2;
                continue;
            }
            return i;
        }
        if (p[i] == '\n') return i;
        ++i;
    }
    return n;
}

// Whether p[0..n), which ends with an LF, is copied as it stands: no Ctrl-Z
// in it, every CR followed by an LF and every LF preceded by a CR.
bool copies_as_it_stands(const char* p, size_t n) {
    if (n == 0 || p[0] == '\n') return false;
    size_t i = 0;
#if TS_X86_SIMD
    if (ts_vector_level >= 1) {
        i = clean_prefix_avx2(p, n);
        if (i == SIZE_MAX) return false;
    }
#endif
    return std::memchr(p + i, CTRL_Z, n - i) == nullptr && unchanged_prefix(p + i, n - i) == n - i;
}

// Writes file bytes to a text write stream as reading them and writing the
// lines would: every CR dropped, every LF written as CR LF.
bool write_translated(TextStream* out, const char* p, size_t n) {
    if (out->failed) return false;
    while (n > 0) {
        size_t same = unchanged_prefix(p, n);
        if (same > 0 && !ts_append(out, p, same)) return false;
        p += same;
        n -= same;
        if (n == 0) break;
        if (*p == '\n' && !ts_append(out, "\r\n", 2)) return false;  // a lone CR is dropped
        ++p;
        --n;
    }
    return true;
}

// Where the piece that stops a copy ends, in a line [from, line_end) longer
// than a read: pieces of `room` bytes (CRs do not count) are counted from
// `from`, and the first one whose end reaches `limit` is the last one copied.
size_t piece_stop(const char* b, size_t from, size_t line_end, int64_t limit, size_t room) {
    size_t before = 0;  // bytes of the line delivered before limit - 1
    for (size_t i = from; int64_t(i) < limit - 1 && i < line_end; ++i)
        if (b[i] != '\r') ++before;
    size_t last = (before / room + 1) * room;  // bytes delivered up to the stopping piece's end
    size_t got = 0;
    for (size_t i = from; i < line_end; ++i) {
        if (b[i] != '\r' && ++got == last) return i + 1;
    }
    return line_end;
}

// The definition of ts_copy_lines, one read at a time.
int copy_lines_by_reads(TextStream* s, int32_t end, int n, TextStream* out) {
    std::vector<char> line;
    if (!plat_guarded([&line, n] { line.resize(size_t(n) + 1); })) {
        out->failed = true;  // the copy did not come out
        return -1;
    }
    int32_t length;
    while ((length = ts_getline(line.data(), n, s)) >= 0) {
        if (ts_write(line.data(), uint32_t(length), out) < 0) return -1;
        if (line[size_t(length) - 1] != '\n') {
            // A piece of a longer line, or the last of a text that no line
            // end closes: that one is given the line end it lacks.
            int32_t at = ts_tell(s);
            if (ts_getline(line.data(), n, s) < 0) {
                if (s->failed) break;
                return ts_write("\n", 1, out) < 0 ? -1 : 0;
            }
            if (ts_seek(s, at, DOS_SEEK_SET) != 0) break;
        }
        if (end != 0 && ts_tell(s) >= end) break;
    }
    return s->failed ? -1 : 0;
}

// The text's last line, which no line end closes, from pos up to text_end
// (the first Ctrl-Z or the end of the file), as its reads give it: its pieces
// up to the one whose end reaches `end` (0: all of them), and a line end
// after its last piece. The stream then stands after what was copied.
bool write_unended_line(TextStream* s, size_t text_end, int32_t end, size_t room, TextStream* out) {
    const char* b = s->buf.data();
    size_t stop = end != 0 ? piece_stop(b, s->pos, text_end, int64_t(end) - s->base, room) : text_end;
    bool delivered = false;  // a byte that a read delivers: every CR is dropped
    for (size_t i = s->pos; i < stop && !delivered; ++i) delivered = b[i] != '\r';
    bool last = true;  // nothing but CRs after the stopping piece
    for (size_t i = stop; i < text_end && last; ++i) last = b[i] == '\r';
    if (!write_translated(out, b + s->pos, stop - s->pos)) return false;
    if (delivered && last && !ts_append(out, "\r\n", 2)) return false;
    s->pos = last ? text_end : stop;
    return true;
}

}  // namespace

namespace {

// The common line: whole in the buffer within `room` delivered bytes, at most
// one CR, just before its LF. Its bytes before the CR or LF are counted in
// *text; the bytes it takes in the file are returned, 0 when it is not such a line.
size_t common_line(TextStream* s, size_t room, size_t* text) {
    if (!s->text || s->at_ctrl_z || s->pos >= s->len) return 0;
    if (s->ctrl_z < s->pos) ts_find_ctrl_z(s, s->pos);
    const char* p = s->buf.data() + s->pos;
    size_t span = std::min(std::min(s->len, s->ctrl_z) - s->pos, room);
    size_t i;  // the LF's index
#if TS_X86_SIMD
    if (ts_vector_level >= 1) {
        // Lines are short: their end and their CRs from the same blocks.
        i = line_end_avx2(p, span);
        if (i == SIZE_MAX) return 0;
    } else
#endif
    {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', span));
        if (!lf) return 0;
        i = size_t(lf - p);
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', i));
        if (cr && cr + 1 != lf) return 0;
    }
    *text = i > 0 && p[i - 1] == '\r' ? i - 1 : i;
    return i + 1;
}

}  // namespace

bool ts_range_stands(const char* p, size_t n) { return n > 0 && p[n - 1] == '\n' && copies_as_it_stands(p, n); }

int ts_append_as_it_stands(TextStream* out, const char* p, size_t n) {
    if (out->failed) return -1;
    if (!ts_range_stands(p, n)) return 0;
    return ts_append(out, p, n) ? 1 : -1;
}

int32_t ts_peekline(const char** line, int n, TextStream* s) {
    ts_settle(s);
    if (n <= 0 || s->writing) return -1;
    size_t text;
    size_t taken = common_line(s, size_t(n) - 1, &text);
    if (taken == 0) return -1;
    *line = s->buf.data() + s->pos;
    s->pos += taken;
    return int32_t(text + 1);
}

int32_t ts_getline(char* out, int n, TextStream* s) {
    ts_settle(s);
    if (n <= 0 || s->writing) return -1;
    size_t room = size_t(n) - 1;
    size_t text;
    if (size_t taken = common_line(s, room, &text)) {
        std::memcpy(out, s->buf.data() + s->pos, text);
        out[text] = '\n';
        out[text + 1] = '\0';
        s->pos += taken;
        return int32_t(text + 1);
    }
    size_t got = 0;
    bool line_end = false;
    while (got < room && !s->at_ctrl_z) {
        if (s->pos == s->len && !ts_fill(s)) break;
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
        if (s->ctrl_z < s->pos) ts_find_ctrl_z(s, s->pos);  // a seek went past it: the next one, if any
        if (s->ctrl_z < s->pos + span) {
            z = s->buf.data() + s->ctrl_z;
            span = s->ctrl_z - s->pos;
        }
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', span));
        if (lf) span = size_t(lf - p) + 1;
        for (const char *q = p, *end = p + span; q < end;) {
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
    if (got == 0 && !line_end && room > 0) return -1;
    out[got] = '\0';
    return int32_t(got);
}

const TsStopSet* ts_stop_set(const char* bytes) {
    auto* set = new (std::nothrow) TsStopSet{};  // kept for the run
    if (!set) {
        plat_fail(DOSERR_NO_MEMORY, host_error_for(DOSERR_NO_MEMORY));
        return nullptr;
    }
    set->vector = true;
    for (const char* c = bytes; *c; ++c) {
        auto u = static_cast<unsigned char>(*c);
        set->byte[u] = true;
        if (u >= 0x80 || u == '\r' || u == '\n') set->vector = false;
        if (u < 0x80)
            for (int k = u & 15; k < 64; k += 16) set->low[k] = uint8_t(set->low[k] | 1u << (u >> 4));
    }
    for (int k = 0; k < 64; ++k) set->high[k] = k % 16 < 8 ? uint8_t(1u << (k % 16)) : 0;
    return set;
}

int32_t ts_skip_lines(TextStream* s, int n, const TsStopSet* stops) {
    ts_settle(s);
    if (!stops || n <= 1 || s->writing || !s->text || s->at_ctrl_z || s->pos >= s->len) return 0;
    if (s->ctrl_z < s->pos) ts_find_ctrl_z(s, s->pos);
    int32_t passed = 0;
    s->pos =
        skip_lines_fast(s->buf.data(), s->pos, std::min(s->len, s->ctrl_z), size_t(n) - 1, *stops, &passed);
    return passed;
}

char* ts_gets(char* out, int n, TextStream* s) { return ts_getline(out, n, s) < 0 ? nullptr : out; }

int ts_copy_lines(TextStream* s, int32_t end, int n, TextStream* out) {
    ts_settle(s);
    ts_settle(out);
    if (n <= 1 || s->writing || !out->writing) return -1;
    if (!s->text || !out->text) return copy_lines_by_reads(s, end, n, out);
    if (out->failed) return -1;
    size_t room = size_t(n) - 1;
    // A range that begins where nothing is buffered is read straight into the
    // write buffer: when it ends with a line end and holds no Ctrl-Z and
    // nothing that reading and writing would change, it is its copy as it
    // stands. Else its bytes go where a read would have put them, so the
    // range must fit both buffers.
    int64_t from = position(s);
    if (end != 0 && s->pos == s->len && !s->at_ctrl_z && !s->tee && end > from &&
        uint64_t(end - from) <= std::min(out->buf.size(), s->buf.size())) {
        size_t count = size_t(end - from);
        if (out->buf.size() - out->len < count && !ts_flush_buffer(out)) return -1;
        char* at = out->buf.data() + out->len;
        int64_t got = ts_read_at(s, at, count, from);
        if (got < 0) return -1;
        if (size_t(got) == count && at[count - 1] == '\n' && copies_as_it_stands(at, count)) {
            out->len += count;
            s->base = end;
            s->pos = s->len = 0;
            return 0;
        }
        std::memcpy(s->buf.data(), at, size_t(got));
        s->base = from;
        s->pos = 0;
        s->len = size_t(got);
        ts_find_ctrl_z(s, 0);
        if (got == 0) return 0;  // the end of the file
    }
    // Invariant: pos is where a line (or the copy) begins, and every line
    // before it has been written.
    while (!s->at_ctrl_z) {
        if (s->ctrl_z < s->pos) ts_find_ctrl_z(s, s->pos);
        const char* b = s->buf.data();
        size_t text_end = std::min(s->len, s->ctrl_z);  // a Ctrl-Z ends the text here
        if (end != 0 && int64_t(end) - 1 < s->base + int64_t(text_end)) {
            // The line that holds byte end - 1 is the last one copied.
            size_t from = std::max(s->pos, size_t(std::max<int64_t>(int64_t(end) - 1 - s->base, 0)));
            const char* lf = static_cast<const char*>(std::memchr(b + from, '\n', text_end - from));
            if (lf) {
                size_t stop = size_t(lf - b) + 1;
                const char* before = last_lf(b + s->pos, from - s->pos);
                size_t line_at = before ? size_t(before - b) + 1 : s->pos;
                if (stop - line_at > room) stop = piece_stop(b, line_at, stop, end - s->base, room);
                bool ok = write_translated(out, b + s->pos, stop - s->pos);
                s->pos = stop;
                return ok ? 0 : -1;
            }
        }
        const char* last = last_lf(b + s->pos, text_end - s->pos);
        if (last) {  // every line ended in the buffer is written whole
            size_t upto = size_t(last - b) + 1;
            if (!write_translated(out, b + s->pos, upto - s->pos)) return -1;
            s->pos = upto;
        }
        if (text_end < s->len) return write_unended_line(s, text_end, end, room, out) ? 0 : -1;  // a Ctrl-Z
        if (s->pos == 0 && s->len == s->buf.size()) return copy_lines_by_reads(s, end, n, out);
        // Read what the range still needs, to a block boundary; more each time.
        int64_t have = s->base + int64_t(s->len);
        size_t want = s->next_fill;
        if (end != 0 && int64_t(end) > have) {
            // A range ends at a line start, so its own bytes hold its last line end.
            size_t need = size_t(int64_t(end) - have);
            want = s->len == 0 ? need : std::max(want, need);
        }
        if (s->len != 0) s->next_fill = std::min(s->next_fill * 2, s->buf.size());
        if (!ts_extend(s, want)) break;  // the end of the file, or a failed read
    }
    if (s->failed) return -1;
    // What the buffer holds after the last line end is the text's last line.
    if (!s->at_ctrl_z && !write_unended_line(s, s->len, end, room, out)) return -1;
    return 0;
}
