// Helpers of the platform tests: a temporary directory tree, a scoped
// change of the environment and working directory that re-reads the
// platform settings and puts everything back afterwards, and a fixture
// with the tree as drive D.
#pragma once
#include <gtest/gtest.h>

#include "e2e/run_helper.h"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/startup.h"
#include "support/test_host.h"

// A temporary directory as the platform tests name it: its root, and a read
// that gives nothing for a file that cannot be read.
class TempTree : public TempDir {
public:
    TempTree() : TempDir("quilvex-plat-") {}
    const std::string& root() const { return path(); }
    std::string read(const std::string& rel) const {
        try {
            return TempDir::read(rel);
        } catch (const std::runtime_error&) {
            return "";
        }
    }
};

class ScopedEnv {
public:
    ScopedEnv() : cwd_(test_host::current_dir()) {}
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) test_host::set_env(it->first, *it->second);
            else test_host::unset_env(it->first);
        }
        try {
            test_host::change_dir(cwd_);
        } catch (const std::runtime_error&) {
            std::abort();
        }
        plat_reload();
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& name, const std::string& value) {
        save(name);
        test_host::set_env(name, value);
    }
    void unset(const std::string& name) {
        save(name);
        test_host::unset_env(name);
    }
    void cd(const std::string& dir) { test_host::change_dir(dir); }
    // Re-reads the settings; null when they are good.
    const char* reload() { return plat_reload(); }

private:
    void save(const std::string& name) {
        std::string v;
        saved_.emplace_back(name, test_host::get_env(name, &v) ? std::optional<std::string>(v) : std::nullopt);
    }
    std::string cwd_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A test whose files live in a temporary tree that is drive D and the
// current directory.
class DriveDTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("QUILVEX_DRIVE_D", tree.root());
        env.cd(tree.root());
        ASSERT_EQ(env.reload(), nullptr);
    }
    TempTree tree;
    ScopedEnv env;
};

