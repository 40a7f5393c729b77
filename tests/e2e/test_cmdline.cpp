// The command line end to end: every refusal shows the usage text with its
// message line and ends with status 1, with nothing created or changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/driver_expect.h"

namespace {

const char* const BAD_PARAMETER = "ﾊﾟﾗﾒﾀの指定がおかしい(%s)";
const char* const BAD_BACKUP = "ﾊﾞｯｸｱｯﾌﾟ先の指定がおかしい(%s)";
const char* const BAD_WORK = "作業ﾃﾞｨﾚｸﾄﾘの指定がおかしい(%s)";
const char* const BAD_REF = "ﾀｲﾑｽﾀﾝﾌﾟを読み取るﾌｧｲﾙ名の指定がおかしい(%s)";
const char* const BAD_INPUT = "入力ﾌｧｲﾙ名の指定がおかしい(%s)";
const char* const NO_INPUT = "入力ﾌｧｲﾙが存在しません(%s)";
const char* const BAD_OUTPUT = "出力ﾌｧｲﾙ名の指定がおかしい(%s)";
const char* const NO_ROOM = "出力先の容量が足りません(%s)";
const char* const NO_WORK_ROOM = "ﾜｰｸﾃﾞｨﾚｸﾄﾘの容量が足りません(%s)";
const char* const SAME_FILE = "入力ﾌｧｲﾙと同じﾌｧｲﾙは指定できません(%s)";

// "{D}" in a case stands for the DOS path of the temporary directory.
std::string expand(std::string s, const std::string& dir) {
    for (size_t at; (at = s.find("{D}")) != std::string::npos;) s.replace(at, 3, dos_path(dir));
    return s;
}

struct Refusal {
    const char* what;
    std::vector<std::string> args;
    const char* format;  // null: the usage text alone
    std::string quoted;
    std::map<std::string, std::string> env = {};
};

class CommandLine : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        dir.write("LOG.TXT", small_log());
        dir.write("OLD.BAK", small_log());
        dir.write("~QUILVEX.$$$", small_log());
        dir.mkdir("sub");
        ASSERT_EQ(::symlink("LOG.TXT", dir.at("LINK.TXT").c_str()), 0);
        ASSERT_EQ(::link(dir.at("LOG.TXT").c_str(), dir.at("HARD.TXT").c_str()), 0);
    }
    void expect_refused(const Refusal& c) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        for (auto& a : c.args) args.push_back(expand(a, dir.path()));
        std::map<std::string, std::string> env;
        for (auto& [k, v] : c.env) env[k] = v == "{H}/sub" ? dir.at("sub") : v;
        auto before = snapshot(dir.path());
        RunResult r = run_quilvex(args, dir.path(), env);
        EXPECT_EQ(r.status, 1);
        std::string expected = c.format ? usage_console(message(c.format, expand(c.quoted, dir.path())))
                                        : usage_console("", true, false);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
    std::string size_minus(int n) const { return std::to_string(small_log().size() - n); }
};

