// Standard input as Windows hands it over, through cmd: a redirected file,
// a pipe from `type` (under wine a file of cmd's own), a pipe from another
// Windows program. Each is read once, in order, copied into the work file,
// and sorts as the file itself does; nothing is left but the output.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/driver_expect.h"
#include "e2e/pipe_logs.h"

namespace {

const char* const SAME_AS_INPUT = "入力ﾌｧｲﾙと同じﾌｧｲﾙは指定できません(%s)";

// The directory of a build program's path, in the "\" form cmd reads.
std::string dir_of(const std::string& program) {
    std::string dir = program.substr(0, program.find_last_of("/\\"));
    std::replace(dir.begin(), dir.end(), '/', '\\');
    return dir;
}

// cmd /c line in cwd, quilvex.exe and support_child.exe found through PATH,
// so that the line holds no path that cmd would have to unquote.
RunResult run_cmd(const std::string& line, const std::string& cwd) {
    auto env = run_env();
    std::string cmd = env.at("SystemRoot") + "\\system32\\cmd.exe";
    env["PATH"] = dir_of(QUILVEX_BIN) + ";" + dir_of(SUPPORT_CHILD) + ";" + env.at("PATH");
    return test_host::run(cmd, {"/c", line}, cwd, env);
}

TEST(StandardInputWindows, EveryHandleCmdGivesSortsAsTheFileDoes) {
    const std::string log = many_messages();
    const std::string sorted = sorted_from_file(log);
    struct Case {
        const char* what;
        const char* line;
    };
    const Case cases[] = {
        {"a redirected file", "quilvex.exe -S - OUT.TXT < LOG.TXT"},
        {"a pipe from type", "type LOG.TXT | quilvex.exe -S - OUT.TXT"},
        {"a pipe from another program", "support_child.exe cat < LOG.TXT | quilvex.exe -S - OUT.TXT"},
        {"a redirected file, the work file in -W", "quilvex.exe -S -Wtmp - OUT.TXT < LOG.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("LOG.TXT", log);
        dir.mkdir("tmp");
        RunResult r = run_cmd(c.line, dir.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.read("OUT.TXT"), sorted);
        EXPECT_EQ(dir.read("LOG.TXT"), log);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"LOG.TXT", "OUT.TXT", "tmp"}));
        EXPECT_TRUE(dir.list("tmp").empty());
    }
}

// The messages of a run read from a redirected file are those of a pipe's.
TEST(StandardInputWindows, ARedirectedFileShowsThePipesMessages) {
    const std::string log = many_messages();
    TempDir piped_dir, file_dir;
    RunResult piped = run_piped({"-", "OUT.TXT"}, piped_dir.path(), log);
    file_dir.write("LOG.TXT", log);
    RunResult file = run_cmd("quilvex.exe - OUT.TXT < LOG.TXT", file_dir.path());
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(file.out, piped.out);
    EXPECT_EQ(file_dir.read("OUT.TXT"), piped_dir.read("OUT.TXT"));
}

// A file on standard input is still the file: the run refuses to write its
// output, or its work file, over it, and the log stays as it was.
TEST(StandardInputWindows, NoOutputOverTheFileOnStandardInput) {
    const std::string log = many_messages();
    struct Case {
        const char* line;
        const char* target;
    };
    const Case cases[] = {
        {"quilvex.exe -S - LOG.TXT < LOG.TXT", "LOG.TXT"},
        {"quilvex.exe -S - OUT.TXT < ~QUILVEX.$$$", "~QUILVEX.$$$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        dir.write(c.target, log);
        auto before = snapshot(dir.path());
        RunResult r = run_cmd(c.line, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_console(message(SAME_AS_INPUT, dos_path(dir.at(c.target)))));
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

}  // namespace
