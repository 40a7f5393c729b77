// The benchmark's in-memory peer: the tool a programmer would write to sort a
// conference-room log with the whole log in memory. It maps the log, cuts it
// at header lines as quilvex does (both header layouts, only at a line's
// start: the pieces of 4223 bytes after a longer line's first are body text;
// conference-header runs cut out of the messages before them, the latest
// conference header that a message follows written first, cut to 81 bytes of
// whole characters; the last line given a line end when the text has none),
// keeps the latest copy of each number in a table and writes the ranges in
// number order with writev. Its output must equal quilvex's byte for byte;
// the benchmark checks that.
//   peer LOG OUT
#include <fcntl.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t PIECE = 4223;       // bytes of a line quilvex reads at once
constexpr size_t CONFERENCE = 81;    // bytes of a conference header kept
constexpr int NUMBERS = 100000;      // five digits at most

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool user_code(const char* p, size_t n) {
    if (n < 8) return false;
    if (p[0] == '*') return std::all_of(p, p + 8, [](char c) { return c == '*'; });
    return letter(p[0]) && letter(p[1]) && letter(p[2]) && std::all_of(p + 3, p + 8, digit);
}

// The number of a message-header piece of n bytes, or -1. '#': a digit.
int header(const char* p, size_t n) {
    for (const char* lead : {"###/###   ", "#####/##### "}) {
        size_t k = std::strlen(lead), i = 0;
        while (i < k && i < n && (lead[i] == '#' ? digit(p[i]) : p[i] == lead[i])) i++;
        if (i < k || !user_code(p + k, n - k) || n <= k + 8 || p[k + 8] != ' ') continue;
        int number = 0;
        for (size_t d = 0; d < (lead[3] == '/' ? 3u : 5u); d++) number = number * 10 + (p[d] - '0');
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

struct Range { size_t start, end; };  // end 0: to the end of the text

// Bits of the bytes equal to c among the n (at most 64) at p.
uint64_t bits(const char* p, size_t n, char c) {
#if defined(__AVX2__)
    if (n == 64) {
        __m256i v = _mm256_set1_epi8(c);
        uint32_t lo = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i*)p), v)));
        uint32_t hi = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i*)(p + 32)), v)));
        return uint64_t{hi} << 32 | lo;
    }
#endif
    uint64_t m = 0;
    for (size_t i = 0; i < n; i++) m |= uint64_t{p[i] == c} << i;
    return m;
}

// The LFs of a text, found 64 bytes at a time as the scan moves on; as it
// goes it notes whether every CR is followed by an LF and every LF follows a
// CR (a made text has no CR at all).
struct Lines {
    const char* p;
    size_t n;
    size_t block = 0;    // start of the block in lf
    uint64_t lf = 0;     // its LFs not yet passed
    uint64_t carry = 0;  // a CR ended the block before
    bool stray = false;
    bool looked = false;

