// The command line end to end: every refusal shows the usage text with its
// message line and ends with status 1, with nothing created or changed.
#include <gtest/gtest.h>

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
const char* const OPEN_INPUT = "入力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";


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
        std::string why;
        symlinks = test_host::make_symlink("LOG.TXT", dir.at("LINK.TXT"), &why);
        test_host::hard_link(dir.at("LOG.TXT"), dir.at("HARD.TXT"));
    }
    bool symlinks = false;  // the host made LINK.TXT, a symbolic link to LOG.TXT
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
        {"standard input with no output to write", {"-"}, BAD_PARAMETER, "-"},
        {"standard input in place with a backup", {"-B", "-"}, BAD_PARAMETER, "-"},
        {"dash as the output", {"LOG.TXT", "-"}, BAD_PARAMETER, "-"},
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

// A -B or -W directory must exist, and be a directory: a mistyped one is
// refused before anything is done, quoted as typed, with an output file too.
TEST_F(CommandLine, RefusesDirectoriesThatDoNotExist) {
    const Refusal cases[] = {
        {"backup directory missing", {"-Bnodir", "LOG.TXT"}, BAD_BACKUP, "-Bnodir"},
        {"backup directory under a missing one", {"-bnodir\\sub", "LOG.TXT"}, BAD_BACKUP, "-bnodir\\sub"},
        {"backup directory that is a file", {"-BOLD.BAK", "LOG.TXT"}, BAD_BACKUP, "-BOLD.BAK"},
        {"backup directory missing, an output named", {"LOG.TXT", "OUT.TXT", "-B{D}\\nodir"}, BAD_BACKUP,
         "-B{D}\\nodir"},
        {"work directory missing", {"-Wnodir/", "LOG.TXT"}, BAD_WORK, "-Wnodir/"},
        {"work directory that is a file", {"-wLOG.TXT", "LOG.TXT"}, BAD_WORK, "-wLOG.TXT"},
        {"work directory on another drive, missing", {"-WD:\\nodir", "LOG.TXT"}, BAD_WORK, "-WD:\\nodir",
         {{"QUILVEX_DRIVE_D", "{H}/sub"}}},
        {"work directory missing, a later -B", {"-Wnodir", "-B", "LOG.TXT"}, BAD_WORK, "-Wnodir"},
    };
    for (const Refusal& c : cases) expect_refused(c);
}

