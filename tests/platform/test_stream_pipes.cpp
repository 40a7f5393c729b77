// Streams over a caller's handle and over pipes: a pipe is read in order and
// gives the same lines and offsets as the same bytes in a file, with a
// byte-for-byte copy made on the way (the scan of a log read from standard
// input); what cannot be reached again in a pipe fails as a seek error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/textstream.h"
#include "platform_fixture.h"

namespace {

constexpr int LINE_READ = 4224;

// A log-like text well beyond a stream buffer: CR LF and LF line ends, a
// stray CR, lines longer than a read, and bytes after a Ctrl-Z.
std::string log_bytes(unsigned seed) {
    std::mt19937 rng(seed);
    std::string f;
    while (f.size() < 900 * 1024) {
        size_t len = rng() % 17 == 0 ? 5000 + rng() % 4000 : rng() % 100;
        std::string line(len, char('A' + rng() % 26));
        const char* ends[] = {"\r\n", "\r\n", "\n", "\r\r\n"};
        f += line + ends[rng() % 4];
    }
    return f + "\x1A" "after the end\r\n";
}

// Writes the bytes to a pipe from a thread of its own, in uneven pieces with
// pauses, so that the reader gets short reads and waits.
class PipeFeed {
public:
    explicit PipeFeed(std::string bytes) : bytes_(std::move(bytes)) {
        if (pipe(fds_) != 0) throw std::runtime_error("pipe");
        writer_ = std::thread([this] {
            std::mt19937 rng(7);
            for (size_t at = 0; at < bytes_.size();) {
                size_t n = std::min<size_t>(bytes_.size() - at, 1 + rng() % 70000);
                ssize_t w = write(fds_[1], bytes_.data() + at, n);
                if (w <= 0) break;
                at += size_t(w);
                if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            close(fds_[1]);
        });
    }
    ~PipeFeed() {
        writer_.join();
        close(fds_[0]);
    }
    int read_end() const { return fds_[0]; }

private:
    std::string bytes_;
    int fds_[2];
    std::thread writer_;
};

struct Piece {
    std::string text;
    int32_t tell;
    bool operator==(const Piece& o) const { return text == o.text && tell == o.tell; }
};

// The scan's way of reading: a look at the line in the buffer, else a read.
std::vector<Piece> scan_reads(TextStream* s) {
    std::vector<Piece> out;
    std::vector<char> buf(LINE_READ + 1);
    while (true) {
        const char* line;
        int32_t length = ts_peekline(&line, LINE_READ, s);
        if (length > 0) {
            out.push_back({std::string(line, size_t(length - 1)) + "\n", ts_tell(s)});
        } else if (ts_gets(buf.data(), LINE_READ, s)) {
            out.push_back({buf.data(), ts_tell(s)});
        } else {
            return out;
        }
    }
}

class StreamPipeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(env.reload(), nullptr); }
    std::string dos(const std::string& rel) const { return "C:" + tree.at(rel); }
    ScopedEnv env;
    TempTree tree;
};

