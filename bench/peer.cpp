// The benchmark's in-memory peer: the fastest tool a programmer would write
// to sort a conference-room log with the whole log in memory. It maps the
// log, finds the line ends 64 bytes at a time with vector compares, looks
// only at the lines that begin with a digit or "- ", keeps the latest copy
// of each number in a flat table and writes the ranges in number order with
// writev, each run of ranges that lie one after another in the log as one.
// It cuts the log as quilvex does (both header layouts, a header only at a
// line's start: the 4223-byte pieces after a longer line's first are body
// text; conference-header runs cut out of the messages before them, the
// latest conference header that a message follows written first, cut to 81
// bytes of whole characters; the last line given a line end when the text
// has none). A log with stray CRs or LF-only lines, which the benchmark's
// logs never hold, is made into its text (CRs dropped) and cut again, and
// the output made from it, CR LF put back: exact, not fast. Its output must
// equal quilvex's byte for byte; the benchmark checks that.
//   peer LOG OUT
#include <fcntl.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t PIECE = 4223;     // bytes of a line quilvex reads at once
constexpr size_t CONFERENCE = 81;  // bytes of a conference header kept
constexpr int NUMBERS = 100000;    // five digits at most
constexpr uint32_t UNSEEN = ~uint32_t{0};

bool digit(char c) { return unsigned(c - '0') < 10; }
bool letter(char c) { return unsigned((c | 0x20) - 'a') < 26; }

bool user_code(const char* p) {
    if (p[0] == '*') return std::memcmp(p, "********", 8) == 0;
    return letter(p[0]) && letter(p[1]) && letter(p[2]) && digit(p[3]) && digit(p[4]) && digit(p[5]) &&
           digit(p[6]) && digit(p[7]);
}

// The number of a message-header piece of n bytes, or -1: "999/999   " or
// "99999/99999 ", then a user code and a space.
int header(const char* p, size_t n) {
    if (n >= 19 && p[3] == '/' && digit(p[0]) && digit(p[1]) && digit(p[2]) && digit(p[4]) && digit(p[5]) &&
        digit(p[6]) && p[7] == ' ' && p[8] == ' ' && p[9] == ' ' && user_code(p + 10) && p[18] == ' ')
        return (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
    if (n >= 21 && p[5] == '/' && p[11] == ' ' && digit(p[0]) && digit(p[1]) && digit(p[2]) && digit(p[3]) &&
        digit(p[4]) && digit(p[6]) && digit(p[7]) && digit(p[8]) && digit(p[9]) && digit(p[10]) &&
        user_code(p + 12) && p[20] == ' ') {
        int number = 0;
        for (int d = 0; d < 5; d++) number = number * 10 + (p[d] - '0');
        return number;
    }
    return -1;
}

// A piece is held as a C string: what follows a NUL in it is not looked at.
size_t upto_nul(const char* p, size_t n) {
    const void* z = std::memchr(p, 0, n);
    return z ? size_t(static_cast<const char*>(z) - p) : n;
}

bool conference(const char* p, size_t n) {
    return n >= 2 && p[0] == '-' && p[1] == ' ' && memmem(p, upto_nul(p, n), "MES(", 4) != nullptr;
}

bool sjis_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The conference header kept from a line read as the n bytes at p: the line
// whole when it is at most 81 bytes or a NUL ends it by then, else its first
// 81 bytes less a double-byte character that would lose its second byte.
std::string conference_kept(const char* p, size_t n) {
    if (n <= CONFERENCE || upto_nul(p, CONFERENCE + 1) <= CONFERENCE)
        return std::string(p, upto_nul(p, std::min(n, CONFERENCE)));
    size_t kept = 0;
    while (kept < CONFERENCE) {
        size_t width = sjis_lead(static_cast<unsigned char>(p[kept])) ? 2 : 1;
        if (kept + width > CONFERENCE) break;
        kept += width;
    }
    return std::string(p, kept);
}

// Bits of the bytes equal to c among the 64 at p.
uint64_t bits64(const char* p, char c) {
#if defined(__AVX2__)
    __m256i v = _mm256_set1_epi8(c);
    uint32_t lo = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i*)p), v)));
    uint32_t hi = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i*)(p + 32)), v)));
    return uint64_t{hi} << 32 | lo;