TEST_F(CommandLine, RefusesBadOptionsAndNames) {
    const std::string long64(64, 'A');
    const Refusal cases[] = {
        {"unknown option", {"-X", "LOG.TXT"}, BAD_PARAMETER, "-X"},
        {"unknown option in lower case", {"LOG.TXT", "-x"}, BAD_PARAMETER, "-x"},
        {"dash alone", {"-", "LOG.TXT"}, BAD_PARAMETER, "-"},
        {"the first bad argument", {"-Y", "-Z", "LOG.TXT"}, BAD_PARAMETER, "-Y"},
        {"third file name", {"LOG.TXT", "A.OUT", "B.OUT"}, BAD_PARAMETER, "B.OUT"},
        {"date with dashes", {"-D1993-05-12", "LOG.TXT"}, BAD_PARAMETER, "-D1993-05-12"},
        {"date without slashes", {"-D930512", "LOG.TXT"}, BAD_PARAMETER, "-D930512"},
        {"date too short", {"-D1993/05", "LOG.TXT"}, BAD_PARAMETER, "-D1993/05"},
        {"time with dots", {"-T23.05.30", "LOG.TXT"}, BAD_PARAMETER, "-T23.05.30"},
        {"time without colons", {"-T2305", "LOG.TXT"}, BAD_PARAMETER, "-T2305"},
        {"time too short", {"-t23:05", "LOG.TXT"}, BAD_PARAMETER, "-t23:05"},
        {"backup above the root", {"-BC:\\..", "LOG.TXT"}, BAD_BACKUP, "-BC:\\.."},
        {"backup on a drive without a directory", {"-bQ:OLD", "LOG.TXT"}, BAD_BACKUP, "-bQ:OLD"},
        {"backup directory past 65", {"-BC:\\" + long64, "LOG.TXT"}, BAD_BACKUP, "-BC:\\" + long64},
        {"work directory on a drive without one", {"-WQ:", "LOG.TXT"}, BAD_WORK, "-WQ:"},
        {"work directory above the root", {"LOG.TXT", "-wC:\\..\\X"}, BAD_WORK, "-wC:\\..\\X"},
        {"work directory past 65", {"-WC:\\" + long64 + "\\", "LOG.TXT"}, BAD_WORK, "-WC:\\" + long64 + "\\"},
        {"stamp file missing", {"-RNOFILE", "LOG.TXT"}, BAD_REF, "-RNOFILE"},
        {"stamp file not named", {"-r", "LOG.TXT"}, BAD_REF, "-r"},
        {"input on a drive without a directory", {"Q:LOG.TXT"}, BAD_INPUT, "Q:LOG.TXT"},
        {"input above the root", {"..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\LOG.TXT"}, BAD_INPUT,
         "..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\LOG.TXT"},
        {"input missing", {"NONE.TXT"}, NO_INPUT, "NONE.TXT"},
        {"a slash option is a file name", {"/S", "LOG.TXT"}, NO_INPUT, "/S"},
        {"output on a drive without a directory", {"LOG.TXT", "Q:OUT.TXT"}, BAD_OUTPUT, "Q:OUT.TXT"},
        {"errors are shown under -S", {"-S", "-X"}, BAD_PARAMETER, "-X"},
        {"no file name", {}, nullptr, ""},
        {"only options", {"-S", "-B", "-C"}, nullptr, ""},
    };
    for (const Refusal& c : cases) expect_refused(c);
}

TEST_F(CommandLine, RefusesTooLittleFreeSpace) {
    const std::string less = size_minus(1);
    const Refusal cases[] = {
        {"new output", {"LOG.TXT", "OUT.TXT"}, NO_ROOM, "C:", {{"QUILVEX_FREE_C", less}}},
        {"backup", {"-B", "LOG.TXT"}, NO_ROOM, "C:", {{"QUILVEX_FREE_C", less}}},
        {"backup wins over -W", {"-B", "-W", "LOG.TXT"}, NO_ROOM, "C:", {{"QUILVEX_FREE_C", less}}},
        {"work file beside the input", {"LOG.TXT"}, NO_WORK_ROOM, "C:", {{"QUILVEX_FREE_C", less}}},
        {"work file in the current directory", {"-W", "LOG.TXT"}, NO_WORK_ROOM, "C:", {{"QUILVEX_FREE_C", less}}},
        {"work file on another drive", {"-WD:\\", "LOG.TXT"}, NO_WORK_ROOM, "D:",
         {{"QUILVEX_DRIVE_D", "{H}/sub"}, {"QUILVEX_FREE_D", "0"}}},
        {"output on another drive", {"-Wd:\\", "LOG.TXT", "d:OUT.TXT"}, NO_ROOM, "D:",
         {{"QUILVEX_DRIVE_D", "{H}/sub"}, {"QUILVEX_FREE_D", "0"}}},
    };
    for (const Refusal& c : cases) expect_refused(c);
}

// Accepted arguments get as far as the free-space check, which then fails.
TEST_F(CommandLine, AcceptsValidFormsUpToTheFreeSpaceCheck) {
    const std::string base = dos_path(dir.path()) + "\\";
    const std::string name79(79 - base.size(), 'N'), name80(80 - base.size(), 'N');
    dir.write(name79, small_log());
    dir.write(name80, small_log());
    const std::string long63(63, 'A');
    const std::map<std::string, std::string> none = {{"QUILVEX_FREE_C", "0"}};
    const Refusal cases[] = {
        {"79 characters", {name79}, NO_WORK_ROOM, "C:", none},
        {"80 characters", {name80}, BAD_INPUT, name80, none},
        {"backup directory of 65", {"-BC:\\" + long63, "LOG.TXT", "OUT.TXT"}, NO_ROOM, "C:", none},
        {"work directory of 65", {"-wc:/" + long63 + "/", "LOG.TXT", "OUT.TXT"}, NO_ROOM, "C:", none},
        {"options with trailing text", {"-Sxyz", "-Cxyz", "-CR", "LOG.TXT", "OUT.TXT"}, NO_ROOM, "C:", none},
        {"date and time forms", {"-D1993/05/12", "-t23:05:30", "-d1979/12/31", "LOG.TXT", "OUT.TXT"}, NO_ROOM,
         "C:", none},
        {"stamp file", {"-RLINK.TXT", "LOG.TXT", "OUT.TXT"}, NO_ROOM, "C:", none},
    };
    for (const Refusal& c : cases) expect_refused(c);
}

