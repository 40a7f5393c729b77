// Logs of any size with the default settings: an index that outgrows the
// stores at 2 KB pages is made again with larger pages, in every mode of a
// run, and gives what a run with large pages from the start gives; a log
// that fits at 2 KB keeps them; with no swap store the index lives in
// memory alone and the sort asks for nothing more than the index.
#include "e2e/run_helper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// A log of count messages, each a long-layout header line and one short body
// line, the numbers shuffled and repeated (five digits run out after 100,000).
// The first `padded` of them carry a body line of `pad` bytes more, so that
// the log's first part holds fewer messages to its bytes than the rest.
std::string short_messages(size_t count, unsigned seed, size_t padded = 0, size_t pad = 0) {
    std::vector<size_t> place(count);
    for (size_t i = 0; i < count; ++i) place[i] = i;
    std::shuffle(place.begin(), place.end(), std::mt19937(seed));
    std::string log = cp932("- 試験会議室 MES(3):大きさ\r\n");
    log.reserve(count * 28 + padded * pad + 64);
    const std::string padding(pad, 'x');
    char line[64];
    for (size_t i = 0; i < count; ++i) {
        int n = std::snprintf(line, sizeof line, "%05zu/%05zu ABC%05zu \r\n%zu\r\n", place[i] % 100000,
                              i % 100000, i % 99991, i);
        log.append(line, static_cast<size_t>(n));
        if (i < padded) log += padding + "\r\n";
    }
    return log;
}

const std::string kAgain = "※ﾒｯｾｰｼﾞが多いのでﾍﾟｰｼﾞを%dKBにして解析し直します\n";

std::string again_line(int page_k) {
    char line[128];
    std::snprintf(line, sizeof line, kAgain.c_str(), page_k);
    return cp932_console(line);
}

// The lines of standard output that are not progress (a text that ends in
// a carriage return alone is overwritten by the next), each with its CR LF.
std::string phase_lines(const std::string& out) {
    std::string lines, piece;
    for (size_t i = 0; i < out.size(); ++i) {
        piece += out[i];
        if (out[i] != '\r') continue;
        if (i + 1 < out.size() && out[i + 1] == '\n') {
            lines += piece + "\n";
            ++i;
        }
        piece.clear();
    }
    return lines;
}

enum class Mode { NewFile, Backup, WorkFile, Pipe };

// 250,000 messages outgrow the stores at 2 KB pages and fit at 4 KB;
// 1,200,000 need 16 KB, which the run takes at once, from how much of the
// log the 2 KB index held; 450,000 whose first 150,000 are longer seem to
// need only 4 KB from there, and are indexed again at 8 KB when they
// outgrow those. Each mode gives, byte for byte, what a run with
// QUILVEX_PAGE_K=16 gives, and the console says each page size taken.
TEST(AnySize, LargeLogsSortWithTheDefaultSettingsInEveryMode) {
    const struct {
        size_t count;
        size_t padded, pad;      // the first messages made longer, and by how much
        std::vector<int> pages;  // the page sizes indexed again with
    } logs[] = {{250000, 0, 0, {4}}, {1200000, 0, 0, {16}}, {450000, 150000, 40, {4, 8}}};
    for (const auto& l : logs) {
        const std::string log = short_messages(l.count, 7, l.padded, l.pad);
        std::string expected;
        {
            TempDir dir;
            dir.write("LOG.TXT", log);
            RunResult r = run_quilvex({"-S", "LOG.TXT", "OUT.TXT"}, dir.path(), {{"QUILVEX_PAGE_K", "16"}});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            expected = dir.read("OUT.TXT");
        }
        std::string again;
        for (int k : l.pages) again += again_line(k);
        for (Mode mode : {Mode::NewFile, Mode::Backup, Mode::WorkFile, Mode::Pipe}) {
            SCOPED_TRACE(std::to_string(l.count) + " messages, mode " + std::to_string(static_cast<int>(mode)));
            TempDir dir;
            RunResult r;
            switch (mode) {
                case Mode::NewFile:
                    dir.write("LOG.TXT", log);
                    r = run_quilvex({"LOG.TXT", "OUT.TXT"}, dir.path());
                    break;
                case Mode::Backup:
                    dir.write("LOG.TXT", log);
                    r = run_quilvex({"-S", "-B", "LOG.TXT"}, dir.path());
                    break;
                case Mode::WorkFile:
                    dir.write("LOG.TXT", log);
                    r = run_quilvex({"-S", "LOG.TXT"}, dir.path());
                    break;
                case Mode::Pipe:
                    r = test_host::run(QUILVEX_BIN, {"-", "OUT.TXT"}, dir.path(), quilvex_environment(), log);
                    break;
            }
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.err, "");
            switch (mode) {
                case Mode::NewFile:
                case Mode::Pipe: {
                    // The analyse phase closes once per page size; each new
                    // one is announced, once, before its scan.
                    std::string lines = phase_lines(r.out);
                    size_t at = lines.find(cp932_console("★ 解析処理\n"));
                    ASSERT_NE(at, std::string::npos) << lines;
                    std::string scan_end = cp932_console(" →処理完了（#00000～#99999）\n");
                    std::string analyse = cp932_console("★ 解析処理\n") + scan_end;
                    for (int k : l.pages) analyse += again_line(k) + scan_end;
                    EXPECT_EQ(lines.substr(at, analyse.size() + cp932_console("★ ソート処理\n").size()),
                              analyse + cp932_console("★ ソート処理\n"));
                    EXPECT_TRUE(dir.read("OUT.TXT") == expected);
                    if (mode == Mode::NewFile) {
                        EXPECT_TRUE(dir.read("LOG.TXT") == log);
                        EXPECT_EQ(dir.list(), (std::vector<std::string>{"LOG.TXT", "OUT.TXT"}));
                    } else {
                        EXPECT_EQ(dir.list(), (std::vector<std::string>{"OUT.TXT"}));
                    }
                    break;
                }
                case Mode::Backup:
                    EXPECT_EQ(r.out, "");
                    EXPECT_TRUE(dir.read("LOG.TXT") == expected);
                    EXPECT_TRUE(dir.read("LOG.BAK") == log);
                    EXPECT_EQ(dir.list(), (std::vector<std::string>{"LOG.BAK", "LOG.TXT"}));
                    break;
                case Mode::WorkFile:
                    EXPECT_EQ(r.out, "");
                    EXPECT_TRUE(dir.read("LOG.TXT") == expected);
                    EXPECT_EQ(dir.list(), std::vector<std::string>{"LOG.TXT"});
                    break;
            }
        }
    }
}

