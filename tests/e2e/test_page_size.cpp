// The page size setting end to end: its bad values, every page size sorting
// logs whose index pages out, and the line on standard error when the index
// outgrows the memory it may use.
#include "e2e/run_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// One message per number given: a long-layout header line (the number, the
// message's place in the log as reply number, so copies differ) and a body
// line.
std::string make_log(const std::vector<int>& numbers) {
    std::string log = cp932("- 試験会議室 MES(7):ページの大きさ\r\n");
    char line[96];
    for (size_t i = 0; i < numbers.size(); ++i) {
        std::snprintf(line, sizeof line, "%05d/%05zu XYZ%05zu ", numbers[i], i % 100000, i % 99991);
        log += line;
        log += cp932("ﾃｽﾄ  題名\r\n本文 ");
        std::snprintf(line, sizeof line, "%zu\r\n", i);
        log += line;
    }
    return log;
}

// The sorted log: the conference header, then for each number the copy that
// stands latest in the log.
std::string sorted_log(const std::vector<int>& numbers) {
    std::map<int, size_t> latest;
    for (size_t i = 0; i < numbers.size(); ++i) latest[numbers[i]] = i;
    std::string out = cp932("- 試験会議室 MES(7):ページの大きさ\r\n");
    char line[96];
    for (auto& [number, i] : latest) {
        std::snprintf(line, sizeof line, "%05d/%05zu XYZ%05zu ", number, i % 100000, i % 99991);
        out += line;
        out += cp932("ﾃｽﾄ  題名\r\n本文 ");
        std::snprintf(line, sizeof line, "%zu\r\n", i);
        out += line;
    }
    return out;
}

// (An empty value cannot be given through the helper, which takes "" to
// unset the variable.)
TEST(PageSize, BadValuesStopTheStart) {
    for (const char* value : {"0", "3", "5", "12", "32", "-2", "abc", "2x", " 2", "4 ", "0x10"}) {
        SCOPED_TRACE(std::string("QUILVEX_PAGE_K=\"") + value + "\"");
        TempDir dir;
        dir.write("LOG.TXT", make_log({1, 2}));
        RunResult r = run_quilvex({"-S", "LOG.TXT", "OUT.TXT"}, dir.path(), {{"QUILVEX_PAGE_K", value}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("QUILVEX_PAGE_K: bad value \"") + value +
                             "\" (KB, 1, 2, 4, 8 or 16, expected)\r\n");
        EXPECT_EQ(dir.list(), std::vector<std::string>{"LOG.TXT"});
    }
}

// Logs of 30,000 messages, an index of about 600 KB whatever the page size,
// far beyond the 128 KB the manager keeps in memory: in order with repeats,
// shuffled, reversed; every mode of a run for one of them.
TEST(PageSize, EveryPageSizeSortsLogsThatPageOut) {
    const int count = 30000;
    std::vector<int> sessions, shuffled, reversed;
    for (int start = 0; static_cast<int>(sessions.size()) < count; start += 99)
        for (int k = 0; k < 200 && static_cast<int>(sessions.size()) < count; ++k) sessions.push_back(start + k);
    shuffled = sessions;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    reversed.assign(sessions.rbegin(), sessions.rend());
    const struct {
        const char* name;
        const std::vector<int>* numbers;
    } logs[] = {{"in order with repeats", &sessions}, {"shuffled", &shuffled}, {"reversed", &reversed}};
    for (const auto& log : logs) {
        std::string input = make_log(*log.numbers);
        std::string expected = sorted_log(*log.numbers);
        for (const char* k : {"1", "2", "4", "8", "16"}) {
            SCOPED_TRACE(std::string(log.name) + ", QUILVEX_PAGE_K=" + k);
            TempDir dir;
            dir.write("LOG.TXT", input);
            RunResult r = run_quilvex({"-S", "LOG.TXT", "OUT.TXT"}, dir.path(), {{"QUILVEX_PAGE_K", k}});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(dir.read("OUT.TXT") == expected);
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"LOG.TXT", "OUT.TXT"}));
        }
    }
    std::string input = make_log(shuffled);
    std::string expected = sorted_log(shuffled);
    for (const char* k : {"1", "16"}) {
        SCOPED_TRACE(std::string("in place, QUILVEX_PAGE_K=") + k);
        TempDir dir;
        dir.write("LOG.TXT", input);
        RunResult r = run_quilvex({"-S", "-B", "LOG.TXT"}, dir.path(), {{"QUILVEX_PAGE_K", k}});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(dir.read("LOG.TXT") == expected);
        EXPECT_TRUE(dir.read("LOG.BAK") == input);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"LOG.BAK", "LOG.TXT"}));
    }
}

