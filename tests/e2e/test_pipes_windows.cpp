// Pipes on Windows. The copy of a log read once has a name that no work
// file has and that nobody can open, and the system takes it away with the
// program, however the program ends: a run killed while it copies leaves
// no copy behind. A console nobody reads (a full pipe) holds no run at an
// interruption: what it does not take goes to standard error.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/driver_expect.h"
#include "e2e/pipe_logs.h"

namespace {

const char* const INTERRUPTED = "×中断しました\n";

std::wstring wide(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), n);
    std::replace(w.begin(), w.end(), L'/', L'\\');
    return w;
}

// The names in dir that a run's unnamed copy has.
std::vector<std::string> copies_in(const TempDir& dir) {
    std::vector<std::string> found;
    for (const std::string& n : dir.list())
        if (n.rfind("~QV", 0) == 0) found.push_back(n);
    return found;
}

// Polls until pred holds or the seconds pass.
template <class Pred>
bool within(double seconds, Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The test's ends of a pipe whose other end a program gets: standard input
// the test writes and keeps open (Input), or standard output that is full
// and that nobody reads (Full: a writer of the test's own stays blocked in
// it until the read end goes).
class TestPipe {
public:
    enum Kind { Input, Full };
    explicit TestPipe(Kind kind) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&r_, &w_, &inherit, 0)) throw std::runtime_error("CreatePipe");
        SetHandleInformation(kind == Input ? w_ : r_, HANDLE_FLAG_INHERIT, 0);
        child_ = kind == Input ? r_ : w_;
        if (kind == Input) return;
        HANDLE w = w_;
        filler_ = std::thread([w] {
            const std::string block(1 << 20, 'f');
            while (test_host::write_native(reinterpret_cast<intptr_t>(w), block)) {
            }
        });
        // Full once what it holds stops growing.
        DWORD before = 0, now = 0;
        for (int stable = 0; stable < 10;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!PeekNamedPipe(r_, nullptr, 0, nullptr, &now, nullptr)) throw std::runtime_error("PeekNamedPipe");
            stable = now > 0 && now == before ? stable + 1 : 0;
            before = now;
        }
    }
    ~TestPipe() {
        CloseHandle(r_);  // the filler's write fails now
        if (filler_.joinable()) filler_.join();
        CloseHandle(w_);
    }
    TestPipe(const TestPipe&) = delete;
    TestPipe& operator=(const TestPipe&) = delete;
    HANDLE child_end() const { return child_; }  // inheritable
    bool write(const std::string& bytes) const { return test_host::write_native(reinterpret_cast<intptr_t>(w_), bytes); }

private:
    HANDLE r_ = nullptr, w_ = nullptr, child_ = nullptr;
    std::thread filler_;
};

