// Helpers of the platform tests: a temporary directory tree, and a scoped
// change of the environment and working directory that re-reads the
// platform settings and puts everything back afterwards.
#pragma once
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

#include "platform/startup.h"
#include "support/test_host.h"

class TempTree {
public:
    // The canonical form, as the drive table holds it.
    TempTree() : root_(test_host::make_temp_dir("quilvex-plat-")) {}
    ~TempTree() { test_host::remove_tree(root_); }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    const std::string& root() const { return root_; }
    std::string at(const std::string& rel) const { return test_host::join(root_, rel); }
    void write(const std::string& rel, const std::string& bytes) const {
        size_t cut = rel.find_last_of('/');
        if (cut != std::string::npos) mkdir(rel.substr(0, cut));
        test_host::write_file(at(rel), bytes);
    }
    // Empty when the file cannot be read.
    std::string read(const std::string& rel) const {
        try {
            return test_host::read_file(at(rel));
        } catch (const std::runtime_error&) {
            return "";
        }
    }
    void mkdir(const std::string& rel) const { test_host::make_dirs(at(rel)); }

private:
    std::string root_;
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
