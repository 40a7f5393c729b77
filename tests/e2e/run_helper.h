// End-to-end helper: a temporary directory, files written into it, the real
// quilvex binary run there with a chosen environment, and what it left.
// Everything host-specific lies behind support/test_host.h.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "support/test_host.h"

class TempDir {
public:
    explicit TempDir(const std::string& stem = "quilvex-e2e-");  // the name's start
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }  // canonical, as the program sees it
    std::string at(const std::string& rel) const { return test_host::join(path_, rel); }
    void write(const std::string& rel, const std::string& bytes) const;  // makes parent dirs
    std::string read(const std::string& rel) const;                      // throws if missing
    bool exists(const std::string& rel) const;                           // links not followed
    std::vector<std::string> list(const std::string& rel = "") const;    // sorted names
    void mkdir(const std::string& rel) const;

private:
    std::string path_;
};

// Runs the program with args in cwd: the release build (QUILVEX_BIN), or
// where env sets a QUILVEX_TEST_* variable the build with the host's test
// layers (QUILVEX_TESTHOST). The environment starts empty but for
// the host's base (test_host::base_environment: PATH, and on Windows
// SystemRoot), LC_ALL=C and QUILVEX_CHARSET=CP932 (so the console carries
// code page 932 bytes with CR LF), then env is applied ("" as a value
// removes a variable, except VMTMP, which is then set empty).
RunResult run_quilvex(const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env = {});
// The release build whatever env sets: QUILVEX_TEST_* must change nothing.
RunResult run_release(const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env = {});
// The binary run_quilvex runs for env.
const char* quilvex_binary(const std::map<std::string, std::string>& env);
// The environment run_quilvex gives the binary for env.
std::map<std::string, std::string> quilvex_environment(const std::map<std::string, std::string>& env = {});
// run_quilvex as a user whom file permissions stop (test_host::run_unprivileged).
RunResult run_quilvex_unprivileged(const std::vector<std::string>& args, const std::string& cwd,
                                   const std::map<std::string, std::string>& env = {});
// The binary started with run_quilvex's environment and left running, its
// standard output and error going to out_file (test_host::start; one to be
// interrupted is interruptible).
test_host::Process start_quilvex(const std::vector<std::string>& args, const std::string& cwd,
                                 const std::string& out_file,
                                 const std::map<std::string, std::string>& env = {},
                                 bool interruptible = false);

// The code page 932 bytes of a UTF-8 text, with each LF made CR LF (what the
// DOS console shows).
std::string cp932_console(const std::string& utf8);
// The code page 932 bytes of a UTF-8 text, unchanged otherwise. A character
// that the two hosts' converters map differently (see run_helper.cpp) is
// refused as one without a form, so an expected text never depends on the host.
std::string cp932(const std::string& utf8);
