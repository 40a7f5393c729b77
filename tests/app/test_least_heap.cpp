// The least far heap a run can sort in. A run holds at most two pages in
// memory at once (an entry being linked to the one before it on another
// page; a block of the sort and the entry it reads), and every page of the
// index, in memory or out, keeps a page record on the heap. So the least heap
// is two 2 KB page buffers and the records of the smallest index: 5 KB, the
// smallest value QUILVEX_CONVMEM takes. These runs go through the phases as
// the program does, with its manager (a 128 KB ceiling, 2 KB pages).
#include "index_fixture.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint16_t RUN_CEILING_PARA = 8192;

std::string header(int number) {
    char line[64];
    std::snprintf(line, sizeof line, "%05d/99999 ABC12345 title\r\n", number);
    return line;
}

class LeastHeap : public IndexTest {
protected:
    // Indexes, orders and writes out a log of count messages given in
    // reverse order, on a heap of kb KB; the output's bytes.
    std::string SortOnHeap(uint32_t kb, int count) {
        far_set_capacity(kb * 1024);
        StartManager(RUN_CEILING_PARA, VMF_XMS);
        std::string log = "- room MES(1)\r\n";
        for (int n = count; n >= 1; --n) log += header(n) + "body\r\n";
        WriteFile("log.txt", log);
        opt_quiet = 1;
        TextStream* in = Open("log.txt", "r");
        scan_log(in, nullptr);
        ts_close(in);
        sort_entries();
        TextStream* source = Open("log.txt", "r");
        TextStream* out = Open("out.txt", "w");
        write_ordered(source, out);
        ts_close(out);
        ts_close(source);
        return ReadFile("out.txt");
    }
    // The messages in order (the conference header is the driver's to write).
    static std::string SortedMessages(int count) {
        std::string log;
        for (int n = 1; n <= count; ++n) log += header(n) + "body\r\n";
        return log;
    }
};

TEST_F(LeastHeap, FiveKBSortsASmallLog) {
    // Up to about a thousand messages: ten entry pages and the sort's four
    // blocks keep their records beside the two page buffers.
    for (int count : {1, 2, 1000}) {
        SCOPED_TRACE(count);
        ResetIndex();
        EXPECT_TRUE(SortOnHeap(5, count) == SortedMessages(count));
        EXPECT_EQ(scan_aborted, 0);
        EXPECT_EQ(write_aborted, 0);
        EXPECT_TRUE(index_vm_errors.empty()) << index_vm_errors.front();
    }
}

using LeastHeapDeathTest = LeastHeap;

// One KB less cannot hold the second page buffer: the sort's first look at
// an entry while its keys' block is held finds no buffer, and the manager
// ends the program with its internal error.
TEST_F(LeastHeapDeathTest, FourKBCannotSortOneMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SortOnHeap(4, 1), ::testing::ExitedWithCode(255), "");
}

}  // namespace
