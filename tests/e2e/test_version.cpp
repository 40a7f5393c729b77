// The program's one version: the banner and --version show the project's
// version, the one the package is made with too (test_version_linux.cpp).
#include <gtest/gtest.h>

#include "e2e/driver_expect.h"

namespace {

TEST(Version, BannerAndVersionOptionShowTheProjectsVersion) {
    const std::string version = project_version();
    ASSERT_FALSE(version.empty()) << "no project(quilvex VERSION ...) in CMakeLists.txt";
    const std::string line = "QUILVEX Version " + version + "  会議室ﾛｸﾞ ｿｰﾄﾕｰﾃｨﾘﾃｨ\n";
    TempDir dir;
    RunResult shown = run_quilvex({"--version"}, dir.path());
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, cp932_console(line));
    RunResult usage = run_quilvex({}, dir.path());
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out.substr(0, cp932_console(line).size()), cp932_console(line));
    EXPECT_EQ(std::string(BANNER_U8), line + "\n") << "the tests' banner is not the project's version";
}

}  // namespace
