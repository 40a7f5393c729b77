// What a stream's buffers cost the process: the memory a stream has filled,
// not the size its buffer may reach. Linux's count of a process's resident
// pages (/proc/self/statm) shows it; a buffer made zero at its opening would
// take its whole size at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/streams/textstream.h"
#include "platform/streams/textstream_internal.h"
#include "platform_fixture.h"

namespace {

// The process's resident bytes now.
long resident_bytes() {
    long size = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    int got = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return got == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

class StreamMemory : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(env.reload(), nullptr); }
    ScopedEnv env;
    TempTree tree;
};

// Streams opened and written a line each: what they add is far below their
// buffers' sizes (four write streams and four read streams: 5 MB; an
// address sanitizer's own record of the memory takes an eighth of it).
TEST_F(StreamMemory, AnOpenStreamCostsWhatItHolds) {
    constexpr int STREAMS = 4;
    tree.write("in.txt", "0001/0002 line\r\n");
    std::vector<TextStream*> streams;
    long before = resident_bytes();
    ASSERT_GT(before, 0);
    for (int k = 0; k < STREAMS; ++k) {
        TextStream* out = ts_open(tree.at("out" + std::to_string(k) + ".txt").c_str(), "w");
        TextStream* in = ts_open(tree.at("in.txt").c_str(), "r");
        ASSERT_TRUE(out && in);
        ASSERT_EQ(ts_puts("0001/0002 line\n", out), 0);
        char line[64];
        ASSERT_NE(ts_gets(line, sizeof line, in), nullptr);
        streams.push_back(out);
        streams.push_back(in);
    }
    long added = resident_bytes() - before;
    long buffers = long(STREAMS * (TS_WRITE_BUFFER + TS_BUFFER));
    EXPECT_LT(added, buffers / 4) << added << " bytes resident for " << buffers << " bytes of buffers";
    for (TextStream* s : streams) EXPECT_EQ(ts_close(s), 0);
    EXPECT_EQ(tree.read("out0.txt"), "0001/0002 line\r\n");
}

}  // namespace
