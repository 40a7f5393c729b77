// Text streams: what a read delivers and where the stream stands after it,
// seeks, the translation on writing, the byte-for-byte copy, write failures,
// the writes of a stream to be committed sent on ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/host/faults.h"
#include "platform/host/host.h"
#include "platform/streams/textstream.h"
#include "platform/streams/textstream_internal.h"
#include "platform_fixture.h"

namespace {

constexpr int LINE_READ = 4224;  // the reads of the log scan: at most 4223 bytes

struct Piece {
    std::string text;
    int32_t tell;  // position after the read
    bool operator==(const Piece& o) const { return text == o.text && tell == o.tell; }
};

std::ostream& operator<<(std::ostream& os, const Piece& p) {
    return os << "{" << p.text.size() << " bytes, tell " << p.tell << "}";
}

// What a DOS C library's fgets delivers, one byte at a time.
std::vector<Piece> model_reads(const std::string& file, int n, bool text) {
    size_t end = file.size();
    if (text && file.find('\x1A') != std::string::npos) end = file.find('\x1A');
    std::vector<Piece> out;
    size_t i = 0;
    while (i < end) {
        std::string piece;
        while (i < end && piece.size() < size_t(n - 1)) {
            char c = file[i++];
            if (text && c == '\r') continue;
            piece += c;
            if (c == '\n') break;
        }
        if (piece.empty()) break;
        out.push_back({piece, int32_t(i)});
    }
    return out;
}

std::vector<Piece> stream_reads(TextStream* s, int n) {
    std::vector<Piece> out;
    std::vector<char> buf(size_t(n) + 1);
    while (ts_gets(buf.data(), n, s)) out.push_back({buf.data(), ts_tell(s)});
    return out;
}

// The scan's reading: a look at the line where the stream holds it, a read
// into a buffer when the stream declines.
std::vector<Piece> peeked_reads(TextStream* s, int n) {
    std::vector<Piece> out;
    std::vector<char> buf(size_t(n) + 1);
    while (true) {
        const char* line;
        int32_t length = ts_peekline(&line, n, s);
        if (length > 0) {
            char last = line[length - 1];
            EXPECT_TRUE(last == '\n' || (last == '\r' && line[length] == '\n'));
            out.push_back({std::string(line, size_t(length - 1)) + "\n", ts_tell(s)});
        } else if (ts_gets(buf.data(), n, s)) {
            out.push_back({buf.data(), ts_tell(s)});
        } else {
            return out;
        }
    }
}

// The scan's reading with stretches of lines passed over: each line passed
// must be a whole line of the model that begins with none of `stops`, and
// what is read between the stretches must be the model's next piece.
// Returns the number of lines passed.
size_t check_skipping_reads(TextStream* s, int n, const char* stops, const std::vector<Piece>& model) {
    std::vector<char> buf(size_t(n) + 1);
    const TsStopSet* set = ts_stop_set(stops);
    size_t at = 0, passed = 0;
    while (true) {
        int32_t k = ts_skip_lines(s, n, set);
        for (int32_t j = 0; j < k; ++j, ++at) {
            EXPECT_LT(at, model.size());
            if (at >= model.size()) return passed;
            const std::string& line = model[at].text;
            EXPECT_EQ(line.back(), '\n') << "piece " << at;
            EXPECT_EQ(std::strchr(stops, line[0]), nullptr) << "piece " << at;
        }
        passed += size_t(k);
        if (k > 0) {
            EXPECT_EQ(ts_tell(s), model[at - 1].tell);
        }
        const char* line;
        int32_t length = ts_peekline(&line, n, s);
        Piece got;
        if (length > 0) {
            got = {std::string(line, size_t(length - 1)) + "\n", ts_tell(s)};
        } else if (ts_gets(buf.data(), n, s)) {
            got = {buf.data(), ts_tell(s)};
        } else {
            EXPECT_EQ(at, model.size());
            return passed;
        }
        EXPECT_LT(at, model.size());
        if (at >= model.size()) return passed;
        EXPECT_EQ(got, model[at]) << "piece " << at;
        ++at;
    }
}

// Tests that run the line side at lower vector levels put the processor's
// back when they end, however they end.
struct VectorLevelKept {
    const int widest = ts_vector_level;
    ~VectorLevelKept() { ts_vector_level = widest; }
};

// A log-like file well beyond one stream buffer: CR LF lines, LF-only lines,
// stray and doubled CRs, lines longer than a read, double-byte text.
std::string big_file(unsigned seed, size_t size = 700 * 1024) {
    std::mt19937 rng(seed);
    std::string f;
    const char* words[] = {"00123/00456 ABC12345 ", "\x89\xef\x8b\x63\x8e\xba", "text ", "- MES(1)"};
    while (f.size() < size) {
        int len = int(rng() % 9 == 0 ? 4000 + rng() % 6000 : rng() % 90);
        std::string line;
        while (int(line.size()) < len) line += words[rng() % 4];
        if (rng() % 13 == 0) line.insert(line.begin() + static_cast<std::ptrdiff_t>(line.size() / 2), '\r');
        const char* ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r\r\n", "\r"};
        f += line;
        f += ends[rng() % 6];
    }
    return f;
}

class TextStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(env.reload(), nullptr); }
    TextStream* open(const std::string& rel, const char* mode) {
        return ts_open(tree.at(rel).c_str(), mode);
    }
    ScopedEnv env;
    TempTree tree;
};

