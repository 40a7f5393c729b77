// The Debian package carries the project's version, which the program's
// --version shows: CPack's configuration in the build tree says which.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/driver_expect.h"

namespace {

TEST(Version, ThePackageHasTheProjectsVersion) {
    const std::string version = project_version();
    ASSERT_FALSE(version.empty());
    std::ifstream f(std::filesystem::path(QUILVEX_BIN).parent_path() / "CPackConfig.cmake");
    ASSERT_TRUE(f) << "no CPackConfig.cmake beside " << QUILVEX_BIN;
    std::string package;
    const std::string head = "set(CPACK_PACKAGE_VERSION \"";
    for (std::string line; std::getline(f, line);)
        if (line.rfind(head, 0) == 0) package = line.substr(head.size(), line.find('"', head.size()) - head.size());
    EXPECT_EQ(package, version);
    TempDir dir;
    EXPECT_EQ(run_quilvex({"--version"}, dir.path()).out,
              cp932_console("QUILVEX Version " + package + "  会議室ﾛｸﾞ ｿｰﾄﾕｰﾃｨﾘﾃｨ\n"));
}

}  // namespace
