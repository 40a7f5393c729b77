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

#include <unistd.h>

#include "platform/startup.h"

class TempTree {
public:
    TempTree() {
        std::string tmpl = std::filesystem::temp_directory_path().string() + "/quilvex-plat-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
        // The canonical form, as the drive table holds it.
        root_ = std::filesystem::canonical(buf.data()).string();
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }
    std::string at(const std::string& rel) const { return root_ + "/" + rel; }
    void write(const std::string& rel, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(at(rel)).parent_path());
        std::ofstream f(at(rel), std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    std::string read(const std::string& rel) const {
        std::ifstream f(at(rel), std::ios::binary);
        std::ostringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    void mkdir(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }

private:
    std::string root_;
};

class ScopedEnv {
public:
    ScopedEnv() : cwd_(std::filesystem::current_path().string()) {}
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
        if (chdir(cwd_.c_str()) != 0) std::abort();
        plat_reload();
    }
    void set(const std::string& name, const std::string& value) {
        save(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        save(name);
        unsetenv(name.c_str());
    }
    void cd(const std::string& dir) {
        if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir " + dir);
    }
    // Re-reads the settings; null when they are good.
    const char* reload() { return plat_reload(); }

private:
    void save(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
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