// A program started in dir with the given standard handles (inherited) and
// the test's own environment; standard error to the file err unless null;
// a console of its own (a Ctrl-C can be sent there) or none.
class Started {
public:
    Started(const std::string& program, const std::string& args, const TempDir& dir, HANDLE in, HANDLE out,
            const char* err, bool own_console) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
        HANDLE e = err ? CreateFileW(wide(dir.at(err)).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                     &inherit, CREATE_ALWAYS, 0, nullptr)
                       : nul;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in ? in : nul;
        si.hStdOutput = out ? out : nul;
        si.hStdError = e;
        std::wstring app = wide(program), cwd = wide(dir.path());
        std::wstring cmd = L"\"" + app + L"\" " + wide(args);
        PROCESS_INFORMATION pi{};
        bool made = nul != INVALID_HANDLE_VALUE && e != INVALID_HANDLE_VALUE &&
                    CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                   own_console ? CREATE_NEW_CONSOLE : CREATE_NO_WINDOW, nullptr, cwd.c_str(), &si,
                                   &pi);
        DWORD why = GetLastError();
        if (e != nul && e != INVALID_HANDLE_VALUE) CloseHandle(e);
        if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
        if (!made) throw std::runtime_error("CreateProcessW " + std::to_string(why));
        CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        pid_ = pi.dwProcessId;
    }
    ~Started() {
        if (!ended_within(0)) kill();
        CloseHandle(process_);
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    bool ended_within(double seconds) const {
        return WaitForSingleObject(process_, DWORD(seconds * 1000)) == WAIT_OBJECT_0;
    }
    void kill() const {
        TerminateProcess(process_, 137);
        WaitForSingleObject(process_, 20000);
    }
    int status() const {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return int(code);
    }
    DWORD pid() const { return pid_; }

private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// quilvex -S - OUT.TXT in dir, reading a pipe that the test writes and
// keeps open, killed while it waits for the rest: its copy goes with it.
TEST(PipesWindows, ARunKilledWhileItCopiesLeavesNoCopy) {
    TempDir dir;
    TestPipe input(TestPipe::Input);
    Started run(QUILVEX_BIN, "-S - OUT.TXT", dir, input.child_end(), nullptr, nullptr, false);
    ASSERT_TRUE(input.write(many_messages()));

    EXPECT_TRUE(within(20, [&] { return copies_in(dir).size() == 1; })) << "no copy while it runs";
    for (const std::string& n : copies_in(dir))
        EXPECT_THROW(test_host::read_file(dir.at(n)), std::runtime_error) << "another program opened " << n;
    EXPECT_FALSE(run.ended_within(0)) << "the run ended before the kill";
    run.kill();
    // The system closes a killed program's handles as it goes; the name
    // goes with the last.
    EXPECT_TRUE(within(10, [&] { return copies_in(dir).empty(); }));
    for (const std::string& n : dir.list()) EXPECT_EQ(n, "OUT.TXT") << "left behind";
}

// The run's end after an interruption while its standard output was full:
// as an interruption ends it, what it said on standard error (err), and
// nothing left but the log and err.
void expect_interrupted(const Started& run, const TempDir& dir) {
    EXPECT_TRUE(run.ended_within(10)) << "still running, held by its console";
    if (!run.ended_within(0)) run.kill();
    EXPECT_EQ(run.status(), test_host::interrupted_status(test_host::Interruption::CtrlC));
    const std::string said = dir.read("err");
    EXPECT_NE(said.find(cp932_console(INTERRUPTED)), std::string::npos) << said;
}

// An interruption at a host call of the run (the test build's layer makes
// it at call N, as the console's Ctrl-C handler does) while standard output
// is a pipe that is full and that nobody reads: the clean-up's text waits
// there only a moment and goes to standard error, and the run ends as an
// interruption ends it, having removed what it made.
TEST(PipesWindows, AnInterruptionEndsARunWhoseConsoleNobodyReads) {
    TempDir dir;
    dir.write("LOG.TXT", many_messages());
    RunResult counted = run_quilvex({"LOG.TXT", "OUT.TXT"}, dir.path(), {{"QUILVEX_TEST_CALLS", dir.at("calls")}});
    ASSERT_EQ(counted.status, 0) << counted.out;
    std::istringstream counts(dir.read("calls"));
    long calls = 0;
    for (std::string kind; counts >> kind;) {
        long n = 0;
        counts >> n;
        if (kind == "calls") calls = n;
    }
    ASSERT_GT(calls, 8);
    std::filesystem::remove(test_host::fs_path(dir.at("calls")));
    std::filesystem::remove(test_host::fs_path(dir.at("OUT.TXT")));
    for (long at : {calls / 4, calls / 2, calls * 3 / 4}) {
        SCOPED_TRACE("interrupted at host call " + std::to_string(at));
        TestPipe output(TestPipe::Full);
        test_host::set_env("QUILVEX_TEST_BREAK", std::to_string(at));
        Started run(QUILVEX_TESTHOST, "LOG.TXT OUT.TXT", dir, nullptr, output.child_end(), "err", false);
        test_host::unset_env("QUILVEX_TEST_BREAK");
        expect_interrupted(run, dir);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"LOG.TXT", "err"}));
    }
}

// A Ctrl-C in the run's console while the run is held writing its console
// text into a pipe that is full and that nobody reads: the wake-up of the
// control handler lets the break handler run, whose own text waits there
// only a moment and goes to standard error, and the run ends as a Ctrl-C
// ends it. (The test program itself, started again, sends the Ctrl-C from
// inside the run's console.)
TEST(PipesWindows, ACtrlCEndsARunHeldByAConsoleNobodyReads) {
    TempDir dir;
    const std::string log = many_messages();
    dir.write("LOG.TXT", log);
    const std::string sorted = sorted_from_file(log);
    TestPipe output(TestPipe::Full);
    Started run(QUILVEX_BIN, "LOG.TXT OUT.TXT", dir, nullptr, output.child_end(), "err", true);
    // Sorted, and held by its last text.
    EXPECT_TRUE(within(20, [&] { return dir.exists("OUT.TXT") && dir.read("OUT.TXT") == sorted; }));
    EXPECT_FALSE(run.ended_within(0.5)) << "not held by its console";

    wchar_t self[32768];
    std::wstring helper(self, GetModuleFileNameW(nullptr, self, 32768)), helper_cmd = L"\"" + helper + L"\"";
    test_host::set_env("QUILVEX_TEST_CTRL_C", std::to_string(run.pid()));
    STARTUPINFOW hsi{};
    hsi.cb = sizeof hsi;
    PROCESS_INFORMATION hpi{};
    auto t0 = std::chrono::steady_clock::now();
    BOOL helped = CreateProcessW(helper.c_str(), helper_cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                                 nullptr, nullptr, &hsi, &hpi);
    test_host::unset_env("QUILVEX_TEST_CTRL_C");
    ASSERT_TRUE(helped) << GetLastError();
    WaitForSingleObject(hpi.hProcess, 20000);
    CloseHandle(hpi.hThread);
    CloseHandle(hpi.hProcess);
    if (run.ended_within(10))
        std::printf("ended %.0f ms after the Ctrl-C was sent (its helper's start under wine included)\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1000);
    expect_interrupted(run, dir);
}

}  // namespace