// With no swap store at all, the index has the 128 KB of memory alone: 126
// pages of 1 KB with their 16-byte records (50 entries each), 63 of 2 KB
// (101 each), 7 of 16 KB (818 each). The next message ends the run: the
// manager's text on standard output as always, and on standard error how
// many messages the index holds and what to set. The log stays as it was.
TEST(PageSize, FullIndexSaysHowManyMessagesAndWhatToSet) {
    std::vector<int> numbers(7000);
    for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<int>(i % 5000);
    std::string input = make_log(numbers);
    const struct {
        const char* page_k;  // nullptr: not set
        unsigned long indexed;
        const char* line;
    } cases[] = {
        {"1", 126 * 50,
         "×索引用のﾒﾓﾘが一杯です(6300件のﾒｯｾｰｼﾞを索引): 環境変数QUILVEX_PAGE_Kを1より大きく(最大16)してください\n"},
        {nullptr, 63 * 101,
         "×索引用のﾒﾓﾘが一杯です(6363件のﾒｯｾｰｼﾞを索引): 環境変数QUILVEX_PAGE_Kを2より大きく(最大16)してください\n"},
        {"16", 7 * 818, "×索引用のﾒﾓﾘが一杯です(5726件のﾒｯｾｰｼﾞを索引): QUILVEX_PAGE_K=16でも収まりません\n"},
    };
    for (const auto& c : cases) {
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(std::string("QUILVEX_PAGE_K=") + (c.page_k ? c.page_k : "(unset)") +
                         (in_place ? ", in place" : ", new file"));
            ASSERT_LT(c.indexed, numbers.size());
            TempDir dir;
            dir.write("LOG.TXT", input);
            std::map<std::string, std::string> env = {
                {"QUILVEX_XMS", "0"}, {"QUILVEX_EMS", "0"}, {"VMTMP", dir.at("NODIR")}};
            if (c.page_k) env["QUILVEX_PAGE_K"] = c.page_k;
            std::vector<std::string> args = in_place ? std::vector<std::string>{"-S", "LOG.TXT"}
                                                     : std::vector<std::string>{"-S", "LOG.TXT", "OUT.TXT"};
            RunResult r = run_quilvex(args, dir.path(), env);
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "DED_Uva ERR=0:(null)\r\n");
            // The swap file's directory does not exist: its own report comes first.
            ASSERT_TRUE(r.err.starts_with("VM_DISK: ")) << r.err;
            EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), cp932_console(c.line));
            EXPECT_TRUE(dir.read("LOG.TXT") == input);
            EXPECT_EQ(dir.list(), std::vector<std::string>{"LOG.TXT"});

            // Shown, the progress ends at the message that found no room:
            // the one after the last indexed.
            if (in_place) continue;
            r = run_quilvex({"LOG.TXT", "OUT.TXT"}, dir.path(), env);
            EXPECT_EQ(r.status, 255);
            char progress[32];
            std::snprintf(progress, sizeof progress, " #%05d\r", numbers[c.indexed]);
            EXPECT_TRUE(r.out.ends_with(std::string(progress) + "DED_Uva ERR=0:(null)\r\n"))
                << r.out.substr(r.out.size() > 60 ? r.out.size() - 60 : 0);
        }
    }
}

}  // namespace
