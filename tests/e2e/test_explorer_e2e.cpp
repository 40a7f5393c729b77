// Started from Explorer: a double-click, or a log dropped onto the program.
// Its console window is its own and closes when it ends, so the program
// says after its last text that a key ends it, and waits for one; started
// any other way (a console another program is on, redirected output or
// input, a parent that is not Explorer) it never waits. A dropped log is
// the command line's one file name: the log is sorted in place.
#include <gtest/gtest.h>

#include "e2e/driver_expect.h"

namespace {

const char* const PROMPT = "何かキーを押すと終了します";

// What a console shows of a UTF-8 text: each row without its trailing blanks.
std::string rows_of(const std::string& text) {
    std::string rows, row;
    for (char c : text) {
        if (c != '\n') {
            row += c;
            continue;
        }
        while (!row.empty() && row.back() == ' ') row.pop_back();
        rows += row + "\n";
        row.clear();
    }
    return rows;
}

bool starts_with(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ExplorerE2E, ADroppedLogIsSortedInPlaceAndTheWindowWaitsForAKey) {
    struct Case {
        const char* what;
        bool silent;
    };
    const Case cases[] = {{"with its messages", false}, {"with -S: the prompt alone", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("LOG.TXT", small_log());
        std::vector<std::string> args = {dir.at("LOG.TXT")};  // Explorer gives the full path
        if (c.silent) args.insert(args.begin(), "-S");
        test_host::ExplorerRun run;
        std::string why;
        if (!test_host::run_from_explorer(QUILVEX_BIN, args, dir.path(), quilvex_environment(),
                                          test_host::ExplorerStart::Own, PROMPT, "", &run, &why))
            GTEST_SKIP() << why;
        EXPECT_TRUE(run.prompted) << run.shown;
        EXPECT_TRUE(run.waited) << "a lone Shift ended the wait, or nothing held it";
        EXPECT_EQ(run.result.status, 0) << "the Enter ended it as the run ended";
        if (c.silent) {
            EXPECT_EQ(run.shown, std::string(PROMPT) + "\n");
        } else {
            EXPECT_TRUE(starts_with(run.shown, rows_of(std::string(BANNER_U8) + "★ 解析処理\n")))
                << run.shown;
            EXPECT_TRUE(ends_with(run.shown, "\n" + std::string(PROMPT) + "\n")) << run.shown;
        }
        EXPECT_EQ(dir.read("LOG.TXT"), small_log_sorted());
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"LOG.TXT"}));
    }
}

// A double-click: no file name, the usage, then the wait.
TEST(ExplorerE2E, WithoutALogTheUsageWaitsForAKey) {
    TempDir dir;
    test_host::ExplorerRun run;
    std::string why;
    if (!test_host::run_from_explorer(QUILVEX_BIN, {}, dir.path(), quilvex_environment(),
                                      test_host::ExplorerStart::Own, PROMPT, "", &run, &why))
        GTEST_SKIP() << why;
    EXPECT_TRUE(run.prompted) << "status " << run.result.status;
    EXPECT_TRUE(run.waited);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.shown, rows_of(std::string(BANNER_U8) + USAGE_U8) + PROMPT + "\n");
    EXPECT_TRUE(dir.list().empty());
}

TEST(ExplorerE2E, StartedAnyOtherWayItNeverWaits) {
    struct Case {
        const char* what;
        test_host::ExplorerStart how;
    };
    const Case cases[] = {
        {"a console another program is on", test_host::ExplorerStart::Shared},
        {"output redirected", test_host::ExplorerStart::Output},
        {"input redirected", test_host::ExplorerStart::Input},
        {"a console of its own from another parent (a scheduled task)",
         test_host::ExplorerStart::OtherParent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("LOG.TXT", small_log());
        const bool to_file = c.how == test_host::ExplorerStart::Output;
        test_host::ExplorerRun run;
        std::string why;
        if (!test_host::run_from_explorer(QUILVEX_BIN, {dir.at("LOG.TXT")}, dir.path(), quilvex_environment(),
                                          c.how, PROMPT, to_file ? dir.at("OUT") : "", &run, &why))
            GTEST_SKIP() << why;
        EXPECT_FALSE(run.prompted) << run.shown;
        EXPECT_FALSE(run.waited);
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.shown.find(PROMPT), std::string::npos) << run.shown;
        if (to_file) {
            EXPECT_TRUE(starts_with(run.result.out, cp932_console(BANNER_U8))) << run.result.out;
            EXPECT_EQ(run.result.out.find(cp932(PROMPT)), std::string::npos);
            EXPECT_EQ(run.shown, "");
        } else {
            EXPECT_TRUE(starts_with(run.shown, rows_of(BANNER_U8))) << run.shown;
        }
        EXPECT_EQ(dir.read("LOG.TXT"), small_log_sorted());
    }
}

}  // namespace
