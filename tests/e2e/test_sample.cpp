// The sample log of samples/ sorts to samples/sample.sorted.log in each of
// the three modes of a run, with the console texts of every phase.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/driver_expect.h"

namespace {

std::string sample(const char* name) {
    std::ifstream f(std::string(QUILVEX_SOURCE_DIR) + "/samples/" + name, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct Mode {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> left;  // the directory afterwards
    const char* sorted_in;          // the file holding the sorted log
    const char* original_in;        // the file holding the former log, or null
};

TEST(Sample, SortsInEveryMode) {
    const std::string log = sample("sample.log"), sorted = sample("sample.sorted.log");
    ASSERT_FALSE(log.empty());
    const Mode modes[] = {
        {"new output file", {"-S", "LOG.TXT", "OUT.TXT"}, {"LOG.TXT", "OUT.TXT"}, "OUT.TXT", "LOG.TXT"},
        {"in place with backup", {"-s", "-b", "LOG.TXT"}, {"LOG.BAK", "LOG.TXT"}, "LOG.TXT", "LOG.BAK"},
        {"in place with work file", {"-S", "LOG.TXT"}, {"LOG.TXT"}, "LOG.TXT", nullptr},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.what);
        TempDir dir;
        dir.write("LOG.TXT", log);
        RunResult r = run_quilvex(m.args, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.list(), m.left);
        EXPECT_EQ(dir.read(m.sorted_in), sorted);
        if (m.original_in) {
            EXPECT_EQ(dir.read(m.original_in), log);
        }
    }
}

TEST(Sample, ShowsEveryPhase) {
    TempDir dir;
    dir.write("LOG.TXT", sample("sample.log"));
    RunResult r = run_quilvex({"LOG.TXT", "OUT.TXT"}, dir.path());
    ASSERT_EQ(r.status, 0);
    // Headers in log order 3 1 5 3 2 12 10 1; eight entries give steps of 12.5 %.
    const std::string percent = " 12%\r 25%\r 37%\r 50%\r 62%\r 75%\r 87%\r 100%\r";
    EXPECT_EQ(r.out, cp932_console(std::string(BANNER_U8) + "★ 解析処理\n" +
                                   " #00003\r #00001\r #00005\r #00003\r #00002\r #00012\r #00010\r #00001\r" +
                                   " →処理完了（#00001～#00012）\n" + "★ ソート処理\n" + percent +
                                   " →処理完了\n" + "★ 書き込み処理\n" + percent + " →処理完了\n"));
    EXPECT_EQ(dir.read("OUT.TXT"), sample("sample.sorted.log"));
}

}  // namespace