    void load() {
        size_t k = std::min<size_t>(64, n - block);
        lf = bits(p + block, k, '\n');
        uint64_t cr = bits(p + block, k, '\r');
        stray |= (((cr << 1) | carry) ^ lf) != 0 || (k < 64 && (cr >> (k - 1)) != 0);
        carry = cr >> 63;
        looked = true;
    }
    // The offset of the first LF at or after at, or n.
    size_t next(size_t at) {
        while (true) {
            if (!looked) load();
            uint64_t ahead = at >= block + 64 ? 0 : lf & (~uint64_t{0} << (at > block ? at - block : 0));
            if (ahead) return block + size_t(__builtin_ctzll(ahead));
            if (block + 64 >= n) return n;
            block += 64;
            looked = false;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return std::fprintf(stderr, "usage: peer LOG OUT\n"), 2;
    int in = open(argv[1], O_RDONLY);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) return std::perror(argv[1]), 1;
    size_t size = size_t(st.st_size);
    const char* file = size ? static_cast<const char*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0)) : "";
    if (file == MAP_FAILED) return std::perror("mmap"), 1;
    // The text ends at the first Ctrl-Z. Text mode drops every CR and ends a
    // line at LF; when every CR stands before an LF and every LF after a CR,
    // the bytes are the text as it is (lines end CR LF), else it is made.
    const char* eof = static_cast<const char*>(std::memchr(file, 0x1A, size));
    size_t len = eof ? size_t(eof - file) : size;
    std::string made;
    const char* text = file;
    std::vector<Range> latest(NUMBERS, Range{0, 0});
    std::vector<bool> seen(NUMBERS, false);
    std::string chosen;  // the conference header the output begins with
    for (bool as_is : {true, false}) {
        if (!as_is) {  // a CR out of place: the text is made, and cut again
            std::copy_if(file, file + len, std::back_inserter(made), [](char c) { return c != '\r'; });
            text = made.data();
            len = made.size();
            std::fill(seen.begin(), seen.end(), false);
            chosen.clear();
        }
        Lines lines{text, len};
        // The scan: each piece is a message header, a conference header or plain.
        int previous = -1;  // number of the message before, -1: none
        size_t line_start = 0, pending_end = 0;
        bool run = false;     // conference-header lines follow one another
        std::string pending;  // the latest conference line no plain line has followed
        for (size_t at = 0; at < len;) {
            size_t lf = lines.next(at);
            bool ended = lf < len;
            size_t line_end = ended ? lf + 1 : len;
            size_t memory = line_end - at - (as_is && ended ? 1 : 0);  // bytes read, the CR dropped
            size_t piece = std::min(memory, PIECE);  // only the first piece can be a header
            size_t after = piece == memory ? line_end : at + piece;
            int number = header(text + at, piece);
            if (number >= 0) {
                run = false;
                if (!pending.empty()) chosen = pending;
                if (previous >= 0) latest[previous].end = pending_end;
                latest[number] = Range{line_start, 0};
                seen[number] = true;
                previous = number;
                line_start = pending_end = after;
            } else if (conference(text + at, piece)) {
                // As read: a final CR read as the LF after it.
                std::string read(text + at, piece);
                if (as_is && ended && piece == memory) read.back() = '\n';
                pending = conference_kept(read.data(), read.size());
                if (!run) pending_end = line_start, run = true;
                line_start = after;
            } else {
                pending.clear();
                run = false;
                line_start = pending_end = after;
            }
            if (piece < memory) {  // the rest of a longer line: body text
                pending.clear();
                run = false;
                line_start = pending_end = line_end;
            }
            at = line_end;
        }
        // A CR that ends the text's last full block of 64 is out of place too.
        if (as_is && !lines.stray && !lines.carry) break;
    }
    bool as_is = made.empty() && text == file;
    // Out: the conference header on a line of its own, the latest copy of
    // each number in order; a last line without line end is given one.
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
    std::vector<iovec> iov{{out.data(), out.size()}};
    for (int n = 0; n < NUMBERS; n++) {
        if (!seen[n]) continue;
        size_t s = latest[n].start, e = latest[n].end ? latest[n].end : len;
        bool last = unended && !latest[n].end && e > s;
        if (!as_is) {
            crlf(text + s, e - s);
            if (last) crlf("\n", 1);
        } else if (last) {
            iov.push_back(iovec{const_cast<char*>(text + s), e - s});
            iov.push_back(iovec{line_end, 2});
        } else if (iov.size() > 1 && static_cast<const char*>(iov.back().iov_base) + iov.back().iov_len == text + s) {
            iov.back().iov_len += e - s;
        } else {
            iov.push_back(iovec{const_cast<char*>(text + s), e - s});
        }
    }
    iov[0] = iovec{out.data(), out.size()};
    int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return std::perror(argv[2]), 1;
    for (size_t i = 0; i < iov.size(); i += 1024) {
        size_t n = std::min<size_t>(1024, iov.size() - i), want = 0;
        for (size_t k = i; k < i + n; k++) want += iov[k].iov_len;
        if (size_t(writev(fd, &iov[i], int(n))) != want) return std::perror("writev"), 1;
    }
    return close(fd) == 0 ? 0 : (std::perror(argv[2]), 1);
}
