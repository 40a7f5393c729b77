// The platform settings end to end: a value the run cannot work with stops
// the program before anything else, with one line naming the variable on
// standard error and status 1; the least good value runs.
#include <gtest/gtest.h>

#include "e2e/driver_expect.h"

namespace {

// A heap below two page buffers and their records cannot sort even one
// message: it is refused at once rather than ending the run with the
// manager's error.
TEST(Settings, HeapTooSmallForARunIsABadValue) {
    for (const char* kb : {"0", "1", "4"}) {
        SCOPED_TRACE(kb);
        TempDir dir;
        dir.write("LOG.TXT", small_log());
        auto before = snapshot(dir.path());
        RunResult r = run_quilvex({"LOG.TXT", "OUT.TXT"}, dir.path(), {{"QUILVEX_CONVMEM", kb}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("QUILVEX_CONVMEM: bad value \"") + kb + "\" (KB from 5 to 4194303 expected)\r\n");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST(Settings, LeastHeapSortsInEveryMode) {
    struct Case {
        std::vector<std::string> args;
        const char* sorted;  // where the sorted log is
    } cases[] = {
        {{"-S", "LOG.TXT", "OUT.TXT"}, "OUT.TXT"},
        {{"-S", "-B", "LOG.TXT"}, "LOG.TXT"},
        {{"-S", "LOG.TXT"}, "LOG.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        TempDir dir;
        dir.write("LOG.TXT", small_log());
        RunResult r = run_quilvex(c.args, dir.path(), {{"QUILVEX_CONVMEM", "5"}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.read(c.sorted), small_log_sorted());
    }
}

}  // namespace
