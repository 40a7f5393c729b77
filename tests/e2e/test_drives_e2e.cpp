// Drives and names end to end: the host's own drive and absolute DOS paths
// of its files (on Windows C:\ is the real drive; on Linux drive C is the
// host root), a log named in Japanese (会議室ログ.log) in a directory whose
// code page 932 bytes hold 5C as a second byte (ソース表), sorted in every
// mode, its copies beside it, named whole in the messages.
#include <gtest/gtest.h>

#include "e2e/driver_expect.h"

namespace {

const char* const OPEN_OUTPUT = "出力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";
const char* const WORK_LEFT = "前回の作業ﾌｧｲﾙが残っています(%s)";

TEST(DrivesE2E, AbsolutePathsOfTheHostsOwnDrive) {
    struct Case {
        const char* what;
        std::vector<std::string>
            args;  // {L}: the log's, {W}: the work directory's, {O}: the output's DOS path
        const char* sorted;
        std::vector<std::string> left;
    } cases[] = {
        {"new output", {"-S", "{L}", "{O}"}, "out/FORUM.SRT", {"FORUM.LOG"}},
        {"backup", {"-S", "-B", "{L}"}, "FORUM.LOG", {"FORUM.BAK", "FORUM.LOG"}},
        {"backup in a directory", {"-S", "-B{W}", "{L}"}, "FORUM.LOG", {"FORUM.LOG"}},
        {"work file in a directory", {"-S", "-W{W}\\", "{L}"}, "FORUM.LOG", {"FORUM.LOG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir, elsewhere;  // the run starts in another directory
        dir.write("FORUM.LOG", small_log());
        dir.mkdir("work");
        dir.mkdir("out");
        std::vector<std::string> args;
        for (std::string a : c.args) {
            for (auto [mark, path] : {std::pair<const char*, std::string>{"{L}", dir.at("FORUM.LOG")},
                                      {"{W}", dir.at("work")},
                                      {"{O}", dir.at("out/FORUM.SRT")}}) {
                size_t at = a.find(mark);
                if (at != std::string::npos) a.replace(at, 3, dos_path(path));
            }
            args.push_back(a);
        }
        RunResult r = run_quilvex(args, elsewhere.path());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.read(c.sorted), small_log_sorted());
        std::vector<std::string> files;
        for (const std::string& n : dir.list())
            if (n != "work" && n != "out") files.push_back(n);
        EXPECT_EQ(files, c.left);
        if (std::string(c.what) == "backup in a directory") {
            EXPECT_EQ(dir.read("work/FORUM.LOG"), small_log());
        }
        EXPECT_EQ(elsewhere.list(), std::vector<std::string>{});
    }
}

TEST(DrivesE2E, JapaneseNamesInEveryMode) {
    const std::string room = host_name("ソース表"), log = host_name("会議室ログ.log");
    const std::string room_dos = cp932("ソース表");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string sorted;             // relative to the temporary directory
        std::vector<std::string> left;  // the room's names afterwards
        std::string copy;               // where the former log stays, or ""
    } cases[] = {
        {"new output",
         {"-S", room + "\\" + log, room + "\\" + host_name("整理済.log")},
         room + "/" + host_name("整理済.log"),
         {log, host_name("整理済.log")},
         room + "/" + log},
        {"backup beside it",
         {"-S", "-B", room + "\\" + log},
         room + "/" + log,
         {host_name("会議室ログ.BAK"), log},
         room + "/" + host_name("会議室ログ.BAK")},
        {"backup into the room", {"-S", "-B" + room, log}, log, {log}, room + "/" + log},
        {"work file beside it", {"-S", room + "\\" + log}, room + "/" + log, {log}, ""},
        {"work file in the room", {"-S", "-W" + room + "\\", log}, log, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.mkdir(room);
        if (c.args.back() == log) {
            dir.write(log, small_log());
        } else {
            dir.write(room + "/" + log, small_log());
        }
        RunResult r = run_quilvex(c.args, dir.path());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.read(c.sorted), small_log_sorted());
        EXPECT_EQ(dir.list(room), c.left);
        if (!c.copy.empty()) {
            EXPECT_EQ(dir.read(c.copy), small_log());
        }
    }

    // Named whole, in code page 932, where a message quotes them.
    TempDir dir;
    dir.mkdir(room);
    dir.write(room + "/" + log, small_log());
    RunResult r =
        run_quilvex({"-S", room + "\\" + log, room + "\\" + host_name("無い") + "\\OUT.LOG"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage_console(message(OPEN_OUTPUT, dos_path(dir.path()) + "\\" + room_dos + "\\" +
                                                            cp932("無い") + "\\OUT.LOG")));
    dir.write(room + "/~QUILVEX.$$$", "left by another run");
    r = run_quilvex({"-S", room + "\\" + log}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              usage_console(message(WORK_LEFT, dos_path(dir.path()) + "\\" + room_dos + "\\~QUILVEX.$$$")));
    EXPECT_EQ(dir.read(room + "/" + log), small_log());
}

}  // namespace
