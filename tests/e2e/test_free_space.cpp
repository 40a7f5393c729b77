// Free space is measured on the file system that will hold the file written,
// not on the one of the current directory. A full file system is made in a
// child process with a mount namespace of its own: a file system of one page,
// filled up, mounted on a directory that only that child and the program it
// runs see.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "e2e/driver_expect.h"
#include "support/test_child.h"

namespace {

const char* const NO_ROOM = "出力先の容量が足りません(%s)";
const char* const NO_WORK_ROOM = "ﾜｰｸﾃﾞｨﾚｸﾄﾘの容量が足りません(%s)";
const char* const WRITE_FAILED = "出力ﾌｧｲﾙ書き込みｴﾗｰ!(%s)";

// What the child of run_with_full_dir reports.
struct ChildRun {
    std::string cannot;  // why the full file system could not be made, or empty
    RunResult run;
    std::string seen;    // the full file system's names, a line each
};

std::string hex(const std::string& s) {
    std::string h;
    char b[4];
    for (unsigned char c : s) std::snprintf(b, sizeof b, "%02X", c), h += b;
    return h;
}

std::string unhex(const std::string& h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

// The child's side: a full file system of its own on params[0] (only it and
// the program it runs see it), then the binary run in params[1] with the
// arguments and settings that follow ("--" between them); it reports the
// result, and the full file system's names, since that ends with it.
TEST_CHILD(run_with_full_dir) {
    std::string cannot = test_host::mount_full_file_system(params[0]);
    if (!cannot.empty()) {
        test_host::report("cannot " + hex(cannot));
        return;
    }
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    size_t i = 2;
    for (; i < params.size() && params[i] != "--"; ++i) args.push_back(params[i]);
    for (++i; i < params.size(); ++i) {
        size_t eq = params[i].find('=');
        env[params[i].substr(0, eq)] = params[i].substr(eq + 1);
    }
    RunResult r = run_quilvex(args, params[1], env);
    std::string names;
    for (auto& e : std::filesystem::directory_iterator(test_host::fs_path(params[0])))
        names += test_host::from_fs(e.path().filename()) + "\n";
    test_host::report("status " + std::to_string(r.status));
    test_host::report("out " + hex(r.out));
    test_host::report("err " + hex(r.err));
    test_host::report("seen " + hex(names));
}

// Runs the binary as run_quilvex does, from a child that has mounted a full
// file system on full_dir first.
ChildRun run_with_full_dir(const std::string& full_dir, const std::vector<std::string>& args,
                           const std::string& cwd, const std::map<std::string, std::string>& env) {
    std::vector<std::string> params = {full_dir, cwd};
    params.insert(params.end(), args.begin(), args.end());
    params.push_back("--");
    for (auto& [k, v] : env) params.push_back(k + "=" + v);
    test_host::Process child = test_host::start_child("run_with_full_dir", params);
    if (child.wait() != 0) throw std::runtime_error("the child's run failed");
    ChildRun c;
    std::string report = child.report();
    for (size_t at = 0, end; (end = report.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = report.substr(at, end - at);
        std::string key = line.substr(0, line.find(' ')), value = line.substr(line.find(' ') + 1);
        if (key == "cannot") c.cannot = unhex(value);
        else if (key == "status") c.run.status = std::stoi(value);
        else if (key == "out") c.run.out = unhex(value);
        else if (key == "err") c.run.err = unhex(value);
        else if (key == "seen") c.seen = unhex(value);
    }
    return c;
}

class FreeSpace : public ::testing::Test {
protected:
    TempDir dir;
    std::map<std::string, std::string> env;
    void SetUp() override {
        dir.mkdir("full");
        dir.mkdir("work");
        dir.mkdir("swap");
        env = {{"VMTMP", dos_path(dir.at("swap"))}};  // the swap file never goes to the full one
    }
};

// The current directory is full, the files are written elsewhere: the run
// goes through.
TEST_F(FreeSpace, AFullCurrentDirectoryDoesNotStopARunThatWritesElsewhere) {
    struct Case {
        std::vector<std::string> args;
        const char* sorted;  // where the sorted log is
        const char* copy;    // the backup, or null
    } cases[] = {
        {{"-S", "..\\LOG.TXT", "..\\OUT.TXT"}, "OUT.TXT", nullptr},
        {{"-S", "-W..\\work", "..\\LOG.TXT"}, "LOG.TXT", nullptr},
        {{"-S", "-B..\\work", "..\\LOG.TXT"}, "LOG.TXT", "work/LOG.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        dir.write("LOG.TXT", small_log());
        ChildRun m = run_with_full_dir(dir.at("full"), c.args, dir.at("full"), env);
        if (!m.cannot.empty()) GTEST_SKIP() << "no file system of our own can be mounted here: " << m.cannot;
        EXPECT_EQ(m.run.status, 0) << m.run.out;
        EXPECT_EQ(m.run.out, "");
        EXPECT_EQ(m.run.err, "");
        EXPECT_EQ(dir.read(c.sorted), small_log_sorted());
        if (c.copy) {
            EXPECT_EQ(dir.read(c.copy), small_log());
        }
        EXPECT_EQ(dir.list("work"), c.copy ? std::vector<std::string>{"LOG.TXT"} : std::vector<std::string>{});
        EXPECT_EQ(m.seen, "filler\n");
    }
}

// The current directory has room, the target is full: refused before
// anything is written, the log untouched.
TEST_F(FreeSpace, AFullTargetStopsTheRunWhereverTheCurrentDirectoryIs) {
    struct Case {
        std::vector<std::string> args;
        const char* format;
    } cases[] = {
        {{"LOG.TXT", "full\\OUT.TXT"}, NO_ROOM},
        {{"-Wfull", "LOG.TXT"}, NO_WORK_ROOM},
        {{"-Bfull", "LOG.TXT"}, NO_ROOM},
    };
    dir.write("LOG.TXT", small_log());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto before = snapshot(dir.path());
        ChildRun m = run_with_full_dir(dir.at("full"), c.args, dir.path(), env);
        if (!m.cannot.empty()) GTEST_SKIP() << "no file system of our own can be mounted here: " << m.cannot;
        EXPECT_EQ(m.run.status, 1);
        EXPECT_EQ(m.run.out, usage_console(message(c.format, "C:")));
        EXPECT_EQ(m.run.err, "");
        EXPECT_EQ(snapshot(dir.path()), before);
        EXPECT_EQ(m.seen, "filler\n");
    }
}

// QUILVEX_FREE_<L> still stands for the whole drive, whichever file system
// the target is on.
TEST_F(FreeSpace, TheDrivesSettingStillStandsInForEveryDirectory) {
    dir.write("LOG.TXT", small_log());
    env["QUILVEX_FREE_C"] = std::to_string(small_log().size());
    ChildRun m = run_with_full_dir(dir.at("full"), {"-S", "LOG.TXT", "full\\OUT.TXT"}, dir.path(), env);
    if (!m.cannot.empty()) GTEST_SKIP() << "no file system of our own can be mounted here: " << m.cannot;
    // Let through by the setting, the run then meets the full disk while it writes.
    EXPECT_EQ(m.run.status, 1);
    EXPECT_EQ(m.run.out, usage_console(message(WRITE_FAILED, dos_path(dir.at("full/OUT.TXT")))));
    EXPECT_EQ(dir.read("LOG.TXT"), small_log());
}

}  // namespace