#else
    __m128i v = _mm_set1_epi8(c);
    uint64_t m = 0;
    for (int i = 0; i < 4; i++)
        m |= uint64_t(uint16_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)(p + 16 * i)), v))))
             << (16 * i);
    return m;
#endif
}

// What the cut of a text gives: the latest copy of each number (its range,
// end UNSEEN: to the end of the text) and the conference header chosen.
struct Cut {
    std::vector<uint32_t> start = std::vector<uint32_t>(NUMBERS, UNSEEN);  // UNSEEN: no copy
    std::vector<uint32_t> end = std::vector<uint32_t>(NUMBERS, UNSEEN);
    std::string chosen;  // the conference header the output begins with
    bool stray = false;  // the text as it is: a CR not before an LF, or an LF not after a CR
};

// The state of the cut between lines, and what a line of the text does to it.
struct Cutter {
    const char* text;
    bool as_is;         // lines end CR LF and a read drops the CR
    Cut* cut;
    int previous = -1;  // number of the message before, -1: none
    size_t line_start = 0, pending_end = 0;
    bool run = false;     // conference-header lines follow one another
    std::string pending;  // the latest conference line no plain line has followed

    Cutter(const char* t, bool lines_crlf, Cut* into) : text(t), as_is(lines_crlf), cut(into) {}
    // The line [at, line_end); ended: an LF closes it.
    __attribute__((noinline)) void line(size_t at, size_t line_end, bool ended) {
        size_t memory = line_end - at - (as_is && ended ? 1 : 0);  // bytes read, the CR dropped
        size_t piece = std::min(memory, PIECE);                    // only the first piece can be a header
        size_t after = piece == memory ? line_end : at + piece;
        char first = text[at];
        int number = digit(first) ? header(text + at, piece) : -1;
        if (number >= 0) {
            run = false;
            if (!pending.empty()) cut->chosen = pending;
            if (previous >= 0) cut->end[previous] = uint32_t(pending_end);
            cut->start[number] = uint32_t(line_start);
            cut->end[number] = UNSEEN;
            previous = number;
            line_start = pending_end = after;
        } else if (first == '-' && conference(text + at, piece)) {
            // As read: a final CR read as the LF after it.
            std::string read(text + at, piece);
            if (as_is && ended && piece == memory) read.back() = '\n';
            pending = conference_kept(read.data(), read.size());
            if (!run) pending_end = line_start, run = true;
            line_start = after;
        } else {
            plain(after);
        }
        if (piece < memory) plain(line_end);  // the rest of a longer line: body text
    }
    void plain(size_t after) {
        pending.clear();
        run = false;
        line_start = pending_end = after;
    }
};

// The cut of the text as it stands, lines ending CR LF, up to its first
// Ctrl-Z: the LFs, CRs and Ctrl-Zs of each 64 bytes found at once, every
// line end and line start taken from the bits, in one pass over the bytes;
// notes whether a CR or an LF stands out of place. The text's length back.
size_t cut_as_is(const char* file, size_t size, Cut* cut) {
    Cutter c(file, true, cut);
    size_t at = 0, len = size;
    uint64_t carry = 0;  // a CR ended the block before
    bool stray = false;
    size_t block = 0;
    auto lines = [&](uint64_t lf, uint64_t cr) {
        stray |= ((cr << 1) | carry) != lf;
        carry = cr >> 63;
        while (lf) {
            size_t e = block + size_t(__builtin_ctzll(lf)) + 1;
            char first = file[at];
            if (digit(first) || first == '-') c.line(at, e, true);
            else c.plain(e);  // most lines: no header of either kind
            at = e;
            lf &= lf - 1;
        }
    };
    for (; block + 64 <= size; block += 64) {
        const char* p = file + block;
        uint64_t lf = bits64(p, '\n'), cr = bits64(p, '\r'), z = bits64(p, 0x1A);
        if (z) {  // the text ends at the Ctrl-Z
            uint64_t keep = (uint64_t{1} << __builtin_ctzll(z)) - 1;
            len = block + size_t(__builtin_ctzll(z));
            if (keep) lines(lf & keep, cr & keep);
            block = len;
            break;
        }
        lines(lf, cr);
    }
    if (block < len) {  // the last bytes, fewer than 64, none a Ctrl-Z before the text's end
        char tail[64] = {};
        std::memcpy(tail, file + block, len - block);
        const void* z = std::memchr(tail, 0x1A, len - block);
        if (z) len = block + size_t(static_cast<const char*>(z) - tail);
        uint64_t keep = (uint64_t{1} << (len - block)) - 1;
        lines(bits64(tail, '\n') & keep, bits64(tail, '\r') & keep);
    }
    if (at < len) c.line(at, len, false);
    cut->stray = stray || carry;
    return len;
}

