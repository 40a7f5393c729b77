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

// A log of count messages of one short header line each, numbered in turn.
std::string header_lines(size_t count) {
    std::string log;
    log.reserve(count * 23);
    char line[32];
    for (size_t i = 0; i < count; ++i) {
        int n = std::snprintf(line, sizeof line, "%05zu/00001 XYZ00001 \r\n", i % 100000);
        log.append(line, static_cast<size_t>(n));
    }
    return log;
}

// When the index has no more room, the run ends: the manager's text on
// standard output as always, and on standard error how many messages the
// index holds and why, truthfully:
//  - no swap store at all (no XMS, no EMS, VMTMP naming a directory that
//    does not exist): the index has the 128 KB of memory alone, 126 pages of
//    1 KB with their 16-byte records (50 entries each), 63 of 2 KB (101
//    each), 7 of 16 KB (818 each); larger pages hold fewer, so nothing is
//    advised and nothing is indexed again;
//  - a store whose every slot (720) holds a page, with QUILVEX_PAGE_K set
//    below 16: a larger setting would hold more, and is advised (at 1 KB
//    memory holds 114 pages beside the records of 834); so it is when the
//    index fits but leaves the sort no slot for its own few pages (sorted
//    without them, by the walk, it would take time quadratic in its
//    messages);
//  - the same at 16 KB, set or reached by indexing again: the log holds more
//    messages than the program can index;
//  - a store whose driver gives no more (64 KB of XMS: 32 slots of 2 KB):
//    the store is full, and larger pages would not help.
// The log stays as it was.
TEST(PageSize, FullIndexSaysHowManyMessagesAndWhy) {
    std::vector<int> numbers(7000);
    for (size_t i = 0; i < numbers.size(); i++) numbers[i] = static_cast<int>(i % 5000);
    const std::string small = make_log(numbers);
    const std::string large = header_lines(600000);
    const std::string nearly = header_lines(35800);  // 716 pages of 1 KB
    const std::map<std::string, std::string> no_store = {{"QUILVEX_XMS", "0"}, {"QUILVEX_EMS", "0"}};
    const std::map<std::string, std::string> xms_only = {{"QUILVEX_EMS", "0"}};
    const std::map<std::string, std::string> small_xms = {{"QUILVEX_XMS", "64"}, {"QUILVEX_EMS", "0"}};
    const char* const kNoStore = "ｽﾜｯﾌﾟ先(XMS、EMS、ｽﾜｯﾌﾟﾌｧｲﾙ)がどれも使えません\n";
    const struct {
        const char* name;
        const std::map<std::string, std::string>* stores;
        const std::string* log;
        const char* page_k;  // nullptr: not set
        unsigned long indexed;
        std::string why;
        std::string again;  // the console lines of indexing again, without -S
    } cases[] = {
        {"no store", &no_store, &small, "1", 126 * 50, kNoStore, ""},
        {"no store", &no_store, &small, nullptr, 63 * 101, kNoStore, ""},
        {"no store", &no_store, &small, "16", 7 * 818, kNoStore, ""},
        {"XMS slots all taken", &xms_only, &large, "1", (720 + 114) * 50,
         "環境変数QUILVEX_PAGE_Kを1より大きく(最大16)してください\n", ""},
        {"XMS slots all but four taken, none left for the sort's blocks", &xms_only, &nearly, "1", 35800,
         "環境変数QUILVEX_PAGE_Kを1より大きく(最大16)してください\n", ""},
        {"XMS slots all taken", &xms_only, &large, nullptr, (720 + 7) * 818,
         "ﾛｸﾞのﾒｯｾｰｼﾞがこのﾌﾟﾛｸﾞﾗﾑで索引できる数を超えています\n",
         // At 2 KB an eighth of the log was indexed: the largest pages at once.
         "※ﾒｯｾｰｼﾞが多いのでﾍﾟｰｼﾞを16KBにして解析し直します\n"},
        {"XMS driver gives no more", &small_xms, &large, nullptr, (32 + 63) * 101, "ｽﾜｯﾌﾟ先(XMS)が一杯です\n", ""},
    };
    for (const auto& c : cases) {
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + ", QUILVEX_PAGE_K=" + (c.page_k ? c.page_k : "(unset)") +
                         (in_place ? ", in place" : ", new file"));
            TempDir dir;
            dir.write("LOG.TXT", *c.log);
            std::map<std::string, std::string> env = *c.stores;
            env["VMTMP"] = dir.at("NODIR");
            if (c.page_k) env["QUILVEX_PAGE_K"] = c.page_k;
            std::vector<std::string> args = in_place ? std::vector<std::string>{"-S", "LOG.TXT"}
                                                     : std::vector<std::string>{"-S", "LOG.TXT", "OUT.TXT"};
            RunResult r = run_quilvex(args, dir.path(), env);
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "DED_Uva ERR=0:(null)\r\n");
            // The swap file's directory does not exist: its own report comes first.
            ASSERT_TRUE(r.err.starts_with("VM_DISK: ")) << r.err;
            char count[128];
            std::snprintf(count, sizeof count, "×索引用のﾒﾓﾘが一杯です(%lu件のﾒｯｾｰｼﾞを索引): ", c.indexed);
            EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), cp932_console(count + c.why));
            EXPECT_TRUE(dir.read("LOG.TXT") == *c.log);
            EXPECT_EQ(dir.list(), std::vector<std::string>{"LOG.TXT"});
            if (in_place || c.log != &small) continue;

            // Shown, the progress ends at the message that found no room:
            // the one after the last indexed.
            r = run_quilvex({"LOG.TXT", "OUT.TXT"}, dir.path(), env);
            EXPECT_EQ(r.status, 255);
            char progress[32];
            std::snprintf(progress, sizeof progress, " #%05d\r", numbers[c.indexed]);
            EXPECT_TRUE(r.out.ends_with(std::string(progress) + "DED_Uva ERR=0:(null)\r\n"))
                << r.out.substr(r.out.size() > 60 ? r.out.size() - 60 : 0);
            EXPECT_EQ(r.out.find(cp932("※")), std::string::npos);
        }
        if (c.again.empty()) continue;
        SCOPED_TRACE(std::string(c.name) + ", shown");
        TempDir dir;
        dir.write("LOG.TXT", *c.log);
        std::map<std::string, std::string> env = *c.stores;
        env["VMTMP"] = dir.at("NODIR");
        RunResult r = run_quilvex({"LOG.TXT", "OUT.TXT"}, dir.path(), env);
        EXPECT_EQ(r.status, 255);
        std::string shown;
        for (size_t at = 0; (at = r.out.find(cp932("※"), at)) != std::string::npos; ++at)
            shown += r.out.substr(at, r.out.find('\n', at) + 1 - at);
        EXPECT_EQ(shown, cp932_console(c.again));
    }
}

}  // namespace