// An index that fits the stores but leaves the sort no slot for its own few
// pages (XMS alone, 720 slots; 72,500 messages take 718 pages of 2 KB) is
// made again with larger pages, as one that outgrew them, rather than
// sorted by the walk, whose time is quadratic in its messages.
TEST(AnySize, IndexThatLeavesTheSortNoRoomIsMadeAgain) {
    const std::string log = short_messages(72500, 5);
    TempDir dir;
    dir.write("LOG.TXT", log);
    std::map<std::string, std::string> env = {{"QUILVEX_EMS", "0"}, {"VMTMP", dir.at("NODIR")}};
    RunResult r = run_quilvex({"LOG.TXT", "OUT.TXT"}, dir.path(), env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(again_line(4)), std::string::npos);
    EXPECT_EQ(r.out.find(again_line(8)), std::string::npos);
    env["QUILVEX_PAGE_K"] = "4";
    ASSERT_EQ(run_quilvex({"-S", "LOG.TXT", "REF.TXT"}, dir.path(), env).status, 0);
    EXPECT_TRUE(dir.read("OUT.TXT") == dir.read("REF.TXT"));
}

// "kind count" lines of a counts file, as a map.
std::map<std::string, long> read_counts(const std::string& text) {
    std::map<std::string, long> counts;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        size_t sp = line.find(' ');
        if (sp != std::string::npos) counts[line.substr(0, sp)] = std::stol(line.substr(sp + 1));
    }
    return counts;
}

// Indexing again, an in-place run makes its copy again as it made the first
// one, created new: when that fails, the run ends as a first one would
// (status 1, the file named), and the log is as it was, with nothing left.
// The copy is the run's last file created (the swap file comes first).
TEST(AnySize, CopyThatCannotBeMadeAgainLeavesTheLog) {
    const std::string log = short_messages(250000, 9);
    for (bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "-B" : "work file");
        std::vector<std::string> args = backup ? std::vector<std::string>{"-S", "-B", "LOG.TXT"}
                                               : std::vector<std::string>{"-S", "LOG.TXT"};
        long creates = 0;
        {
            TempDir counting;
            counting.write("LOG.TXT", log);
            ASSERT_EQ(run_quilvex(args, counting.path(), {{"QUILVEX_TEST_CALLS", counting.at("calls")}}).status, 0);
            creates = read_counts(counting.read("calls"))["create"];
            ASSERT_EQ(creates, 4) << "a swap file and a copy, twice";
        }
        TempDir dir;
        dir.write("LOG.TXT", log);
        RunResult r = run_quilvex(args, dir.path(), {{"QUILVEX_TEST_FAIL", "create:" + std::to_string(creates)}});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(cp932("◆出力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(")), std::string::npos) << r.out.substr(0, 200);
        EXPECT_TRUE(dir.read("LOG.TXT") == log);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"LOG.TXT"});
    }
}