TEST_F(CommandLine, RefusesToWriteOverTheInput) {
    const Refusal cases[] = {
        {"output named like the input", {"LOG.TXT", "LOG.TXT"}, SAME_FILE, "{D}\\LOG.TXT"},
        {"output spelled another way", {"LOG.TXT", ".\\sub\\..\\LOG.TXT"}, SAME_FILE, "{D}\\LOG.TXT"},
        {"output through a symbolic link", {"LOG.TXT", "LINK.TXT"}, SAME_FILE, "{D}\\LINK.TXT"},
        {"output through a hard link", {"HARD.TXT", "LOG.TXT"}, SAME_FILE, "{D}\\LOG.TXT"},
        {"input with .BAK and a bare -B", {"-B", "OLD.BAK"}, SAME_FILE, "{D}\\OLD.BAK"},
        {"-B naming the input's directory", {"-B.", "LOG.TXT"}, SAME_FILE, "{D}\\LOG.TXT"},
        {"-B directory holding a hard link", {"-Bsub", "LOG.TXT"}, SAME_FILE, "{D}\\sub\\LOG.TXT"},
        {"input named like the work file", {"~QUILVEX.$$$"}, SAME_FILE, "{D}\\~QUILVEX.$$$"},
        {"input named like the work file, -W", {"-W", "~QUILVEX.$$$"}, SAME_FILE, "{D}\\~QUILVEX.$$$"},
    };
    ASSERT_EQ(::link(dir.at("LOG.TXT").c_str(), dir.at("sub/LOG.TXT").c_str()), 0);
    for (const Refusal& c : cases) expect_refused(c);
}

// A copy beside the input is named from the input's directory, which must
// fit in the 65 characters of a directory; with an output named it is not needed.
TEST_F(CommandLine, InputDirectoryTooDeepForItsCopy) {
    const std::string host_base = dir.path();
    if (host_base.size() > 60) GTEST_SKIP() << "temporary directory too deep";
    const std::string deep(64 - host_base.size(), 'd');
    dir.write(deep + "/A.TXT", small_log());
    const std::string arg = deep + "\\A.TXT";
    const Refusal cases[] = {
        {"work file beside it", {arg}, BAD_INPUT, arg},
        {"bare -B", {"-B", arg}, BAD_INPUT, arg},
        {"an output named", {arg, "OUT.TXT"}, NO_ROOM, "C:", {{"QUILVEX_FREE_C", "0"}}},
        {"a work directory", {"-Wsub", arg}, NO_WORK_ROOM, "C:", {{"QUILVEX_FREE_C", "0"}}},
    };
    for (const Refusal& c : cases) expect_refused(c);
}

}  // namespace

namespace {

// The option column starts at byte 8 and its description at byte 28, counted
// in code page 932 bytes (a half-width katakana is one byte, a kanji two).
TEST(UsageText, OptionsAndDescriptionsStandInTheirColumns) {
    TempDir dir;
    RunResult r = run_quilvex({}, dir.path());
    ASSERT_EQ(r.status, 1);
    std::vector<std::string> lines;
    std::string out = r.out.substr(cp932_console(BANNER_U8).size());
    for (size_t at = 0, end; (end = out.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[0].substr(0, 3), " " + cp932("使"));
    for (size_t i = 5; i <= 13; ++i) {
        if (lines[i].empty()) continue;
        SCOPED_TRACE(i);
        const std::string& l = lines[i];
        ASSERT_GT(l.size(), 29u);
        if (i == 8) {
            EXPECT_EQ(l.find_first_not_of(' '), 28u);
            continue;
        }
        EXPECT_EQ(l.find_first_not_of(' '), 8u);
        EXPECT_EQ(l[8], '-');
        EXPECT_EQ(l[27], ' ');
        EXPECT_NE(l[28], ' ');
    }
}

}  // namespace
