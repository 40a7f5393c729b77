// The host side of the tests, for programs: every argument arrives as it was
// given (spaces, quotes, backslashes, nothing at all), the environment is
// exactly the one given (an empty value included), the program starts in the
// directory given, its two output streams come back separate and byte for
// byte however much it writes, and its exit status is the one it chose.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/run_helper.h"
#include "support/test_host.h"

namespace {

RunResult child(const std::vector<std::string>& args, const std::string& cwd,
                const std::map<std::string, std::string>& env = {}, const std::string& input = "") {
    std::map<std::string, std::string> e = test_host::base_environment();
    for (auto& [k, v] : env) e[k] = v;
    return test_host::run(SUPPORT_CHILD, args, cwd, e, input);
}

TEST(HostRun, ArgumentsArriveAsGiven) {
    TempDir dir;
    const std::vector<std::string> cases[] = {
        {"plain", "-S", "LOG.TXT", "OUT.TXT"},
        {"with space", " lead", "trail ", "\ttab"},
        {"", "empty before and after", ""},
        {"say \"hi\"", "\"", "\"\"", "a\"b\"c"},
        {"C:\\dir\\", "C:\\dir\\\\", "\\\\server\\share", "back\\\"quote", "end\\"},
        {"-BC:\\..", "-W", "~QUILVEX.$$$", "sub/LOG.TXT", "*?<>|", "%PATH%", "^&"},
        {"会議室ﾛｸﾞ.log", "ソフト表\\表示"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> full = {"args"};
        full.insert(full.end(), args.begin(), args.end());
        RunResult r = child(full, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected;
        for (auto& a : args) expected += "<" + a + ">\n";
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
    }
}

TEST(HostRun, EnvironmentIsExactlyTheOneGiven) {
    TempDir dir;
    const std::string probe = "QUILVEX_HELPER_PARENT";
    test_host::set_env(probe, "in the test process only");
    RunResult r = child({"env", "VMTMP", "QUILVEX_CHARSET", "LONG", "JAPANESE", probe, "HOME"}, dir.path(),
                        {{"VMTMP", ""}, {"QUILVEX_CHARSET", "CP932"}, {"LONG", std::string(2000, 'v')},
                         {"JAPANESE", "会議室"}});
    test_host::unset_env(probe);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "VMTMP=\nQUILVEX_CHARSET=CP932\nLONG=" + std::string(2000, 'v') + "\nJAPANESE=会議室\n" +
                         probe + "!\nHOME!\n");

    // An empty value is a variable that exists, empty, for any name.
    std::map<std::string, std::string> e = test_host::base_environment();
    e["PATH"] = "";
    r = test_host::run(SUPPORT_CHILD, {"env", "PATH"}, dir.path(), e);
    EXPECT_EQ(r.out, "PATH=\n");
}

TEST(HostRun, StartsInTheDirectoryGiven) {
    TempDir dir;
    dir.mkdir("sub");
    dir.mkdir("会議室");
    for (const std::string& cwd : {dir.path(), dir.at("sub"), dir.at("会議室")}) {
        SCOPED_TRACE(cwd);
        RunResult r = child({"cwd"}, cwd);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, cwd + "\n");
    }
    EXPECT_EQ(child({"cwd"}, dir.at("missing")).status, 126);
    EXPECT_EQ(test_host::run(dir.at("no-such-program"), {}, dir.path(), test_host::base_environment()).status,
              127);
}

TEST(HostRun, StreamsComeBackSeparateAndUnchanged) {
    TempDir dir;
    struct Case {
        const char* status;
        const char* out;  // as the child's escapes spell it
        const char* err;
        int want_status;
        std::string want_out, want_err;
    } cases[] = {
        {"0", "", "", 0, "", ""},
        {"1", "line\\n", "error\\n", 1, "line\n", "error\n"},  // no LF becomes CR LF
        {"255", "a\\r\\nb\\r", "", 255, "a\r\nb\r", ""},
        {"3", "x\\zy\\0z", "\\z", 3, std::string("x\x1Ay\0z", 5), "\x1A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        RunResult r = child({"end", c.status, c.out, c.err}, dir.path());
        EXPECT_EQ(r.status, c.want_status);
        EXPECT_EQ(r.out, c.want_out);
        EXPECT_EQ(r.err, c.want_err);
    }
    // Far more than a pipe holds, on both streams at once: read together, or
    // the program would wait on one while the test waits on the other.
    RunResult r = child({"flood", "3000000"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 3000000u);
    EXPECT_EQ(r.err.size(), 3000000u);
    EXPECT_EQ(r.out.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(r.err.find_first_not_of('e'), std::string::npos);
}

TEST(HostRun, StandardInputCarriesTheInputGiven) {
    TempDir dir;
    RunResult r = child({"cat"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");  // nothing given: the input ends at once
    std::string big;
    for (int i = 0; i < 200000; ++i) big += "line " + std::to_string(i) + "\r\n\x1A";
    for (const std::string& input : {std::string("one\r\ntwo\n"), big}) {
        SCOPED_TRACE(input.size());
        r = child({"cat"}, dir.path(), {}, input);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == input) << r.out.size() << " bytes back of " << input.size();
    }
    // A program that never reads its input ends all the same.
    r = child({"end", "4", "", ""}, dir.path(), {}, big);
    EXPECT_EQ(r.status, 4);
}

}  // namespace
