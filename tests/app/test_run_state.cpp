// The run's state as the command line leaves it: the mode each form of the
// command line selects, with the copy and the backup it names. Each command
// line is read in a child of its own, since the parser's state is global and
// its errors end the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/run_state.h"
#include "e2e/run_helper.h"
#include "support/test_child.h"

namespace {

const char* mode_name(RunMode mode) {
    switch (mode) {
    case MODE_NEW_FILE:
        return "new file";
    case MODE_WORK_FILE:
        return "work file";
    case MODE_BACKUP:
        return "backup";
    case MODE_FROM_STREAM:
        return "from a stream";
    }
    return "?";
}

// In a child: the command line params (after the program's name) read, then
// the mode, the work file's path and the backup's reported, a line each.
TEST_CHILD(read_command_line) {
    static std::vector<std::string> args;
    static std::vector<char*> argv;
    args.assign(1, "quilvex");
    args.insert(args.end(), params.begin(), params.end());
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    parse_command_line(static_cast<int>(args.size()), argv.data());
    test_host::report(mode_name(run.mode));
    test_host::report(run.work_file.path);
    test_host::report(run.backup_file.path);
}

TEST(RunState, TheCommandLineSetsTheMode) {
    TempDir dir;
    dir.write("LOG.TXT", "001/001   ABC12345 one\r\n");
    dir.write("LOG2.TXT", "002/001   ABC12345 two\r\n");
    dir.mkdir("W");
    auto dos = [&](const std::string& rel) { return test_host::dos_path(dir.at(rel)); };
    const std::string log = dos("LOG.TXT"), out = dos("OUT.TXT"), w = "-W" + dos("W");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* mode;
        std::string work;    // the work file's path; "*" for any that ends with its name
        std::string backup;  // the backup's path, "" for none
    } cases[] = {
        {"an output named", {log, out}, "new file", "", ""},
        {"an output named, -B and -W only checked", {"-B", w, log, out}, "new file", dos("W"), ""},
        {"in place", {log}, "work file", dos("~QUILVEX.$$$"), ""},
        {"in place, -W", {w, log}, "work file", dos("W\\~QUILVEX.$$$"), ""},
        {"in place, -B", {"-B", log}, "backup", dos("~QUILVEX.$$$"), dos("LOG.BAK")},
        {"in place, -B wins over -W", {w, "-B", log}, "backup", dos("~QUILVEX.$$$"), dos("LOG.BAK")},
        {"logs joined", {"-J", log, dos("LOG2.TXT"), out}, "new file", "", ""},
        {"standard input into a file", {"-", out}, "from a stream", "*", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_host::Process p = test_host::start_child("read_command_line", c.args);
        if (!p.ended_within(20)) p.kill();
        EXPECT_EQ(p.wait(), 0);
        std::string report = p.report();
        std::vector<std::string> lines;
        for (size_t at = 0; at < report.size();) {
            size_t end = report.find('\n', at);
            if (end == std::string::npos) end = report.size();
            lines.push_back(report.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_EQ(lines.size(), 3u) << report;
        EXPECT_EQ(lines[0], c.mode);
        if (c.work == "*") {
            const std::string name = "\\~QUILVEX.$$$";
            EXPECT_EQ(lines[1].substr(lines[1].size() - std::min(lines[1].size(), name.size())), name);
        } else {
            EXPECT_EQ(lines[1], c.work);
        }
        EXPECT_EQ(lines[2], c.backup);
    }
}

}  // namespace