TEST_F(TextStreamTest, ReadsDeliverPiecesAndPhysicalOffsets) {
    struct Case {
        const char* name;
        std::string file;
        const char* mode;
        int n;
        std::vector<Piece> expect;
    } cases[] = {
        {"CR LF lines", "a\r\nbc\r\n", "r", 80, {{"a\n", 3}, {"bc\n", 7}}},
        {"LF only, no end", "a\nb", "r", 80, {{"a\n", 2}, {"b", 3}}},
        {"every CR dropped", "x\r\r\ny\rz\r", "r", 80, {{"x\n", 4}, {"yz", 8}}},
        {"Ctrl-Z ends the file", "a\r\nb\x1A" "c\r\n", "r", 80, {{"a\n", 3}, {"b", 4}}},
        {"Ctrl-Z first", "\x1A" "abc\r\n", "r", 80, {}},
        {"short reads", "abcdef\r\n", "r", 4, {{"abc", 3}, {"def", 6}, {"\n", 8}}},
        {"binary keeps all", "a\r\n\x1A" "b", "rb", 80, {{"a\r\n", 3}, {"\x1A" "b", 5}}},
        {"line of 10000", std::string(10000, 'x') + "\r\n", "r", LINE_READ,
         {{std::string(4223, 'x'), 4223}, {std::string(4223, 'x'), 8446},
          {std::string(1554, 'x') + "\n", 10002}}},
        {"only CRs", "\r\r", "r", 80, {}},
        {"a lone CR in a line", "a\rb\r\nc\r\r\nd\n", "r", 80, {{"ab\n", 5}, {"c\n", 9}, {"d\n", 11}}},
        {"line end at the read limit", "abc\r\nabcd\r\n", "r", 5, {{"abc\n", 5}, {"abcd", 9}, {"\n", 11}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.write("in.txt", c.file);
        TextStream* s = open("in.txt", c.mode);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(stream_reads(s, c.n), c.expect);
        EXPECT_EQ(ts_error(s), 0);
        EXPECT_EQ(ts_close(s), 0);
        s = open("in.txt", c.mode);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(peeked_reads(s, c.n), c.expect);
        EXPECT_EQ(ts_close(s), 0);
        for (const char* stops : {"", "b", "ax"}) {
            s = open("in.txt", c.mode);
            ASSERT_NE(s, nullptr);
            check_skipping_reads(s, c.n, stops, c.expect);
            EXPECT_EQ(ts_close(s), 0);
        }
    }
}

TEST_F(TextStreamTest, LargeFilesReadAsTheLibraryModelAcrossBuffers) {
    std::string file = big_file(1);
    for (std::string f : {file, file + "\x1A" "after\r\n\x1A"}) {
        tree.write("big.txt", f);
        for (int n : {LINE_READ, 7}) {
            SCOPED_TRACE(n);
            TextStream* s = open("big.txt", "r");
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(stream_reads(s, n), model_reads(f, n, true));
            ts_close(s);
            s = open("big.txt", "r");
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(peeked_reads(s, n), model_reads(f, n, true));
            ts_close(s);
            // Passing lines that start with neither a digit nor "-", as the scan does.
            s = open("big.txt", "r");
            ASSERT_NE(s, nullptr);
            size_t passed = check_skipping_reads(s, n, "0123456789-", model_reads(f, n, true));
            if (n == LINE_READ) {
                EXPECT_GT(passed, 100u);
            }
            ts_close(s);
        }
    }
}

// A file of many buffers, a Ctrl-Z in it: the reads are the model's, with the
// scan's skipping and without, and after a seek back to the start.
TEST_F(TextStreamTest, ManyBuffersGiveTheModelsReads) {
    std::string file = big_file(9, 3 * 1024 * 1024);
    file.insert(2 * 1024 * 1024, "\x1A" "after the end\r\n");
    tree.write("big.txt", file);
    std::vector<Piece> model = model_reads(file, LINE_READ, true);
    TextStream* s = open("big.txt", "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_reads(s, LINE_READ), model);
    ts_close(s);
    // Every vector path the processor has, down to the plainest.
    VectorLevelKept kept;
    for (int level = kept.widest; level >= 0; --level)
    for (const char* stops : {"0123456789-", "t", "-\x89"}) {
        SCOPED_TRACE(std::string(stops) + " at vector level " + std::to_string(level));
        ts_vector_level = level;
        s = open("big.txt", "r");
        ASSERT_NE(s, nullptr);
        EXPECT_GT(check_skipping_reads(s, LINE_READ, stops, model), 100u);
        // Back to the start, and through it all again.
        ASSERT_EQ(ts_seek(s, 0, DOS_SEEK_SET), 0);
        check_skipping_reads(s, LINE_READ, stops, model);
        ts_close(s);
    }
}

TEST_F(TextStreamTest, SeeksReachAnyLineStartInsideOrOutsideTheBuffer) {
    std::string file = big_file(2);
    tree.write("big.txt", file);
    std::vector<Piece> model = model_reads(file, LINE_READ, true);
    std::vector<size_t> order(model.size() - 1);
    for (size_t i = 0; i < order.size(); ++i) order[i] = i + 1;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    order.resize(400);
    // Neighbours as well as far jumps.
    for (size_t k = 1; k < 200; ++k) order.push_back(k);

    TextStream* s = open("big.txt", "r");
    ASSERT_NE(s, nullptr);
    char buf[LINE_READ + 1];
    for (size_t k : order) {
        ASSERT_EQ(ts_seek(s, model[k - 1].tell, DOS_SEEK_SET), 0);
        ASSERT_EQ(ts_tell(s), model[k - 1].tell);
        ASSERT_NE(ts_gets(buf, LINE_READ, s), nullptr);
        ASSERT_EQ((Piece{buf, ts_tell(s)}), model[k]) << "piece " << k;
    }
    ASSERT_EQ(ts_seek(s, -int32_t(model[0].tell), DOS_SEEK_CUR), 0);  // back by one piece
    EXPECT_EQ(ts_tell(s), model[order.back()].tell - model[0].tell);
    ASSERT_EQ(ts_seek(s, 0, DOS_SEEK_END), 0);
    EXPECT_EQ(ts_tell(s), int32_t(file.size()));
    EXPECT_EQ(ts_gets(buf, LINE_READ, s), nullptr);
    EXPECT_EQ(ts_seek(s, -1, DOS_SEEK_SET), -1);
    ASSERT_EQ(ts_seek(s, 0, DOS_SEEK_SET), 0);  // the end of the file is no end of the stream
    EXPECT_NE(ts_gets(buf, LINE_READ, s), nullptr);
    EXPECT_EQ(ts_close(s), 0);
}

// A seek past a Ctrl-Z reads on to the next one; a seek back before it finds
// it again, the buffer holding both.
TEST_F(TextStreamTest, SeeksPastAndBackBeforeACtrlZ) {
    tree.write("z.txt", "A\r\nB\x1a" "C\r\nD\x1a" "E\r\n");
    TextStream* s = open("z.txt", "r");
    ASSERT_NE(s, nullptr);
    char buf[LINE_READ + 1];
    struct Step {
        int32_t seek;         // -1: read on
        const char* line;     // null: the end of the text
    } steps[] = {
        {0, "A\n"}, {-1, "B"}, {-1, nullptr},
        {5, "C\n"}, {-1, "D"}, {-1, nullptr},
        {0, "A\n"}, {-1, "B"}, {-1, nullptr},
        {3, "B"}, {-1, nullptr},
        {8, "D"}, {-1, nullptr},
        {1, "\n"}, {-1, "B"}, {-1, nullptr},
    };
    for (const Step& st : steps) {
        if (st.seek >= 0) {
            ASSERT_EQ(ts_seek(s, st.seek, DOS_SEEK_SET), 0);
        }
        char* got = ts_gets(buf, LINE_READ, s);
        if (!st.line) {
            EXPECT_EQ(got, nullptr) << "after seek " << st.seek;
        } else {
            ASSERT_NE(got, nullptr) << "after seek " << st.seek;
            EXPECT_STREQ(got, st.line);
        }
    }
    EXPECT_EQ(ts_close(s), 0);
}

// The file is changed behind the stream's back: what the stream then delivers
// shows whether it read the file again.
TEST_F(TextStreamTest, SeekInsideTheBufferRereadsNothingAndOutsideReadsLittle) {
    std::string line(99, 'a');
    std::string file;
    while (file.size() < 1024 * 1024) file += line + "\n";  // 100-byte lines
    tree.write("f.txt", file);
    TextStream* s = open("f.txt", "r");
    char buf[200];
    ASSERT_NE(ts_gets(buf, 200, s), nullptr);
    test_host::write_at(tree.at("f.txt"), 1000, "B");
    ASSERT_EQ(ts_seek(s, 1000, DOS_SEEK_SET), 0);
    ASSERT_NE(ts_gets(buf, 200, s), nullptr);
    EXPECT_EQ(buf[0], 'a') << "seek inside the buffer read the file again";

    ASSERT_EQ(ts_seek(s, 512 * 1024 - 24, DOS_SEEK_SET), 0);  // a line start, far outside
    ASSERT_NE(ts_gets(buf, 200, s), nullptr);
    int32_t later = 512 * 1024 - 24 + 128 * 1024;
    test_host::write_at(tree.at("f.txt"), uint64_t(later), "C");
    ASSERT_EQ(ts_seek(s, later, DOS_SEEK_SET), 0);
    ASSERT_NE(ts_gets(buf, 200, s), nullptr);
    EXPECT_EQ(buf[0], 'C') << "a seek outside the buffer read far more than one line needs";
    ts_close(s);
}

// What ts_copy_lines stands for: the lines read one by one and written as
// they are read, every piece of every line, a line end after the text's last
// piece when no line end closes it, stopping after the piece whose end
// reaches `end`.
void copy_by_lines(TextStream* in, int32_t end, int n, TextStream* out) {
    std::vector<char> buf(size_t(n) + 1);
    int32_t length;
    while ((length = ts_getline(buf.data(), n, in)) >= 0) {
        ts_write(buf.data(), uint32_t(length), out);
        if (buf[size_t(length) - 1] != '\n') {
            int32_t at = ts_tell(in);
            if (ts_getline(buf.data(), n, in) < 0) {
                ts_puts("\n", out);
                return;
            }
            ts_seek(in, at, DOS_SEEK_SET);
        }
        if (end != 0 && ts_tell(in) >= end) return;
    }
}

// Random ranges (line starts, piece starts and any byte, ends likewise or 0)
// copied in one stream, one after another as the write-out seeks, against the
// line loop on the same ranges.
TEST_F(TextStreamTest, CopyLinesGivesWhatTheLineLoopWrites) {
    std::string body = big_file(6);
    struct Case {
        const char* name;
        std::string file;
        int n;
    } cases[] = {
        {"log reads", body, LINE_READ},
        {"short reads", body, 61},
        {"Ctrl-Z with bytes after it", body.substr(0, 400000) + "\x1A" "x\r\n" + body.substr(400000), LINE_READ},
        {"unended long last line", body + std::string(9000, 'q'), LINE_READ},
        {"unended last line, CRs after it", body + "last\r\r", LINE_READ},
        {"unended last line of one read, a CR after it", body + std::string(4223, 'q') + "\r", LINE_READ},
        {"unended last line of two reads before a Ctrl-Z", body + std::string(8446, 'q') + "\r\x1Arest\r\n",
         LINE_READ},
        {"a last line of CRs only", body + "\r\r\r", LINE_READ},
        {"unended last line cut by a Ctrl-Z, short reads", body + "cut\x1A" "rest", 61},
        {"one long line, CRs in it", std::string(3000, 'a') + std::string(5000, '\r') + std::string(9000, 'b') + "\r\n",
         LINE_READ},
        {"CR LF across every boundary", std::string(300000, '\r') + std::string(300000, '\n'), 101},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.write("log.txt", c.file);
        std::vector<Piece> pieces = model_reads(c.file, c.n, true);
        std::mt19937 rng(7);
        auto any = [&](bool zero) -> int32_t {
            switch (rng() % 4) {
            case 0: return zero ? 0 : int32_t(rng() % (c.file.size() + 1));
            case 1: return int32_t(rng() % (c.file.size() + 1));
            default: return pieces.empty() ? 0 : pieces[rng() % pieces.size()].tell;
            }
        };
        std::vector<std::pair<int32_t, int32_t>> ranges{{0, 0}, {0, 1}};
        for (int i = 0; i < 300; ++i) {
            int32_t start = any(false);
            ranges.push_back({start, rng() % 3 ? std::min<int32_t>(start + int32_t(rng() % 20000), any(true)) : any(true)});
        }
        // The third pair has most of its copies queued and made by the
        // copying thread, now and then one made at once between them.
        TextStream* in[3] = {open("log.txt", "r"), open("log.txt", "r"), open("log.txt", "r")};
        TextStream* out[3] = {open("bulk.txt", "w"), open("lines.txt", "w"), open("queued.txt", "w")};
        size_t made = 0;
        for (auto [start, end] : ranges) {
            for (int k = 0; k < 2; ++k) ASSERT_EQ(ts_seek(in[k], start, DOS_SEEK_SET), 0);
            EXPECT_EQ(ts_copy_lines(in[0], end, c.n, out[0]), 0);
            copy_by_lines(in[1], end, c.n, out[1]);
            if (++made % 7 == 0) {
                ASSERT_EQ(ts_seek(in[2], start, DOS_SEEK_SET), 0);
                EXPECT_EQ(ts_copy_lines(in[2], end, c.n, out[2]), 0);
            } else {
                EXPECT_EQ(ts_queue_copy(in[2], start, end, c.n, out[2]), 0);
            }
        }
        // A call on a stream waits for the copies queued to it.
        EXPECT_EQ(ts_tell(out[2]), ts_tell(out[1]));
        EXPECT_EQ(ts_tell(in[2]), ts_tell(in[0]));
        EXPECT_EQ(ts_wait_copies(out[2]), 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(ts_close(in[k]), 0);
            EXPECT_EQ(ts_close(out[k]), 0);
        }
        std::string lines = tree.read("lines.txt");
        for (const char* name : {"bulk.txt", "queued.txt"}) {
            std::string got = tree.read(name);
            ASSERT_EQ(got.size(), lines.size()) << name;
            EXPECT_TRUE(got == lines) << name << ": first difference at "
                                      << std::mismatch(got.begin(), got.end(), lines.begin()).first - got.begin();
        }
    }
}

// A log whose lines all end in CR LF, with header lines every few lines: the
// ranges of its messages stand as they are, as most logs' do.
std::string clean_log(unsigned seed, size_t messages, std::vector<std::pair<int32_t, int32_t>>* ranges) {
    std::mt19937 rng(seed);
    std::string f = "- MES(1) conference\r\n";
    for (size_t m = 0; m < messages; ++m) {
        int32_t start = int32_t(f.size());
        f += "00" + std::to_string(10000 + m) + "/00000 ABC12345 title\r\n";
        for (unsigned l = 0; l < 2 + rng() % 12; ++l) f += std::string(rng() % 120, char('a' + rng() % 26)) + "\r\n";
        ranges->push_back({start, int32_t(f.size())});
    }
    return f;
}

// Queued copies into a disk file are made several at once and written where
// they belong: whatever the order of the ranges (as the log lies, the
// reverse, scattered, stretches of either by turns, whose chunks are written
// by the threads that read them and by the writing thread at once),
// wherever some of them do not stand as they are (a stray CR, a Ctrl-Z, a
// range to the end), and with copies made at once and text written between
// them, the output, and where both streams stand, are those of copying each
// range in turn.
TEST_F(TextStreamTest, QueuedCopiesInAnyOrderGiveWhatCopiesInTurnGive) {
    std::vector<std::pair<int32_t, int32_t>> messages;
    std::string log = clean_log(31, 12000, &messages);
    // A stray CR, and a Ctrl-Z followed by more text, in two messages.
    log[size_t(messages[5000].first) + 30] = '\r';
    std::string with_ctrl_z = log;
    with_ctrl_z[size_t(messages[11000].first) + 30] = '\x1A';
    struct Case {
        const char* name;
        const std::string* file;
        const char* order;  // "log", "reverse", "scattered", "by turns"
        int direct_every;   // a copy made at once (and a line written) every so many; 0: none
        bool to_the_end;    // the last copy runs to the end of the text (end 0)
    } cases[] = {
        {"in log order", &log, "log", 0, false},
        {"reversed", &log, "reverse", 0, false},
        {"scattered", &log, "scattered", 0, false},
        {"scattered, copies made at once between", &log, "scattered", 997, false},
        {"reversed, copies made at once between", &log, "reverse", 3001, true},
        {"scattered, a Ctrl-Z in one", &with_ctrl_z, "scattered", 0, true},
        {"reversed and scattered by turns", &log, "by turns", 0, false},
        {"by turns, copies made at once between", &log, "by turns", 1499, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.write("log.txt", *c.file);
        std::vector<std::pair<int32_t, int32_t>> ranges = messages;
        if (std::string(c.order) == "reverse") std::reverse(ranges.begin(), ranges.end());
        if (std::string(c.order) == "scattered") std::shuffle(ranges.begin(), ranges.end(), std::mt19937(5));
        if (std::string(c.order) == "by turns") {
            std::mt19937 rng(7);
            for (size_t from = 0, turn = 0; from < ranges.size(); from += 700, ++turn) {
                auto first = ranges.begin() + ptrdiff_t(from);
                auto last = ranges.begin() + ptrdiff_t(std::min(from + 700, ranges.size()));
                if (turn % 2 == 0) std::reverse(first, last);
                else std::shuffle(first, last, rng);
            }
        }
        if (c.to_the_end) ranges.back().second = 0;
        TextStream* in[2] = {open("log.txt", "r"), open("log.txt", "r")};
        TextStream* out[2] = {open("turn.txt", "w"), open("queued.txt", "w")};
        ASSERT_TRUE(in[0] && in[1] && out[0] && out[1]);
        for (TextStream* o : out) ASSERT_EQ(ts_puts("- MES(1) conference\n", o), 0);
        for (size_t i = 0; i < ranges.size(); ++i) {
            auto [start, end] = ranges[i];
            ASSERT_EQ(ts_seek(in[0], start, DOS_SEEK_SET), 0);
            ASSERT_EQ(ts_copy_lines(in[0], end, LINE_READ, out[0]), 0);
            if (c.direct_every && i % size_t(c.direct_every) == 0) {
                ASSERT_EQ(ts_seek(in[1], start, DOS_SEEK_SET), 0);
                ASSERT_EQ(ts_copy_lines(in[1], end, LINE_READ, out[1]), 0);
                for (TextStream* o : out) ASSERT_EQ(ts_puts("between\n", o), 0);
            } else {
                ASSERT_EQ(ts_queue_copy(in[1], start, end, LINE_READ, out[1]), 0);
            }
        }
        EXPECT_EQ(ts_tell(in[1]), ts_tell(in[0]));
        EXPECT_EQ(ts_tell(out[1]), ts_tell(out[0]));
        for (TextStream* o : out) ASSERT_EQ(ts_puts("after\n", o), 0);
        EXPECT_EQ(ts_wait_copies(out[1]), 0);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(ts_close(in[k]), 0);
            EXPECT_EQ(ts_close(out[k]), 0);
        }
        std::string turn = tree.read("turn.txt"), queued = tree.read("queued.txt");
        ASSERT_EQ(queued.size(), turn.size());
        EXPECT_TRUE(queued == turn) << "first difference at "
                                    << std::mismatch(queued.begin(), queued.end(), turn.begin()).first - queued.begin();
    }
}

// A read made ahead that fails costs nothing (the stream reads those bytes
// itself); a write of copies made ahead that fails is the output's failure,
// with its code, when the copies are waited for.
TEST_F(TextStreamTest, FailuresOfCopiesMadeAhead) {
    std::vector<std::pair<int32_t, int32_t>> ranges;
    const std::string log = clean_log(32, 3000, &ranges);
    tree.write("log.txt", log);
    std::shuffle(ranges.begin(), ranges.end(), std::mt19937(6));
    std::string expect;
    for (auto [start, end] : ranges) expect += log.substr(size_t(start), size_t(end - start));
    struct Case {
        const char* name;
        FaultKind kind;
        uint64_t nth;
        int result;  // of waiting for the copies
    } cases[] = {
        {"the first read", FAULT_READ, 1, 0},
        {"a read in the middle", FAULT_READ, 1500, 0},
        {"the first write", FAULT_WRITE, 1, -1},
        {"a later write", FAULT_WRITE, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextStream* in = open("log.txt", "r");
        TextStream* out = open("out.txt", "w");
        ASSERT_TRUE(in && out);
        plat_fault_clear();
        ASSERT_TRUE(plat_fault_set(c.kind, c.nth, DOSERR_WRITE_FAULT));
        for (auto [start, end] : ranges) ASSERT_EQ(ts_queue_copy(in, start, end, LINE_READ, out), 0);
        EXPECT_EQ(ts_wait_copies(out), c.result);
        if (c.result != 0) {
            EXPECT_EQ(dos_last_error(), DOSERR_WRITE_FAULT);
            EXPECT_NE(ts_error(out), 0);
        }
        plat_fault_clear();
        EXPECT_EQ(ts_close(out), c.result);
        ts_close(in);
        if (c.result == 0) {
            EXPECT_TRUE(tree.read("out.txt") == expect);
        }
    }
}

// Bytes the line loop could not carry: a NUL inside a line is copied with it.
// A range read straight into the write buffer is kept as it stands only when
// nothing in it needs translating: one byte that does, at every place of the
// first vector blocks, sends it the long way.
TEST_F(TextStreamTest, CopyLinesTranslatesWhatDoesNotStandAsItIs) {
    std::string clean;
    while (clean.size() < 200) clean += "abcdefghi\r\n";
    VectorLevelKept kept;
    for (int level = kept.widest; level >= 0; --level)
    for (const char* defect : {"\n", "\r", "\x1A", "\r\r"}) {
        ts_vector_level = level;
        for (size_t at = 0; at < 80; ++at) {
            SCOPED_TRACE(std::to_string(at) + " " + std::to_string(int(defect[0])));
            std::string file = clean;
            file.insert(at, defect);
            file += "tail\r\n";
            tree.write("log.txt", file);
            int32_t end = int32_t(file.size() - 6);
            TextStream* in[2] = {open("log.txt", "r"), open("log.txt", "r")};
            TextStream* out[2] = {open("bulk.txt", "w"), open("lines.txt", "w")};
            ASSERT_EQ(ts_copy_lines(in[0], end, LINE_READ, out[0]), 0);
            copy_by_lines(in[1], end, LINE_READ, out[1]);
            for (int k = 0; k < 2; ++k) {
                ts_close(in[k]);
                ts_close(out[k]);
            }
            ASSERT_EQ(tree.read("bulk.txt"), tree.read("lines.txt")) << "vector level " << level;
        }
    }
}

// The text's last line reaches the copy whole, with the line end that the
// file lacks: at the end of the file, before a Ctrl-Z, after stray CRs, longer
// than a read or than the stream's buffer; a range that ends in an earlier
// piece of it gets no line end.
TEST_F(TextStreamTest, CopyLinesEndsTheTextsLastLine) {
    const std::string q(10000, 'q');
    const std::string huge(300 * 1024, 'h');
    struct Case {
        const char* name;
        std::string file;
        const char* mode;
        int32_t start, end;
        std::string out;
    } cases[] = {
        {"at the end of the file", "a\r\nlast", "r", 0, 0, "a\r\nlast\r\n"},
        {"double-byte text", "a\r\n\x88\xc8\x8f\xe3", "r", 0, 0, "a\r\n\x88\xc8\x8f\xe3\r\n"},
        {"the range is the line alone", "a\r\nlast", "r", 3, 0, "last\r\n"},
        {"before a Ctrl-Z", "a\r\nlast\x1A" "rest\r\n", "r", 0, 0, "a\r\nlast\r\n"},
        {"CRs after it", "a\r\nlast\r\r", "r", 0, 0, "a\r\nlast\r\n"},
        {"nothing but CRs: no line", "a\r\n\r\r", "r", 0, 0, "a\r\n"},
        {"a Ctrl-Z at a line start: no line", "a\r\n\x1A" "b", "r", 0, 0, "a\r\n"},
        {"longer than a read", "a\r\n" + q, "r", 0, 0, "a\r\n" + q + "\r\n"},
        {"a range ending in its second piece", "a\r\n" + q, "r", 3, 5000, q.substr(0, 2 * 4223)},
        {"a range ending in its last piece", "a\r\n" + q, "r", 3, 9000, q + "\r\n"},
        {"longer than the stream's buffer", "a\r\n" + huge, "r", 0, 0, "a\r\n" + huge + "\r\n"},
        {"read from a binary stream", "a\nlast", "rb", 0, 0, "a\r\nlast\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.write("log.txt", c.file);
        for (bool queued : {false, true}) {
            TextStream* in = open("log.txt", c.mode);
            TextStream* out = open("out.txt", "w");
            ASSERT_TRUE(in && out);
            if (queued) {
                EXPECT_EQ(ts_queue_copy(in, c.start, c.end, LINE_READ, out), 0);
                EXPECT_EQ(ts_wait_copies(out), 0);
            } else {
                ASSERT_EQ(ts_seek(in, c.start, DOS_SEEK_SET), 0);
                EXPECT_EQ(ts_copy_lines(in, c.end, LINE_READ, out), 0);
            }
            EXPECT_EQ(ts_close(out), 0);
            EXPECT_EQ(ts_close(in), 0);
            std::string got = tree.read("out.txt");
            EXPECT_TRUE(got == c.out) << (queued ? "queued: " : "") << got.size() << " bytes, not "
                                      << c.out.size();
        }
    }
}

TEST_F(TextStreamTest, CopyLinesKeepsNulBytes) {
    // The last line, a NUL alone, has no line end in the file.
    tree.write("log.txt", std::string("a\0b\r\nc\n\0", 8));
    TextStream* in = open("log.txt", "r");
    TextStream* out = open("out.txt", "w");
    EXPECT_EQ(ts_copy_lines(in, 0, LINE_READ, out), 0);
    ts_close(out);
    ts_close(in);
    EXPECT_EQ(tree.read("out.txt"), std::string("a\0b\r\nc\r\n\0\r\n", 11));
}

TEST_F(TextStreamTest, WritingTurnsLfIntoCrLfInTextModeOnly) {
    std::string big;
    while (big.size() < 600 * 1024) big += "line of text\n\n\r\n";
    std::string big_crlf;
    for (char c : big) big_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    struct Case {
        const char* mode;
        std::vector<std::string> writes;
        std::string expect;
    } cases[] = {
        {"w", {"a\nb\n"}, "a\r\nb\r\n"},
        {"w", {"x", "\n\n", "y", "\r\n"}, "x\r\n\r\ny\r\r\n"},
        {"wb", {"a\nb\r\n", "\x1A"}, "a\nb\r\n\x1A"},
        {"w", {big}, big_crlf},
        {"wb", {"head\n", big}, "head\n" + big},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.expect.substr(0, 20));
        TextStream* s = open("out.txt", c.mode);
        ASSERT_NE(s, nullptr);
        for (auto& w : c.writes) ASSERT_EQ(ts_write(w.data(), uint32_t(w.size()), s), int32_t(w.size()));
        EXPECT_EQ(ts_tell(s), int32_t(c.expect.size()));
        EXPECT_EQ(ts_close(s), 0);
        EXPECT_EQ(tree.read("out.txt"), c.expect);
    }
    tree.write("out.txt", "old content that is longer");
    TextStream* s = open("out.txt", "w");
    ASSERT_EQ(ts_puts("new\n", s), 0);
    ASSERT_EQ(ts_close(s), 0);
    EXPECT_EQ(tree.read("out.txt"), "new\r\n");
}

TEST_F(TextStreamTest, TeeCopiesTheFileByteForByte) {
    std::string body = big_file(4);
    struct Case {
        const char* name;
        std::string file;
        int stop_after;  // reads before ts_tee_finish; -1 = to the end
    } cases[] = {
        {"whole file", body, -1},
        {"bytes after Ctrl-Z", body + "\x1A" "tail\r\n\r\x1A" "x", -1},
        {"stray CRs at the end", "a\r\n\r\r", -1},
        {"finish before the end", body, 50},
        {"empty", "", -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.write("log.txt", c.file);
        TextStream* in = open("log.txt", "r");
        TextStream* copy = open("copy.$$$", "wb");
        ASSERT_TRUE(in && copy);
        ts_tee(in, copy);
        char buf[LINE_READ + 1];
        for (int i = 0; i != c.stop_after && ts_gets(buf, LINE_READ, in); ++i) {}
        EXPECT_EQ(ts_tee_finish(in), 0);
        EXPECT_EQ(ts_close(in), 0);
        EXPECT_EQ(ts_close(copy), 0);
        EXPECT_TRUE(tree.read("copy.$$$") == c.file);
    }
}

// The copy of a disk file into a disk file is made by a thread of its own
// beside the reads: its failures are the failures of the stream they were
// in, with their codes, once the copy is finished; and a copy that is not
// finished stops when the log's stream ends, or an interruption stops the
// program's copies, the copy then a part of the file from its start.
TEST_F(TextStreamTest, TheCopyBesideTheReadsEndsAsTheStreamsDo) {
    const std::string file = big_file(7, 6 * 1024 * 1024);
    tree.write("log.txt", file);
    struct Case {
        const char* name;
        FaultKind kind;      // a fault from the nth call of that file onward (nth 0: none)
        uint64_t nth;
        const char* file;
        const char* ending;  // "finish", "detach" (the log's stream ends first), "abort"
        bool copy_failed;    // the copy's write failed (its stream marked, the error its code)
        bool log_failed;     // a read of the log failed (the log's stream marked)
    } cases[] = {
        {"whole", FAULT_READ, 0, nullptr, "finish", false, false},
        {"a write of the copy fails", FAULT_WRITE, 3, "copy.$$$", "finish", true, false},
        {"the log's reads fail", FAULT_READ, 4, "log.txt", "finish", false, true},
        {"the log's stream ends first", FAULT_READ, 0, nullptr, "detach", false, false},
        {"the copies are stopped", FAULT_READ, 0, nullptr, "abort", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat_fault_clear();
        if (c.nth) {
            ASSERT_TRUE(plat_fault_set(c.kind, c.nth, DOSERR_WRITE_FAULT, true, c.file));
        }
        TextStream* in = open("log.txt", "r");
        TextStream* copy = open("copy.$$$", "wb");
        ASSERT_TRUE(in && copy);
        ts_tee(in, copy);
        char buf[LINE_READ + 1];
        for (int i = 0; i < 20 && ts_gets(buf, LINE_READ, in); ++i) {
        }
        std::string ending = c.ending;
        if (ending == "finish") {
            bool failed = c.copy_failed || c.log_failed;
            EXPECT_EQ(ts_tee_finish(in), failed ? -1 : 0);
            if (failed) {
                EXPECT_EQ(dos_last_error(), DOSERR_WRITE_FAULT);
            }
            EXPECT_EQ(ts_error(copy) != 0, c.copy_failed);
            EXPECT_EQ(ts_error(in) != 0, c.log_failed);
        } else if (ending == "abort") {
            ts_abort_copies();
        }
        plat_fault_clear();
        (void)ts_close(in);
        EXPECT_EQ(ts_close(copy), c.copy_failed ? -1 : 0);
        std::string copied = tree.read("copy.$$$");
        if (ending == "finish" && !c.copy_failed && !c.log_failed) {
            EXPECT_TRUE(copied == file);
        } else {
            EXPECT_LE(copied.size(), file.size());
            EXPECT_TRUE(file.compare(0, copied.size(), copied) == 0) << copied.size() << " bytes copied";
        }
    }
}

// Once the text is read, the bytes after the Ctrl-Z that ended it are counted
// when any of them is not a Ctrl-Z: in the buffer, beyond it, or both.
TEST_F(TextStreamTest, BytesAfterTheTextAreCounted) {
    const std::string big = big_file(10, 600 * 1024);
    const std::string pad(300 * 1024, '\x1A');
    struct Case {
        const char* name;
        std::string file;
        int32_t after;
    } cases[] = {
        {"empty", "", 0},
        {"no Ctrl-Z", "a\r\nb\r\n", 0},
        {"no Ctrl-Z, no last line end", "a\r\nb", 0},
        {"a Ctrl-Z at the end", "a\r\n\x1A", 0},
        {"Ctrl-Z padding", "a\r\n\x1A\x1A\x1A", 0},
        {"a line after", "a\r\n\x1A" "b\r\n", 3},
        {"text, then padding", "a\r\n\x1A" "b\x1A\x1A", 3},
        {"a Ctrl-Z in a line", "a\r\nlast\x1A" "rest", 4},
        {"a Ctrl-Z first", "\x1A" "abc", 3},
        {"a long tail", "a\r\n\x1A" + big, int32_t(big.size())},
        {"a long text, then a tail", big + "\x1A" "b\r\n", 3},
        {"a long text, then padding", big + pad, 0},
        {"padding past the buffer, then a byte", "a\r\n\x1A" + pad + "x", int32_t(pad.size() + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.write("log.txt", c.file);
        TextStream* s = open("log.txt", "r");
        ASSERT_NE(s, nullptr);
        std::vector<char> buf(LINE_READ + 1);
        while (ts_gets(buf.data(), LINE_READ, s)) {
        }
        int32_t at = ts_tell(s);
        EXPECT_EQ(ts_bytes_after_text(s), c.after);
        EXPECT_EQ(ts_tell(s), at);
        EXPECT_EQ(ts_gets(buf.data(), LINE_READ, s), nullptr);
        EXPECT_EQ(ts_error(s), 0);
        EXPECT_EQ(ts_close(s), 0);
    }
    // A read that fails is told, and marks the stream.
    tree.write("log.txt", "a\r\n\x1A" "b\r\n");
    TextStream* s = open("log.txt", "r");
    ASSERT_NE(s, nullptr);
    // Reads of a directory fail (where the host cannot put one there, the
    // fault layer fails them).
    if (!test_host::make_reads_fail(host_native(ts_handle(s)))) {
        ASSERT_TRUE(plat_fault_set(FAULT_READ, plat_fault_count(FAULT_READ) + 1, 0, true));
    }
    EXPECT_EQ(ts_bytes_after_text(s), -1);
    EXPECT_NE(ts_error(s), 0);
    plat_fault_clear();
    ts_close(s);
}

// A stream over a full disk: the device where the host has one, else a
// file whose every write the fault layer fails with a full disk.
TextStream* open_full(const TempTree& tree, const char* mode) {
    plat_fault_clear();
    std::string device = test_host::full_device();
    if (!device.empty()) return ts_open(device.c_str(), mode);
    TextStream* s = ts_open(test_host::dos_path(tree.at("full.txt")).c_str(), mode);
    EXPECT_TRUE(plat_fault_set(FAULT_WRITE, plat_fault_count(FAULT_WRITE) + 1, DOSERR_DISK_FULL, true));
    return s;
}

TEST_F(TextStreamTest, WriteFailuresReachTheCaller) {
    tree.write("log.txt", big_file(5));
    TextStream* in = open("log.txt", "r");
    TextStream* copy = open_full(tree, "wb");
    ASSERT_TRUE(in && copy);
    ts_tee(in, copy);
    char buf[LINE_READ + 1];
    while (ts_gets(buf, LINE_READ, in)) {}
    EXPECT_EQ(ts_tee_finish(in), -1);
    EXPECT_NE(ts_error(copy), 0);
    EXPECT_EQ(ts_close(copy), -1);
    ts_close(in);

    TextStream* out = open_full(tree, "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ts_puts("buffered\n", out), 0);
    EXPECT_EQ(ts_flush(out), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_DISK_FULL);
    EXPECT_NE(ts_error(out), 0);
    EXPECT_EQ(ts_puts("more\n", out), -1);
    EXPECT_EQ(ts_close(out), -1);

    out = open_full(tree, "w");
    ts_puts("only at close\n", out);
    EXPECT_EQ(ts_close(out), -1);

    // Queued copies: the failure reaches the waiting caller, with its code.
    in = open("log.txt", "r");
    out = open_full(tree, "w");
    ASSERT_TRUE(in && out);
    for (int k = 0; k < 200; ++k) ASSERT_EQ(ts_queue_copy(in, 0, 0, LINE_READ, out), 0);
    EXPECT_EQ(ts_wait_copies(out), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_DISK_FULL);
    EXPECT_NE(ts_error(out), 0);
    EXPECT_EQ(ts_error(in), 0);
    ts_close(out);
    ts_close(in);
    plat_fault_clear();
}

// A stream to be committed ("c") writes what the stream without it writes,
// and sends what it has written on towards the disk in stretches of at
// least 2 MB (each a commit's start, as the fault layer counts them),
// whether the caller's thread or the copying thread writes it; what is left
// is the commit's. Other streams, and anything but a disk file, send
// nothing ahead.
TEST_F(TextStreamTest, StreamsToBeCommittedSendTheirBytesAhead) {
    const std::string text = big_file(21, 5 * 1024 * 1024);
    tree.write("log.txt", text);
    struct Case {
        const char* name;
        const char* mode;
        const char* plain;  // the same without "c"
        bool queued;        // written by queued copies of the log, else in 64 KB writes
        bool device;
    } cases[] = {
        {"text", "wc", "w", false, false},
        {"binary", "wbc", "wb", false, false},
        {"binary, c first", "wcb", "wb", false, false},
        {"queued copies", "wc", "w", true, false},
        {"not committed", "w", "w", false, false},
        {"queued copies, not committed", "w", "w", true, false},
        {"a device", "wc", "w", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int second = 0; second < 2; ++second) {
            const char* mode = second ? c.mode : c.plain;
            plat_fault_clear();
            TextStream* out = c.device ? ts_open(test_host::null_device().c_str(), mode) : open(second ? "out.txt" : "plain.txt", mode);
            ASSERT_NE(out, nullptr);
            if (c.queued) {
                TextStream* in = open("log.txt", "r");
                ASSERT_NE(in, nullptr);
                ASSERT_EQ(ts_queue_copy(in, 0, 0, LINE_READ, out), 0);
                EXPECT_EQ(ts_wait_copies(out), 0);
                ts_close(in);
            } else {
                for (size_t at = 0; at < text.size(); at += 64 * 1024) {
                    uint32_t n = uint32_t(std::min<size_t>(64 * 1024, text.size() - at));
                    ASSERT_EQ(ts_write(text.data() + at, n, out), int32_t(n));
                }
            }
            EXPECT_EQ(ts_close(out), 0);
        }
        uint64_t ahead = plat_fault_count(FAULT_COMMIT);
        if (c.device) {
            EXPECT_EQ(ahead, 0u);
            continue;
        }
        const std::string written = tree.read("out.txt");
        EXPECT_TRUE(written == tree.read("plain.txt"));
        if (std::strchr(c.mode, 'c')) {
            EXPECT_GE(ahead, 1u);
            EXPECT_LE(ahead, written.size() / TS_BEHIND_STRETCH);
        } else {
            EXPECT_EQ(ahead, 0u);
        }
    }
    plat_fault_clear();
    EXPECT_EQ(open("log.txt", "rc"), nullptr);
    EXPECT_EQ(open("log.txt", "rbc"), nullptr);
}

// A failure of what went ahead is the stream's failure, with its error code,
// once the stream ends: its caller must not commit it as complete.
TEST_F(TextStreamTest, AFailureOfWhatWentAheadFailsTheStream) {
    const std::string text = big_file(22, 7 * 1024 * 1024);
    for (uint64_t nth : {uint64_t(1), uint64_t(3)}) {
        SCOPED_TRACE(nth);
        plat_fault_clear();
        ASSERT_TRUE(plat_fault_set(FAULT_COMMIT, nth, DOSERR_WRITE_FAULT));
        TextStream* out = open("out.txt", "wbc");
        ASSERT_NE(out, nullptr);
        for (size_t at = 0; at < text.size(); at += 1024 * 1024) {
            uint32_t n = uint32_t(std::min<size_t>(1024 * 1024, text.size() - at));
            ASSERT_EQ(ts_write(text.data() + at, n, out), int32_t(n));  // what goes ahead fails later
        }
        int handle = ts_handle(out);
        EXPECT_EQ(ts_detach(out), -1);
        EXPECT_EQ(dos_last_error(), DOSERR_WRITE_FAULT);
        EXPECT_EQ(dos_close(handle), 0);
    }
    plat_fault_clear();
}

// A death test's child writes its output and ends without its fixture's
// end, so that the output (gigabytes, for copies queued without end) would
// stay behind in the temporary directory: it goes as the child's last act,
// once its threads are stopped (a handler registered first runs last).
std::string child_output;
void remove_child_output() {
    std::error_code ignored;
    std::filesystem::remove(test_host::fs_path(child_output), ignored);
}
void output_goes_at_exit(const std::string& path) {
    child_output = path;
    std::atexit(remove_child_output);
}

// The program may end with bytes still on their way ahead, or stop them
// first (a run undone): nothing waits for them for ever, and the exit goes
// through.
TEST_F(TextStreamTest, ExitWithBytesGoingAhead) {
    const std::string text = big_file(23, 12 * 1024 * 1024);
    for (bool abort_first : {false, true}) {
        SCOPED_TRACE(abort_first);
        EXPECT_EXIT(
            {
                output_goes_at_exit(tree.at("out.txt"));
                TextStream* out = open("out.txt", "wc");
                ts_write(text.data(), uint32_t(text.size()), out);
                if (abort_first) {
                    ts_abort_copies();
                    if (ts_close(out) != 0) std::exit(4);
                }
                std::exit(3);
            },
            testing::ExitedWithCode(3), "");
    }
}

// The program may end while copies are queued (the memory manager ends it on
// a fatal error): the copying thread stops and the exit goes through.
TEST_F(TextStreamTest, ExitWithCopiesQueued) {
    tree.write("log.txt", big_file(8));
    EXPECT_EXIT(
        {
            output_goes_at_exit(tree.at("out.txt"));
            TextStream* in = open("log.txt", "r");
            TextStream* out = open("out.txt", "w");
            for (int k = 0; k < 5000; ++k) ts_queue_copy(in, 0, 0, LINE_READ, out);
            std::exit(3);
        },
        testing::ExitedWithCode(3), "");
}

TEST_F(TextStreamTest, OpenFailsOnMissingFilesAndBadModes) {
    EXPECT_EQ(open("missing.txt", "r"), nullptr);
    EXPECT_EQ(dos_last_error(), DOSERR_FILE_NOT_FOUND);
    EXPECT_EQ(open("no/dir/out.txt", "w"), nullptr);
    EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
    tree.write("in.txt", "x");
    EXPECT_EQ(open("in.txt", "a"), nullptr);
    EXPECT_EQ(open("in.txt", "rx"), nullptr);
    EXPECT_EQ(open("in.txt", "wcx"), nullptr);
}

}  // namespace