TEST_F(StreamPipeTest, PipeReadsAsTheFileWithACopyMadeOnTheWay) {
    const std::string log = log_bytes(11);
    tree.write("log.txt", log);
    TextStream* file = ts_open(dos("log.txt").c_str(), "r");
    ASSERT_NE(file, nullptr);
    const std::vector<Piece> expected = scan_reads(file);
    ASSERT_EQ(ts_close(file), 0);
    ASSERT_GT(expected.size(), 1000u);

    struct Case {
        const char* name;
        bool by_name;  // opened by a name that is the pipe (as /dev/stdin), else attached
    } cases[] = {{"attached to the handle", false}, {"opened by its name", true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipeFeed feed(log);
        std::string name = "C:\\proc\\self\\fd\\" + std::to_string(feed.read_end());
        TextStream* in = c.by_name ? ts_open(name.c_str(), "r") : ts_attach(feed.read_end(), "r");
        ASSERT_NE(in, nullptr);
        uint16_t info = 0;
        ASSERT_EQ(dos_devinfo(feed.read_end(), &info), 0);
        EXPECT_EQ(info, DOS_DEVINFO_DEVICE);
        TextStream* copy = ts_open(dos("work.$$$").c_str(), "wb");
        ASSERT_NE(copy, nullptr);
        ts_tee(in, copy);
        std::vector<Piece> got = scan_reads(in);
        EXPECT_EQ(ts_error(in), 0);
        EXPECT_TRUE(got == expected) << got.size() << " pieces, " << expected.size() << " expected";
        EXPECT_EQ(ts_tee_finish(in), 0);
        EXPECT_EQ(c.by_name ? ts_close(in) : ts_detach(in), 0);
        EXPECT_EQ(ts_close(copy), 0);
        EXPECT_TRUE(tree.read("work.$$$") == log) << "the copy is the pipe's bytes";
    }
}

TEST_F(StreamPipeTest, SeeksInAPipeGoOnlyForward) {
    std::string log;
    for (int i = 0; i < 40000; ++i) log += "line " + std::to_string(i) + "\r\n";
    PipeFeed feed(log);
    TextStream* in = ts_attach(feed.read_end(), "r");
    ASSERT_NE(in, nullptr);
    char buf[LINE_READ + 1];
    ASSERT_NE(ts_gets(buf, LINE_READ, in), nullptr);
    EXPECT_STREQ(buf, "line 0\n");
    EXPECT_EQ(ts_seek(in, 0, DOS_SEEK_SET), 0) << "back inside the buffer";
    ASSERT_NE(ts_gets(buf, LINE_READ, in), nullptr);
    EXPECT_STREQ(buf, "line 0\n");
    EXPECT_EQ(ts_seek(in, 0, DOS_SEEK_END), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_SEEK);
    // Far ahead, beyond what the stream holds: the bytes between are passed.
    int32_t far = int32_t(log.find("line 30000\r\n"));
    ASSERT_EQ(ts_seek(in, far, DOS_SEEK_SET), 0);
    ASSERT_NE(ts_gets(buf, LINE_READ, in), nullptr);
    EXPECT_STREQ(buf, "line 30000\n");
    EXPECT_EQ(ts_tell(in), int32_t(far + 12));
    // Back to where the pipe has gone on: refused, and the stream reads on.
    EXPECT_EQ(ts_seek(in, 100, DOS_SEEK_SET), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_SEEK);
    EXPECT_EQ(ts_error(in), 0);
    ASSERT_NE(ts_gets(buf, LINE_READ, in), nullptr);
    EXPECT_STREQ(buf, "line 30001\n");
    while (ts_gets(buf, LINE_READ, in)) {}
    EXPECT_STREQ(buf, "line 39999\n");
    EXPECT_EQ(ts_error(in), 0);
    EXPECT_EQ(ts_detach(in), 0);
}

TEST_F(StreamPipeTest, WriteStreamOverAPipe) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    TextStream* out = ts_attach(p[1], "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ts_puts("one\ntwo\n", out), 0);
    EXPECT_EQ(ts_detach(out), 0);
    close(p[1]);
    char buf[32] = {};
    EXPECT_EQ(read(p[0], buf, sizeof buf), 10);
    EXPECT_STREQ(buf, "one\r\ntwo\r\n");
    close(p[0]);
}

// Over a file, a stream starts at offset 0 wherever the handle stands; a
// write stream does not cut the file, and the handle stays open after it.
TEST_F(StreamPipeTest, AttachedStreamsStartAtTheFilesBeginning) {
    tree.write("f.txt", "first\r\nsecond\r\nthird\r\n");
    int h = dos_open(dos("f.txt").c_str(), DOS_RDWR);
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos_seek(h, 9, DOS_SEEK_SET), 9);
    TextStream* in = ts_attach(h, "r");
    ASSERT_NE(in, nullptr);
    char buf[LINE_READ + 1];
    ASSERT_NE(ts_gets(buf, LINE_READ, in), nullptr);
    EXPECT_STREQ(buf, "first\n");
    EXPECT_EQ(ts_detach(in), 0);
    TextStream* out = ts_attach(h, "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ts_puts("FIRST\n", out), 0);
    EXPECT_EQ(ts_detach(out), 0);
    EXPECT_EQ(tree.read("f.txt"), "FIRST\r\nsecond\r\nthird\r\n");
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(ts_attach(h, "r"), nullptr) << "a closed handle";
    EXPECT_EQ(ts_attach(0, "a"), nullptr);
}

}  // namespace