// Paths the program makes show one separator, "\", as DOS shows them,
// however the names were typed: here the work file a leftover stops.
TEST_F(CommandLine, DerivedPathsHaveOneSeparator) {
    const char* const WORK_LEFT = "前回の作業ﾌｧｲﾙが残っています(%s)";
    dir.write("sub/LOG.TXT", small_log());
    dir.write("sub/~QUILVEX.$$$", small_log());
    const std::string work = dos_path(dir.path()) + "\\sub\\~QUILVEX.$$$";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"sub/LOG.TXT"}, {"sub//LOG.TXT"}, {"-Wsub/", "LOG.TXT"}, {"-Wsub//", "LOG.TXT"},
          {"-W" + dir.path() + "/sub/", "LOG.TXT"}}) {
        SCOPED_TRACE(args[0]);
        auto before = snapshot(dir.path());
        std::vector<std::string> quiet = {"-S"};
        quiet.insert(quiet.end(), args.begin(), args.end());
        RunResult r = run_quilvex(quiet, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_console(message(WORK_LEFT, work)));
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// --help, -? and /? show the banner, the usage text (as an error shows it)
// and the options it does not name, in its columns; --version the banner's
// first line, with status 0: the first of them wins, before any other
// argument is looked at, and -S does not silence them.
TEST_F(CommandLine, HelpAndVersion) {
    const std::string help = cp932_console(BANNER_U8) + cp932_console(USAGE_U8) +
                             cp932_console(
                                 "        -L[ﾌｧｲﾙ名]          処理結果のﾚﾎﾟｰﾄを表示する\n"
                                 "                            (ﾌｧｲﾙ名を指定するとﾌｧｲﾙに出力)\n"
                                 "        -J                  複数のﾛｸﾞをつないで処理する\n"
                                 "                            (最後のﾌｧｲﾙ名が出力ﾌｧｲﾙ)\n"
                                 "\n");
    const std::string version = cp932_console("QUILVEX Version 1.00  会議室ﾛｸﾞ ｿｰﾄﾕｰﾃｨﾘﾃｨ\n");
    struct Case {
        std::vector<std::string> args;
        const std::string& out;
    };
    const Case cases[] = {
        {{"--help"}, help},
        {{"-?"}, help},
        {{"/?"}, help},
        {{"--version"}, version},
        {{"-S", "--help"}, help},
        {{"-s", "--version"}, version},
        {{"-X", "--help"}, help},
        {{"NONE.TXT", "-?"}, help},
        {{"-D2025/13/40", "/?"}, help},
        {{"LOG.TXT", "OUT.TXT", "--help"}, help},
        {{"LOG.TXT", "--version", "-?"}, version},
        {{"/?", "--version"}, help},
    };
    auto before = snapshot(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        RunResult r = run_quilvex(c.args, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
    // Under a UTF-8 locale in UTF-8, as every text (with the host's line end).
    RunResult r = run_quilvex({"--version"}, dir.path(), {{"QUILVEX_CHARSET", "UTF-8"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("QUILVEX Version 1.00  会議室ﾛｸﾞ ｿｰﾄﾕｰﾃｨﾘﾃｨ") + (test_host::on_windows() ? "\r\n" : "\n"));
}

// Only those spellings ask for help: every other argument keeps its meaning.
TEST_F(CommandLine, OtherSpellingsAreNoHelp) {
    const Refusal cases[] = {
        {"-? with more", {"-?x", "LOG.TXT"}, BAD_PARAMETER, "-?x"},
        {"upper case", {"--HELP", "LOG.TXT"}, BAD_PARAMETER, "--HELP"},
        {"longer", {"--helpme", "LOG.TXT"}, BAD_PARAMETER, "--helpme"},
        {"-h", {"-h", "LOG.TXT"}, BAD_PARAMETER, "-h"},
        {"-V", {"LOG.TXT", "-V"}, BAD_PARAMETER, "-V"},
        {"a slash name", {"/?x"}, NO_INPUT, "/?x"},
    };
    for (const Refusal& c : cases) expect_refused(c);
}

// A stamp is given as typed or not at all: fields that are not all digits,
// and dates or times that do not exist or that a DOS stamp cannot hold, fail
// the format test.
TEST_F(CommandLine, RefusesDatesAndTimesThatAreNotReal) {
    const char* const values[] = {
        "-D2025/13/40", "-D1979/12/31", "-D2108/01/01", "-D19x3/0y/zz", "-D2024/00/10", "-D2024/01/00",
        "-D2023/02/29", "-D2100/02/29", "-D2024/04/31", "-d1993/05/32", "-D 993/05/12", "-D+993/05/12",
        "-D1993/05/12x", "-D1993/05/1",  "-D0000/00/00", "-T25:61:61",   "-T24:00:00",   "-T23:60:00",
        "-T23:59:60",   "-t-1:05:30",   "-T 1:05:30",   "-T23:05:30x",  "-T2x:05:30",   "-T23:05:3",
    };
    for (const char* value : values) {
        expect_refused({value, {value, "LOG.TXT", "OUT.TXT"}, BAD_PARAMETER, value, {{"QUILVEX_FREE_C", "0"}}});
    }
}

// Only a name that is not there is reported as missing; a file that is
// there but may not be read, a directory and a loop of links are there and
// cannot be opened, and are named by their absolute paths.
TEST_F(CommandLine, InputThatIsThereButCannotBeOpened) {
    const Refusal cases[] = {
        {"a directory", {"sub"}, OPEN_INPUT, "{D}\\sub"},
        {"the current directory", {".", "OUT.TXT"}, OPEN_INPUT, "{D}"},
        {"a drive's root", {"-B", "C:\\"}, OPEN_INPUT, "C:\\"},
        {"missing", {"NONE.TXT"}, NO_INPUT, "NONE.TXT"},
        {"below a file", {"LOG.TXT\\X"}, NO_INPUT, "LOG.TXT\\X"},
        {"in a missing directory", {"none\\LOG.TXT"}, NO_INPUT, "none\\LOG.TXT"},
        {"on a drive without a root", {"Q:\\LOG.TXT"}, NO_INPUT, "Q:\\LOG.TXT"},
    };
    for (const Refusal& c : cases) expect_refused(c);
}

// Links that lead nowhere: a loop of them is there and cannot be opened, a
// link to nothing is missing.
TEST_F(CommandLine, InputThroughLinksThatLeadNowhere) {
    // The loop stands in a directory of its own, which no snapshot walks.
    TempDir links;
    std::string why;
    if (!test_host::make_symlink("LOOP2.TXT", links.at("LOOP1.TXT"), &why) ||
        !test_host::make_symlink("LOOP1.TXT", links.at("LOOP2.TXT"), &why) ||
        !test_host::make_symlink("NONE.TXT", dir.at("DANGLING.TXT"), &why))
        GTEST_SKIP() << why;
    const std::string loop = dos_path(links.at("LOOP1.TXT"));
    const Refusal cases[] = {
        {"a loop of links", {loop}, OPEN_INPUT, loop},
        {"a link to nothing", {"DANGLING.TXT"}, NO_INPUT, "DANGLING.TXT"},
    };
    for (const Refusal& c : cases) expect_refused(c);
}

TEST_F(CommandLine, InputThatMayNotBeRead) {
    dir.write("SECRET.TXT", small_log());
    std::string why;
    if (!test_host::deny_reading(dir.at("SECRET.TXT"), dir.path(), &why)) GTEST_SKIP() << why;
    auto before = snapshot(dir.path());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"SECRET.TXT"}, {"-B", "SECRET.TXT"}, {"SECRET.TXT", "OUT.TXT"}}) {
        SCOPED_TRACE(args.size());
        RunResult r = run_quilvex_unprivileged(args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_console(message(OPEN_INPUT, dos_path(dir.path()) + "\\SECRET.TXT")));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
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
    dir.mkdir("sub/" + long63);  // "D:\AAA...": the directories must exist
    const std::map<std::string, std::string> none = {{"QUILVEX_FREE_C", "0"}};
    const std::map<std::string, std::string> on_d = {{"QUILVEX_FREE_C", "0"}, {"QUILVEX_DRIVE_D", "{H}/sub"}};
    const Refusal cases[] = {
        {"79 characters", {name79}, NO_WORK_ROOM, "C:", none},
        {"80 characters", {name80}, BAD_INPUT, name80, none},
        {"backup directory of 65", {"-BD:\\" + long63, "LOG.TXT", "OUT.TXT"}, NO_ROOM, "C:", on_d},
        {"work directory of 65", {"-wd:/" + long63 + "/", "LOG.TXT", "OUT.TXT"}, NO_ROOM, "C:", on_d},
        {"options with trailing text", {"-Sxyz", "-Cxyz", "-CR", "LOG.TXT", "OUT.TXT"}, NO_ROOM, "C:", none},
        {"date and time forms", {"-D1993/05/12", "-t23:05:30", "-d1980/01/01", "-T00:00:00", "LOG.TXT", "OUT.TXT"},
         NO_ROOM, "C:", none},
        {"the last date and time a stamp holds", {"-D2107/12/31", "-T23:59:59", "LOG.TXT", "OUT.TXT"}, NO_ROOM, "C:",
         none},
        {"stamp file", {symlinks ? "-RLINK.TXT" : "-RHARD.TXT", "LOG.TXT", "OUT.TXT"}, NO_ROOM, "C:", none},
    };
    for (const Refusal& c : cases) expect_refused(c);
}

TEST_F(CommandLine, RefusesToWriteOverTheInput) {
    const Refusal cases[] = {
        {"output named like the input", {"LOG.TXT", "LOG.TXT"}, SAME_FILE, "{D}\\LOG.TXT"},
        {"output spelled another way", {"LOG.TXT", ".\\sub\\..\\LOG.TXT"}, SAME_FILE, "{D}\\LOG.TXT"},
        {"output through a hard link", {"HARD.TXT", "LOG.TXT"}, SAME_FILE, "{D}\\LOG.TXT"},
        {"input with .BAK and a bare -B", {"-B", "OLD.BAK"}, SAME_FILE, "{D}\\OLD.BAK"},
        {"-B naming the input's directory", {"-B.", "LOG.TXT"}, SAME_FILE, "{D}\\LOG.TXT"},
        {"-B directory holding a hard link", {"-Bsub", "LOG.TXT"}, SAME_FILE, "{D}\\sub\\LOG.TXT"},
        {"input named like the work file", {"~QUILVEX.$$$"}, SAME_FILE, "{D}\\~QUILVEX.$$$"},
        {"input named like the work file, -W", {"-W", "~QUILVEX.$$$"}, SAME_FILE, "{D}\\~QUILVEX.$$$"},
    };
    test_host::hard_link(dir.at("LOG.TXT"), dir.at("sub/LOG.TXT"));
    for (const Refusal& c : cases) expect_refused(c);
    // Through a symbolic link, where the host makes them; in other letters'
    // case where the file system folds it (Windows).
    if (symlinks) expect_refused({"output through a symbolic link", {"LOG.TXT", "LINK.TXT"}, SAME_FILE, "{D}\\LINK.TXT"});
    if (test_host::on_windows()) {
        expect_refused({"output in other letters' case", {"LOG.TXT", "log.txt"}, SAME_FILE, "{D}\\log.txt"});
    }
}

// A backup keeps the input's whole name: its last extension becomes .BAK
// (or .BAK is added), and in a -B directory the name is the input's own. No
// two inputs share a backup, and no backup lands on another file.
TEST_F(CommandLine, BackupsKeepTheWholeName) {
    const std::string room = host_name("会議室ログ"), soft = host_name("表示ソフト");  // 95 5C and 83 5C in the second
    struct Case {
        std::string input;
        std::vector<std::string> options;
        std::string backup;  // relative to the directory
    };
    const Case cases[] = {
        {"forum_2023.log", {"-B"}, "forum_2023.BAK"},
        {"forum_2024.log", {"-B"}, "forum_2024.BAK"},
        {"with space.log", {"-B"}, "with space.BAK"},
        {room + ".log", {"-B"}, room + ".BAK"},
        {"NAME", {"-B"}, "NAME.BAK"},
        {"A.B.C", {"-B"}, "A.B.BAK"},
        {".profile", {"-B"}, ".profile.BAK"},
        {"abcdefghij.log", {"-Bsub"}, "sub/abcdefghij.log"},
        {soft + ".txt", {"-B"}, soft + ".BAK"},
        {soft + ".log", {"-Bsub\\"}, "sub/" + soft + ".log"},
    };
    test_host::remove_tree(dir.at("~QUILVEX.$$$"));  // a work file left here stops in-place runs
    dir.write("forum_20.BAK", "unrelated");
    dir.write("sub/abcdefgh.log", "unrelated");
    for (const Case& c : cases) dir.write(c.input, small_log() + c.input + "\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-S", c.input});
        RunResult r = run_quilvex(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.read(c.backup), small_log() + c.input + "\r\n");
    }
    EXPECT_EQ(dir.read("forum_20.BAK"), "unrelated");
    EXPECT_EQ(dir.read("sub/abcdefgh.log"), "unrelated");
    // Every backup kept its own copy: none was written over by another.
    for (const Case& c : cases) EXPECT_EQ(dir.read(c.backup), small_log() + c.input + "\r\n") << c.backup;
}

// The whole name lets the check against the input see the input itself, where
// a name cut short found an unrelated file.
TEST_F(CommandLine, BackupUnderTheInputsOwnNameIsTheInput) {
    dir.write("abcdefghij.log", small_log());
    dir.write("abcdefgh.log", "unrelated");
    const Refusal cases[] = {
        {"-B. and a long name", {"-B.", "abcdefghij.log"}, SAME_FILE, "{D}\\abcdefghij.log"},
        {"-B naming the directory", {"-B{D}", "abcdefghij.log"}, SAME_FILE, "{D}\\abcdefghij.log"},
    };
    for (const Refusal& c : cases) expect_refused(c);
}

// A derived path keeps to 79 characters: a copy beside the input refuses the
// input's name, a copy in a -B directory that option.
TEST_F(CommandLine, DerivedPathsKeepTo79Characters) {
    const std::string base = dos_path(dir.path()) + "\\";
    const std::string sub = base + "sub\\";
    if (sub.size() > 60) GTEST_SKIP() << "temporary directory too deep";
    const std::string fits(79 - base.size() - 4, 'N'), longer = fits + "N";  // + ".BAK"
    const std::string fits_in_sub(79 - sub.size() - 4, 'M'), longer_in_sub = fits_in_sub + "M";  // + ".log"
    for (const std::string& name : {fits, longer}) dir.write(name, small_log());
    for (const std::string& name : {fits_in_sub, longer_in_sub}) dir.write(name + ".log", small_log());
    const std::map<std::string, std::string> none = {{"QUILVEX_FREE_C", "0"}};
    const Refusal cases[] = {
        {"backup of 79 beside the input", {"-B", fits}, NO_ROOM, "C:", none},
        {"backup of 80 beside the input", {"-B", longer}, BAD_INPUT, longer, none},
        {"backup of 79 in a directory", {"-Bsub", fits_in_sub + ".log"}, NO_ROOM, "C:", none},
        {"backup of 80 in a directory", {"-Bsub", longer_in_sub + ".log"}, BAD_BACKUP, "-Bsub", none},
        {"a later bare -B keeps the directory", {"-Bsub", "-B", longer_in_sub + ".log"}, BAD_BACKUP, "-Bsub", none},
        {"no backup with an output", {"-Bsub", longer_in_sub + ".log", "OUT.TXT"}, NO_ROOM, "C:", none},
    };
    for (const Refusal& c : cases) expect_refused(c);
    // The 79 characters are real paths: the backup is made under them.
    test_host::remove_tree(dir.at("~QUILVEX.$$$"));  // a work file left here stops in-place runs
    RunResult r = run_quilvex({"-S", "-B", fits}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read(fits + ".BAK"), small_log());
}

// A copy beside the input is named from the input's directory, which must
// fit in the 65 characters of a directory; with an output named it is not needed.
TEST_F(CommandLine, InputDirectoryTooDeepForItsCopy) {
    // The directory part of its DOS path: the host path without a drive.
    const std::string host_base = dos_path(dir.path()).substr(2);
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