// The cut of a made text (no CR in it): the LFs found with memchr.
void cut_made(const char* text, size_t len, Cut* cut) {
    Cutter c(text, false, cut);
    for (size_t at = 0; at < len;) {
        const void* lf = std::memchr(text + at, '\n', len - at);
        size_t e = lf ? size_t(static_cast<const char*>(lf) - text) + 1 : len;
        c.line(at, e, lf != nullptr);
        at = e;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return std::fprintf(stderr, "usage: peer LOG OUT\n"), 2;
    int in = open(argv[1], O_RDONLY);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) return std::perror(argv[1]), 1;
    size_t size = size_t(st.st_size);
    // Offsets are 32 bits, one value kept for "none" (quilvex's own stop at 2 GB).
    if (size >= UNSEEN) return std::fprintf(stderr, "%s: 4 GB or more\n", argv[1]), 1;
    const char* file = size ? static_cast<const char*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0)) : "";
    if (file == MAP_FAILED) return std::perror("mmap"), 1;
    // The text ends at the first Ctrl-Z. Text mode drops every CR and ends a
    // line at LF; when every CR stands before an LF and every LF after a CR,
    // the bytes are the text as it is (lines end CR LF), else it is made.
    const char* text = file;
    std::string made;
    Cut cut;
    size_t len = cut_as_is(file, size, &cut);
    bool as_is = !cut.stray;
    if (!as_is) {
        made.reserve(len);
        std::copy_if(file, file + len, std::back_inserter(made), [](char c) { return c != '\r'; });
        text = made.data();
        len = made.size();
        cut = Cut{};
        cut_made(text, len, &cut);
    }
    // Out: the conference header on a line of its own, the latest copy of
    // each number in order; a last line without line end is given one.
    std::string& chosen = cut.chosen;
    if (!chosen.empty() && chosen.back() != '\n') chosen += '\n';
    std::string out;  // what needs making: LF as CR LF
    auto crlf = [&](const char* p, size_t n) {
        for (size_t i = 0; i < n; i++) p[i] == '\n' ? (void)out.append("\r\n") : out.push_back(p[i]);
    };
    crlf(chosen.data(), chosen.size());
    // The text's last line, when no line end closes it, and it delivers a
    // byte (a CR does not: the made text has none, the text as it is has
    // none there).
    bool unended = len > 0 && text[len - 1] != '\n';
    static char line_end[] = "\r\n";
    std::vector<iovec> iov{{nullptr, 0}};
    for (int n = 0; n < NUMBERS; n++) {
        if (cut.start[n] == UNSEEN) continue;
        size_t s = cut.start[n], e = cut.end[n] == UNSEEN ? len : cut.end[n];
        bool last = unended && cut.end[n] == UNSEEN && e > s;
        if (!as_is) {
            crlf(text + s, e - s);
            if (last) crlf("\n", 1);
        } else if (last) {
            iov.push_back(iovec{const_cast<char*>(text + s), e - s});
            iov.push_back(iovec{line_end, 2});
        } else if (iov.size() > 1 && static_cast<const char*>(iov.back().iov_base) + iov.back().iov_len == text + s) {
            iov.back().iov_len += e - s;  // the run goes on in the log: one piece
        } else {
            iov.push_back(iovec{const_cast<char*>(text + s), e - s});
        }
    }
    iov[0] = iovec{out.data(), out.size()};
    int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return std::perror(argv[2]), 1;
    for (size_t i = 0; i < iov.size();) {
        ssize_t put = writev(fd, &iov[i], int(std::min<size_t>(IOV_MAX, iov.size() - i)));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return std::perror("writev"), 1;
        // A short write: what is left goes again.
        size_t done = size_t(put);
        for (; i < iov.size() && done >= iov[i].iov_len; i++) done -= iov[i].iov_len;
        if (done) iov[i] = iovec{static_cast<char*>(iov[i].iov_base) + done, iov[i].iov_len - done};
    }
    return close(fd) == 0 ? 0 : (std::perror(argv[2]), 1);
}