// A log whose index pages out to the swap file but fits there at 2 KB runs
// as with QUILVEX_PAGE_K=2: the same console, and the same host calls, swap
// file reads and writes included (which 4 KB pages change).
TEST(AnySize, LogThatFitsAtTwoKilobytesKeepsThem) {
    const std::string log = short_messages(60000, 3);
    struct Seen {
        std::string out;
        std::map<std::string, long> counts;
        std::string sorted;
    };
    auto run = [&](const char* page_k) {
        TempDir dir;
        dir.write("LOG.TXT", log);
        std::map<std::string, std::string> env = {{"QUILVEX_XMS", "0"}, {"QUILVEX_EMS", "0"},
                                                  {"VMTMP", dir.path()},
                                                  {"QUILVEX_TEST_CALLS", dir.at("calls")}};
        if (page_k) env["QUILVEX_PAGE_K"] = page_k;
        RunResult r = run_quilvex({"LOG.TXT", "OUT.TXT"}, dir.path(), env);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        return Seen{r.out, read_counts(dir.read("calls")), dir.read("OUT.TXT")};
    };
    Seen unset = run(nullptr), two = run("2"), four = run("4");
    EXPECT_EQ(unset.out.find(cp932("※")), std::string::npos);
    EXPECT_TRUE(unset.out == two.out);
    EXPECT_EQ(unset.counts, two.counts);
    EXPECT_NE(unset.counts["write"], four.counts["write"]) << "the swap file's writes tell the page size";
    EXPECT_TRUE(unset.sorted == two.sorted);
    EXPECT_TRUE(unset.sorted == four.sorted);
}

// With no swap store (no XMS, no EMS, VMTMP naming a directory that does not
// exist) the index has the 128 KB of memory alone, about 6,300 messages:
// 5,000 sort, in any order, whatever room the sort's own blocks then find;
// 10,000 end the run, and standard error names the stores that are missing
// (the swap file's own line says why it could not be made). Larger pages
// would hold fewer, so the run does not index again.
TEST(AnySize, NoSwapStoreSortsWhatMemoryHolds) {
    for (unsigned seed : {1u, 2u}) {
        const std::string log = short_messages(5000, seed);
        TempDir dir;
        dir.write("LOG.TXT", log);
        RunResult reference = run_quilvex({"-S", "LOG.TXT", "REF.TXT"}, dir.path());
        ASSERT_EQ(reference.status, 0);
        std::map<std::string, std::string> env = {
            {"QUILVEX_XMS", "0"}, {"QUILVEX_EMS", "0"}, {"VMTMP", dir.at("NODIR")}};
        for (const char* page_k : {"", "1", "2", "4"}) {
            SCOPED_TRACE(std::string("QUILVEX_PAGE_K=") + page_k + ", seed " + std::to_string(seed));
            env["QUILVEX_PAGE_K"] = page_k;
            RunResult r = run_quilvex({"-S", "LOG.TXT", "OUT.TXT"}, dir.path(), env);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(dir.read("OUT.TXT") == dir.read("REF.TXT"));
        }
    }
    const std::string log = short_messages(10000, 1);
    for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "new file");
        TempDir dir;
        dir.write("LOG.TXT", log);
        std::vector<std::string> args = in_place ? std::vector<std::string>{"LOG.TXT"}
                                                 : std::vector<std::string>{"LOG.TXT", "OUT.TXT"};
        RunResult r = run_quilvex(args, dir.path(), {{"QUILVEX_XMS", "0"}, {"QUILVEX_EMS", "0"}, {"VMTMP", dir.at("NODIR")}});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out.find(cp932("※")), std::string::npos) << "no second analyse";
        EXPECT_TRUE(r.out.ends_with("DED_Uva ERR=0:(null)\r\n"));
        ASSERT_TRUE(r.err.starts_with("VM_DISK: ")) << r.err;
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1),
                  cp932_console("×索引用のﾒﾓﾘが一杯です(6363件のﾒｯｾｰｼﾞを索引): "
                                "ｽﾜｯﾌﾟ先(XMS、EMS、ｽﾜｯﾌﾟﾌｧｲﾙ)がどれも使えません\n"));
        EXPECT_TRUE(dir.read("LOG.TXT") == log);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"LOG.TXT"});
    }
}

}  // namespace
