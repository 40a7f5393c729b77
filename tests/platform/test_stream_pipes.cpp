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

#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform/streams/textstream.h"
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
        test_host::make_pipe(ends_);
        read_end_ = host_adopt(ends_[0]);  // the platform's to read and close
        if (read_end_ < 0) throw std::runtime_error("no DOS handle for the pipe");
        writer_ = std::thread([this] {
            std::mt19937 rng(7);
            for (size_t at = 0; at < bytes_.size();) {
                size_t n = std::min<size_t>(bytes_.size() - at, 1 + rng() % 70000);
                if (!test_host::write_native(ends_[1], bytes_.substr(at, n))) break;
                at += n;
                if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            test_host::close_native(ends_[1]);
        });
    }
    ~PipeFeed() {
        writer_.join();
        dos_close(read_end_);
    }
    int read_end() const { return read_end_; }
    intptr_t native_read_end() const { return ends_[0]; }

private:
    std::string bytes_;
    intptr_t ends_[2];
    int read_end_ = -1;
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
    std::string dos(const std::string& rel) const { return test_host::dos_path(tree.at(rel)); }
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

    // A pipe has a name the program can be given on Linux only (/proc,
    // /dev/stdin): Windows' pipe names are no paths of a drive.
    struct Case {
        const char* name;
        bool by_name;  // opened by a name that is the pipe (as /dev/stdin), else attached
    } cases[] = {{"attached to the handle", false}, {"opened by its name", true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.by_name && test_host::on_windows()) continue;
        PipeFeed feed(log);
        std::string name = "C:\\proc\\self\\fd\\" + std::to_string(feed.native_read_end());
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
    intptr_t p[2];
    test_host::make_pipe(p);
    int write_end = host_adopt(p[1]);
    ASSERT_GE(write_end, 0);
    TextStream* out = ts_attach(write_end, "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ts_puts("one\ntwo\n", out), 0);
    EXPECT_EQ(ts_detach(out), 0);
    EXPECT_EQ(dos_close(write_end), 0);
    EXPECT_EQ(test_host::read_native(p[0], 32), "one\r\ntwo\r\n");
    test_host::close_native(p[0]);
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
