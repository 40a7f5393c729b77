// The tests' host interface on Windows: wide Win32 calls only, each path
// turned from UTF-8 into UTF-16 first (a narrow call or a narrow C runtime
// call would read it in the ANSI code page, which under wine follows the
// Unix locale).
#include "support/test_host.h"

#include <windows.h>

#include <aclapi.h>
#include <psapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace test_host {

namespace {

// 100-ns ticks from 1601 to 1970, and per second.
constexpr long long EPOCH_1970 = 116444736000000000LL;
constexpr long long TICKS = 10000000LL;

// The error number is read here, so nothing that may change it should come between the failed call
// and this one. Callers that must clean up first (run, make_process, interrupt) save the code and
// put it back with SetLastError.
[[noreturn]] void fail(const std::string& call, const std::string& what) {
    throw std::runtime_error(call + " " + what + ": error " + std::to_string(GetLastError()));
}

// Converts in two passes: the call without a buffer gives the number of UTF-16 units, the second
// fills a string of that size. The empty string returns first because MultiByteToWideChar treats
// length 0 as an error, which would be thrown as "not UTF-8". MB_ERR_INVALID_CHARS makes malformed
// bytes fail instead of turning into replacement characters.
std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0) throw std::runtime_error("not UTF-8: " + utf8);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), w.data(), n);
    return w;
}

// The explicit length keeps a terminating null out of both the count and the result. With no flags
// set, an unpaired surrogate comes out as U+FFFD and does not fail.
std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// A handle closed on every way out.
struct Handle {
    // Two values mean "no handle", and ok() tests for both: CreateFileW fails with
    // INVALID_HANDLE_VALUE, while calls such as OpenProcess fail with null.
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v) {}
    // Emptying the source keeps the handle from being closed twice; open_attributes needs this
    // move to return a Handle by value.
    Handle(Handle&& o) noexcept : h(o.h) { o.h = INVALID_HANDLE_VALUE; }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    // May be called early and more than once, since the member is emptied afterwards. run relies
    // on the early close to let its pipes come to an end.
    void reset() {
        if (ok()) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

// Without FILE_SHARE_DELETE another process could neither rename nor delete a file while a test
// holds it open, and without the other two it could not open it to read or write.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The full, long form of a path: what GetCurrentDirectoryW gives once the
// program has entered it.
std::wstring canonical(const std::wstring& path) {
    // Asked for the size, the call counts the terminating null; once it has filled the buffer it
    // does not. For C:\a that is 5, then 4, and the resize cuts the null off.
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) fail("GetFullPathNameW", narrow(path));
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(n);
    // Expands short names such as PROGRA~1. This needs the path to exist, so for a missing one the
    // absolute form is returned as it is.
    n = GetLongPathNameW(full.c_str(), nullptr, 0);
    if (n == 0) return full;
    std::wstring longer(n, L'\0');
    n = GetLongPathNameW(full.c_str(), longer.data(), n);
    longer.resize(n);
    return longer;
}

// Removes as much as it can: a missing path is no error, and the results of the deleting calls are
// not looked at, so one stubborn file does not stop the rest from going.
void remove_entry(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    // DeleteFileW refuses a read-only file, so the attribute is cleared before either kind of
    // removal.
    if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(path.c_str());
        return;
    }
    // Walking into a reparse point would delete what its target holds; RemoveDirectoryW below
    // takes away the link itself.
    if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) {  // a link to a directory goes alone
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = fd.cFileName;
                // "." and ".." lead back to this directory and to its parent, so following them
                // would recurse without end and outside the tree.
                if (name != L"." && name != L"..") remove_entry(path + L"\\" + name);
            } while (FindNextFileW(h, &fd));
            // An open search keeps a handle on the directory, so it is closed before
            // RemoveDirectoryW.
            FindClose(h);
        }
    }
    RemoveDirectoryW(path.c_str());
}

// Scales to ticks, then moves the origin back to 1601: t = 0 gives 116444736000000000, and t = -1
// gives 10000000 less.
FILETIME filetime_of(std::time_t t) {
    unsigned long long v = static_cast<unsigned long long>(static_cast<long long>(t) * TICKS + EPOCH_1970);
    FILETIME ft;
    // The cast keeps the low 32 bits; the shift below gives the high half.
    ft.dwLowDateTime = DWORD(v);
    ft.dwHighDateTime = DWORD(v >> 32);
    return ft;
}

// The inverse of filetime_of, with the fraction of a second dropped.
std::time_t seconds_of(const FILETIME& ft) {
    long long v = static_cast<long long>((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) |
                                         ft.dwLowDateTime) -
                  EPOCH_1970;
    long long s = v / TICKS;
    // C++ division rounds toward zero. Half a second before 1970 is v = -5000000, which gives s =
    // 0 with remainder -5000000, and the step down makes it -1.
    if (v % TICKS < 0) --s;  // times before 1970 round down too
    return static_cast<std::time_t>(s);
}

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory, so times and volume
// serials can be had for directories as well as files. The result is an open handle or an
// exception, so callers do not check it.
Handle open_attributes(const std::string& path, DWORD access) {
    Handle h(CreateFileW(wide(path).c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.ok()) fail("CreateFileW", path);
    return h;
}

// Command-line quoting that CommandLineToArgvW and the C runtime both undo:
// quotes around an argument that needs them, a backslash before each quote
// and doubled backslashes before a quote or the closing quote.
std::wstring quoted(const std::wstring& arg) {
    // An empty argument must not take this way out: without quotes it would vanish from the
    // command line and shift those after it. Backslashes alone need no quoting, so C:\a\b passes
    // unchanged.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring q = L"\"";
    // The loop has no condition of its own, because the end may turn up just after a run of
    // backslashes, and that run must still be written out before the closing quote.
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
        if (i == arg.size()) {
            q.append(backslashes * 2, L'\\');
            break;
        }
        // Before a quote, the run is doubled and one more added for the quote itself: the single
        // backslash in a\"b becomes three. Before other characters backslashes are literal and
        // stay as they are.
        if (arg[i] == L'"')
            q.append(backslashes * 2 + 1, L'\\');
        else
            q.append(backslashes, L'\\');
        q.push_back(arg[i]);
    }
    q.push_back(L'"');
    return q;
}

// Names compare as Windows compares environment names: without case.
struct NameLess {
    // The last TRUE ignores case, so Path and PATH are one key in a map ordered by this. Ordinal
    // comparison does not depend on the user's locale.
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_LESS_THAN;
    }
};

// Builds the form CreateProcessW takes: name=value strings in sorted order, each ended by a null,
// with one more null to end the block.
std::wstring environment_block(const std::map<std::string, std::string>& env) {
    std::map<std::wstring, std::wstring, NameLess> sorted;
    // emplace keeps the first of two names that differ in case alone. The source map goes in byte
    // order, so of PATH and Path the value of PATH stays.
    for (auto& [k, v] : env) sorted.emplace(wide(k), wide(v));
    std::wstring block;
    for (auto& [k, v] : sorted) {
        block += k + L"=" + v;
        block.push_back(L'\0');
    }
    // An empty environment must still end in two nulls: one standing for an empty string, one
    // ending the block.
    if (block.empty()) block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// CreateProcessW, tried again a few times when it fails with
// ERROR_INTERNAL_ERROR: wine's process machinery does that now and then
// under the load of many tests at once. Any other failure returns at once.
BOOL create_process(LPCWSTR app, LPWSTR cmd, BOOL inherit, DWORD flags, LPVOID env, LPCWSTR dir,
                    STARTUPINFOW* si, PROCESS_INFORMATION* pi) {
    // The pauses are 50, 100, 150 and 200 ms, half a second in all, and the fifth failure returns
    // without one. On FALSE the last error is still CreateProcessW's, for the caller to read.
    for (int attempt = 1;; ++attempt) {
        // cmd must be writable memory, as CreateProcessW may change the command line in place;
        // callers pass the buffer of a string of their own.
        if (CreateProcessW(app, cmd, nullptr, nullptr, inherit, flags, env, dir, si, pi)) return TRUE;
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 5) return FALSE;
        Sleep(DWORD(50 * attempt));
    }
}

// What CreateProcessW takes for program with args in cwd with env: the
// program's path, its command line, its environment block and directory.
void launch_strings(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const std::map<std::string, std::string>& env, std::wstring* app, std::wstring* cmd,
                    std::wstring* block, std::wstring* dir) {
    *app = wide(program);
    std::replace(app->begin(), app->end(), L'/', L'\\');
    *cmd = L"\"" + *app + L"\"";
    // The arguments go through quoted(), while the program gets plain quotes: a Windows path holds
    // no quote character, and the first word of a command line is parsed without backslash
    // escapes.
    for (auto& a : args) *cmd += L" " + quoted(wide(a));
    *block = environment_block(env);
    *dir = wide(cwd);
}

// Runs until ReadFile fails, which for a pipe happens when the last write end is closed. A copy of
// that end left open in this process would keep it waiting for good.
void read_all(HANDLE pipe, std::string* out) {
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) out->append(buf, n);
}

// Stops quietly when a write fails: a child may leave without reading its input, and that is not
// an error of the run. Each write is at most 1 MiB, and done moves on by what was really taken.
void write_all(HANDLE pipe, const std::string& bytes) {
    size_t done = 0;
    DWORD n = 0;
    while (done < bytes.size() &&
           WriteFile(pipe, bytes.data() + done, DWORD(std::min<size_t>(bytes.size() - done, 1 << 20)), &n,
                     nullptr))
        done += n;
}

// A pipe whose end at index child is inherited by the next process made.
void make_pipe(Handle ends[2], int child) {
    HANDLE r, w;
    // Both ends start out inheritable, and the parent's own is taken back below. A child holding a
    // copy of the parent's write end would not see the end of its own input. child is 0 where the
    // child reads and 1 where it writes.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&r, &w, &sa, 0)) fail("CreatePipe", "");
    ends[0].h = r;
    ends[1].h = w;
    SetHandleInformation(ends[1 - child].h, HANDLE_FLAG_INHERIT, 0);
}

// Processes are made one at a time: the ends a child is to inherit are
// inheritable only meanwhile.
std::mutex making;

// 137 is 128 plus 9, the number of SIGKILL.
constexpr DWORD KILLED = 137;               // the exit code a kill gives: as Linux reports SIGKILL
constexpr DWORD CTRL_C_EXIT = 0xC000013Au;  // STATUS_CONTROL_C_EXIT

// In a child of start_child: the name of its body, and the report pipe's write end.
const wchar_t CHILD_ROLE[] = L"QUILVEX_TEST_CHILD";
// The value is the handle as a decimal number. It means the same in the child because an inherited
// handle keeps its value.
const wchar_t CHILD_REPORT[] = L"QUILVEX_TEST_REPORT";
// The temporary directories the current test has made, "|" between them,
// for googletest's death tests, which run the test program again for it.
const wchar_t TEMP_DIRS[] = L"QUILVEX_TEST_TEMP_DIRS";

// A missing variable and an empty one both give an empty string here; get_env is the one that
// tells them apart.
std::wstring env_value(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring v(n, L'\0');
    v.resize(GetEnvironmentVariableW(name, v.data(), n));
    return v;
}

// This process is a death test's child: the test program run again for one
// test, which the parent had begun.
bool in_test_child() {
    // googletest adds this flag to the command line of such a child. The answer cannot change
    // while the process runs, so it is worked out once.
    static const bool child =
        std::wstring(GetCommandLineW()).find(L"--gtest_internal_run_death_test") != std::wstring::npos;
    return child;
}

// The security attributes make the handle inheritable, so it can serve as a child's standard
// handle. make_process and interrupt close their copy once the child has its own.
HANDLE open_nul() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, SHARE_ALL, &sa, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("CreateFileW", "NUL");
    return h;
}

// 32768 wide characters hold the longest path Windows allows with its null, so no second, larger
// try is needed.
std::wstring own_path() {
    std::wstring p(32768, L'\0');
    p.resize(GetModuleFileNameW(nullptr, p.data(), DWORD(p.size())));
    return p;
}

// The block of this process's environment with the given names set.
std::wstring environment_with(const std::map<std::wstring, std::wstring>& set) {
    // The map ignores case, so a name being set replaces the inherited one however that is
    // spelled, where a plain map would put both into the block.
    std::map<std::wstring, std::wstring, NameLess> all;
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a row of null-ended strings closed by an empty one; each step jumps over a
    // string and its null.
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::wstring e = p;
        // Searching from index 1 finds the "=" at index 3 of that example, which splits it into
        // the name =C: and the value C:\dir.
        size_t eq = e.find(L'=', 1);  // "=C:=C:\dir" entries have their name after a "="
        if (eq != std::wstring::npos) all[e.substr(0, eq)] = e.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
    for (auto& [k, v] : set) all[k] = v;
    std::wstring out;
    for (auto& [k, v] : all) {
        out += k + L"=" + v;
        out.push_back(L'\0');
    }
    out.push_back(L'\0');
    return out;
}

// Returning TRUE ends the handling of the event, so the default handler, which would end the
// process, is not reached. Other console events return FALSE and go on to it.
BOOL WINAPI swallow_ctrl_c(DWORD event) { return event == CTRL_C_EVENT; }

}  // namespace

bool on_windows() { return true; }

// Declared ahead of its definition because make_temp_dir records here the directories that
// remove_tree must leave alone.
std::vector<std::string>& handed_dirs();

std::string temp_base() {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    // A result above the buffer's room is the size needed, not a length, so it counts as a failure
    // too.
    if (n == 0 || n > MAX_PATH) fail("GetTempPathW", "");
    // GetTempPathW ends its path with a backslash, which the loop cuts so that callers can add
    // their own. The limit of 3 keeps the one in a drive root such as C:\, as C: alone means the
    // current directory on that drive.
    std::wstring dir = canonical(std::wstring(buf, n));
    while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    return narrow(dir);
}

// In an ordinary process this makes a new directory and adds it to the TEMP_DIRS variable. In a
// death test's child it hands back the parent's directories one by one, so that both work in the
// same places.
std::string make_temp_dir(const std::string& stem) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned long long counter = 0;
    if (in_test_child()) {  // the parent's, in the order it made them
        // Counts the entries already given out. With the list A|B|C and handed = 1, the loop moves
        // at from 0 to 2, and the cut up to the next bar gives B. Once the list is used up, the
        // child goes on to make directories of its own.
        static size_t handed = 0;
        std::wstring list = env_value(TEMP_DIRS);
        size_t at = 0;
        for (size_t i = 0; at < list.size() && i < handed; ++i) {
            size_t bar = list.find(L'|', at);
            at = bar == std::wstring::npos ? list.size() : bar + 1;
        }
        if (at < list.size()) {
            size_t bar = list.find(L'|', at);
            ++handed;
            std::string dir =
                narrow(list.substr(at, bar == std::wstring::npos ? std::wstring::npos : bar - at));
            // Noted so that remove_tree in this child leaves the directory to the parent.
            handed_dirs().push_back(dir);
            return dir;
        }
    }
    const std::string base = temp_base();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        // Clock and process id make clashes between test programs running at once unlikely, and
        // the counter times a large odd number sets calls within one process apart even when the
        // clock has not moved.
        unsigned long long x = (static_cast<unsigned long long>(now.QuadPart) ^ GetCurrentProcessId() << 20) +
                               ++counter * 0x9E3779B97F4A7C15ULL;
        std::string name = stem;
        // Six digits in base 62, the lowest first: x = 125 would give b (125 % 62 = 1), then c
        // (125 / 62 = 2), then four times a.
        for (int i = 0; i < 6; ++i, x /= 62) name += letters[x % 62];
        std::wstring path = wide(base + "\\" + name);
        // Creating is also the test for a free name: CreateDirectoryW fails when something is
        // there, so success means no other process has the directory. A taken name leads to
        // another attempt, and a different error is thrown.
        if (CreateDirectoryW(path.c_str(), nullptr)) {
            // Done after the directory is made, since long names can be looked up just for paths
            // that exist.
            std::wstring made = canonical(path);
            if (!in_test_child()) {
                std::wstring list = env_value(TEMP_DIRS);
                // Children inherit the environment, which is how the list reaches a death test's
                // child. A Windows file name cannot hold "|", so the separator is not mistaken for
                // part of a path.
                SetEnvironmentVariableW(TEMP_DIRS, (list.empty() ? made : list + L"|" + made).c_str());
            }
            return narrow(made);
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) fail("CreateDirectoryW", narrow(path));
    }
    throw std::runtime_error("no free temporary name in " + base);
}

// The directories a test's child was handed are the parent's to remove.
std::vector<std::string>& handed_dirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

void remove_tree(const std::string& path) noexcept {
    // wide throws for bytes that are not UTF-8; let out of a noexcept function, that would end the
    // program.
    try {
        // Paths are compared as plain strings, so a handed directory is recognised when it is
        // given in the very form make_temp_dir returned.
        for (const std::string& d : handed_dirs())
            if (d == path) return;
        remove_entry(wide(path));
    } catch (...) {
    }
}

void make_dirs(const std::string& path) {
    // Makes missing parents too and accepts a directory that is already there; other failures come
    // as std::filesystem::filesystem_error.
    std::filesystem::create_directories(std::filesystem::path(wide(path)));
}

// Replaces an existing file's contents. With empty bytes the loop does not run and the file is
// left with length 0.
void write_file(const std::string& path, const std::string& bytes) {
    Handle h(CreateFileW(wide(path).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) fail("CreateFileW", path);
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        // WriteFile takes a 32-bit count, so larger contents go in pieces of at most 1 GiB.
        if (!WriteFile(h.h, bytes.data() + done, DWORD(std::min<size_t>(bytes.size() - done, 1 << 30)), &n,
                       nullptr))
            fail("WriteFile", path);
        done += n;
    }
    // Closed by hand because the destructor would hide a failure. The member is emptied first so
    // that the destructor does not close the same handle again.
    HANDLE raw = h.h;
    h.h = INVALID_HANDLE_VALUE;
    if (!CloseHandle(raw)) fail("CloseHandle", path);
}

std::string read_file(const std::string& path) {
    Handle h(CreateFileW(wide(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) fail("CreateFileW", path);
    std::string bytes;
    char buf[65536];
    DWORD n = 0;
    for (;;) {
        if (!ReadFile(h.h, buf, sizeof buf, &n, nullptr)) fail("ReadFile", path);
        // At the end of a file ReadFile succeeds with 0 bytes, so here a failed read is a real
        // error, unlike at the end of a pipe in read_all.
        if (n == 0) break;
        bytes.append(buf, n);
    }
    return bytes;
}

std::string join(const std::string& dir, const std::string& rel) {
    std::string s = dir + "\\" + rel;
    // Slashes in both parts are turned: C:\t with a/b gives C:\t\a\b.
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

std::filesystem::path fs_path(const std::string& path) { return std::filesystem::path(wide(path)); }
std::string from_fs(const std::filesystem::path& path) { return narrow(path.wstring()); }

Kind kind_of(const std::string& path) {
    DWORD a = GetFileAttributesW(wide(path).c_str());
    // A failure of whatever kind reads as "nothing there", not just a missing file.
    if (a == INVALID_FILE_ATTRIBUTES) return Kind::None;
    // Must come before the directory test, since a link to a directory carries both attributes.
    // GetFileAttributesW describes the link itself and does not follow it.
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::Link;
    if (a & FILE_ATTRIBUTE_DIRECTORY) return Kind::Directory;
    if (a & FILE_ATTRIBUTE_DEVICE) return Kind::Other;
    return Kind::File;
}

std::string link_target(const std::string& path) {
    // read_symlink throws for a path that is not a symbolic link.
    return narrow(std::filesystem::read_symlink(std::filesystem::path(wide(path))).wstring());
}

std::vector<std::string> list_dir(const std::string& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((wide(dir) + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) fail("FindFirstFileW", dir);
    std::vector<std::string> names;
    do {
        std::wstring name = fd.cFileName;
        if (name != L"." && name != L"..") names.push_back(narrow(name));
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    // The order in which a search returns names depends on the file system. Sorting the UTF-8
    // bytes makes it fixed, with B before a.
    std::sort(names.begin(), names.end());
    return names;
}

void hard_link(const std::string& existing, const std::string& link) {
    // CreateHardLinkW takes the new name first, the reverse of this function's own parameters.
    if (!CreateHardLinkW(wide(link).c_str(), wide(existing).c_str(), nullptr)) fail("CreateHardLinkW", link);
}

bool rename_path(const std::string& from, const std::string& to, std::string* why) {
    // Replaces an existing file. As copying is not allowed by the flags, a move to another volume
    // fails and is reported through why.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    *why = "MoveFileExW: error " + std::to_string(GetLastError());
    return false;
}

bool make_symlink(const std::string& target, const std::string& link, std::string* why) {
    std::wstring t = wide(target);
    std::replace(t.begin(), t.end(), L'/', L'\\');
    // Windows makes a symbolic link as either a file link or a directory link, so the target's
    // kind is looked up first; a target that is not found gets a file link.
    DWORD a = GetFileAttributesW(t.c_str());
    // Lets a user without the symbolic link privilege make one when developer mode is on.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    // Wine's CreateSymbolicLinkW reports success and makes nothing: the link
    // must be there afterwards.
    if (CreateSymbolicLinkW(wide(link).c_str(), t.c_str(), flags)) {
        if (kind_of(link) == Kind::Link) return true;
        *why = "CreateSymbolicLinkW made no link (wine has no symbolic links of its own)";
        return false;
    }
    *why = "CreateSymbolicLinkW: error " + std::to_string(GetLastError()) +
           " (symbolic links need a privilege, or developer mode, on Windows)";
    return false;
}

void set_length(const std::string& path, uint64_t length) {
    Handle h(CreateFileW(wide(path).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h.ok()) fail("CreateFileW", path);
    // Sets the length in one call, without moving a file pointer, whether that cuts the file or
    // extends it. The file must already exist.
    FILE_END_OF_FILE_INFO eof;
    eof.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFileInformationByHandle(h.h, FileEndOfFileInfo, &eof, sizeof eof))
        fail("SetFileInformationByHandle", path);
}

// Access for the process's own user, and for nobody else but the system
// itself (wine lists LocalSystem in every file's access list).
bool owner_only(intptr_t native) {
    // dacl will point into the memory of sd, so sd alone is freed, and after the last use of the
    // list.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(reinterpret_cast<HANDLE>(native), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    HANDLE token = nullptr;
    // GetTokenInformation writes a TOKEN_USER followed by the SID it points to. A SID is at most
    // 68 bytes, so 256 has room for both.
    char user[256];
    DWORD n = 0;
    bool known = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
                 GetTokenInformation(token, TokenUser, user, sizeof user, &n);
    if (token) CloseHandle(token);
    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD system_size = sizeof system;
    known = known && CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size);
    // A file without an access list is open to everyone, and an empty list lets nobody in; neither
    // is access for the owner alone, so both give false.
    bool ok = known && dacl && dacl->AceCount > 0;
    bool users = false;
    for (DWORD i = 0; ok && dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        // Just plain "allow" entries are understood, so a deny entry or another type makes the
        // answer false.
        if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            ok = false;
            break;
        }
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        bool mine = EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
        // Two conditions are tracked apart: ok says that no stranger has been met, users that the
        // own user was met at least once. A list naming LocalSystem alone keeps ok true but still
        // gives false in the end.
        users = users || mine;
        ok = mine || EqualSid(sid, system);
    }
    LocalFree(sd);
    return ok && users;
}

uint64_t link_count(intptr_t native) {
    BY_HANDLE_FILE_INFORMATION bi;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(native), &bi))
        fail("GetFileInformationByHandle", "");
    return bi.nNumberOfLinks;
}

std::string open_file_path(intptr_t native) {
    std::wstring p(32768, L'\0');
    DWORD n = GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(native), p.data(), DWORD(p.size()), 0);
    // On success the length comes without the null, so it is below the buffer's size; a value that
    // is not means the buffer was too small.
    if (n == 0 || n >= p.size()) fail("GetFinalPathNameByHandleW", "");
    p.resize(n);
    if (p.rfind(L"\\\\?\\", 0) == 0) p = p.substr(4);
    return narrow(p);
}

void set_mtime(const std::string& path, std::time_t t) {
    Handle h = open_attributes(path, FILE_WRITE_ATTRIBUTES);
    FILETIME ft = filetime_of(t);
    // The two nulls leave the creation and access times as they are.
    if (!SetFileTime(h.h, nullptr, nullptr, &ft)) fail("SetFileTime", path);
}

std::time_t mtime(const std::string& path) {
    Handle h = open_attributes(path, FILE_READ_ATTRIBUTES);
    FILETIME ft;
    if (!GetFileTime(h.h, nullptr, nullptr, &ft)) fail("GetFileTime", path);
    return seconds_of(ft);
}

std::tm local_time(std::time_t t) {
    FILETIME ft = filetime_of(t);
    // The null zone below means the machine's current one, with its daylight saving rule for the
    // date in question.
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        fail("SystemTimeToTzSpecificLocalTime", std::to_string(t));
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, where SYSTEMTIME has the full year and
    // months from 1: 2024 and 3 become 124 and 2.
    tm.tm_year = local.wYear - 1900;
    tm.tm_mon = local.wMonth - 1;
    tm.tm_mday = local.wDay;
    tm.tm_hour = local.wHour;
    tm.tm_min = local.wMinute;
    tm.tm_sec = local.wSecond;
    tm.tm_wday = local.wDayOfWeek;
    // SYSTEMTIME does not say whether daylight saving applied, so the field is left as "unknown".
    tm.tm_isdst = -1;
    return tm;
}

std::time_t from_local(const std::tm& t) {
    // The fields normalised as if they were UTC, then read in the zone.
    std::tm copy = t;
    // The caller's flag has no say: the zone's own rule for the date decides further down.
    copy.tm_isdst = 0;
    // Going to seconds and back carries fields that are out of range: month 0 with day 32 comes
    // back as month 1, day 1, the first of February. SYSTEMTIME would reject the raw fields.
    __time64_t flat = _mkgmtime64(&copy);
    std::tm norm{};
    if (flat == -1 || _gmtime64_s(&norm, &flat) != 0) throw std::runtime_error("no such time");
    SYSTEMTIME local{}, utc;
    local.wYear = WORD(norm.tm_year + 1900);
    local.wMonth = WORD(norm.tm_mon + 1);
    local.wDay = WORD(norm.tm_mday);
    local.wHour = WORD(norm.tm_hour);
    local.wMinute = WORD(norm.tm_min);
    local.wSecond = WORD(norm.tm_sec);
    FILETIME ft;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &ft))
        fail("TzSpecificLocalTimeToSystemTime", std::to_string(flat));
    return seconds_of(ft);
}

bool get_env(const std::string& name, std::string* value) {
    std::wstring n = wide(name);
    // The size asked for counts the null, so an empty variable gives 1 and a missing one 0. That
    // difference is the function's result.
    DWORD size = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
    if (size == 0) return false;  // an empty variable still needs room for its null
    std::wstring v(size, L'\0');
    DWORD len = GetEnvironmentVariableW(n.c_str(), v.data(), size);
    v.resize(len);
    *value = narrow(v);
    return true;
}

// Two copies are kept alike: getenv reads the C runtime's, while GetEnvironmentVariableW and newly
// made processes use the process's block.
void set_env(const std::string& name, const std::string& value) {
    std::wstring n = wide(name), v = wide(value);
    // The C runtime's copy first: setting it empty removes the variable from
    // the block as well, which the second call then puts back, empty.
    _wputenv_s(n.c_str(), v.c_str());
    if (!SetEnvironmentVariableW(n.c_str(), v.c_str())) fail("SetEnvironmentVariableW", name);
}

void unset_env(const std::string& name) {
    std::wstring n = wide(name);
    _wputenv_s(n.c_str(), L"");
    // The runtime call before has as a rule already removed the name from the block, so "not
    // found" is the expected outcome and not an error.
    if (!SetEnvironmentVariableW(n.c_str(), nullptr) && GetLastError() != ERROR_ENVVAR_NOT_FOUND)
        fail("SetEnvironmentVariableW", name);
}

std::string current_dir() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring dir(n, L'\0');
    n = GetCurrentDirectoryW(n, dir.data());
    if (n == 0) fail("GetCurrentDirectoryW", "");
    dir.resize(n);
    return narrow(dir);
}

void change_dir(const std::string& dir) {
    // The current directory belongs to the whole process, so relative paths in its other threads
    // change their meaning too.
    if (!SetCurrentDirectoryW(wide(dir).c_str())) fail("SetCurrentDirectoryW", dir);
}

// Starts the program, feeds its input and collects both outputs at the same time, then waits for
// it. A program that cannot be started because of its path or directory gives a status, as a shell
// would; other failures throw.
RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::map<std::string, std::string>& env, const std::string& input) {
    std::wstring app, cmd, block, dir;
    launch_strings(program, args, cwd, env, &app, &cmd, &block, &dir);

    Handle in[2], out[2], err[2];
    PROCESS_INFORMATION pi{};
    BOOL made = FALSE;
    DWORD made_error = 0;
    {
        // The child's ends are inheritable only while no other process is
        // being made from this one.
        std::lock_guard<std::mutex> lock(making);
        // Without input the child reads from NUL and meets the end at once, so neither a pipe nor
        // a feeding thread is needed.
        if (input.empty()) {
            SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
            in[0].h = CreateFileW(L"NUL", GENERIC_READ, SHARE_ALL, &sa, OPEN_EXISTING, 0, nullptr);
            if (!in[0].ok()) fail("CreateFileW", "NUL");
        } else {
            make_pipe(in, 0);
        }
        make_pipe(out, 1);
        make_pipe(err, 1);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in[0].h;
        si.hStdOutput = out[1].h;
        si.hStdError = err[1].h;
        made = create_process(app.c_str(), cmd.data(), TRUE, CREATE_UNICODE_ENVIRONMENT,
                              block.data(), dir.c_str(), &si, &pi);
        // Read before the resets below, whose CloseHandle calls could change it.
        made_error = GetLastError();
        // The child has its own copies by now. If this process kept these ends open, the reads
        // further down would not end when the child does.
        in[0].reset();
        out[1].reset();
        err[1].reset();
    }
    RunResult r;
    if (!made) {
        // 126 for a directory that cannot be entered, and 127 below for a program that cannot be
        // found or is no executable. The directory comes first, so that a missing one is not taken
        // for a missing program.
        if (made_error == ERROR_DIRECTORY || GetFileAttributesW(dir.c_str()) == INVALID_FILE_ATTRIBUTES) {
            r.status = 126;
            return r;
        }
        if (made_error == ERROR_FILE_NOT_FOUND || made_error == ERROR_PATH_NOT_FOUND ||
            made_error == ERROR_BAD_EXE_FORMAT) {
            r.status = 127;
            return r;
        }
        SetLastError(made_error);
        fail("CreateProcessW", program);
    }
    Handle process(pi.hProcess), thread(pi.hThread);
    // The input goes from a thread of its own: a child that fills its output pipe before it has
    // read all its input would otherwise block while this side is still writing, and both would
    // wait for each other.
    std::thread feeder;
    if (!input.empty())
        feeder = std::thread([&] {
            write_all(in[1].h, input);
            // Closing the write end is what tells the child that its input is over.
            in[1].reset();
        });
    // Both outputs are read at once for the same reason: a child blocked on a full error pipe
    // would not get to close its output. The thread writes r.err and this one r.out, and the join
    // comes before r is returned.
    std::thread err_reader([&] { read_all(err[0].h, &r.err); });
    read_all(out[0].h, &r.out);
    err_reader.join();
    if (feeder.joinable()) feeder.join();
    // Comes after the reading, as a child stuck on a full pipe would not end.
    WaitForSingleObject(process.h, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.h, &code)) fail("GetExitCodeProcess", program);
    // Codes with the top bit set turn negative: 0xC000013A becomes -1073741510, the same number
    // interrupted_status gives.
    r.status = static_cast<int>(code);
    return r;
}

// Windows has no user the tests could become: the program runs as this one,
// whom deny_reading's access list stops.
RunResult run_unprivileged(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, const std::map<std::string, std::string>& env) {
    return run(program, args, cwd, env);
}

// A protected access list without entries: nobody may open the file's data.
bool deny_reading(const std::string& file, const std::string&, std::string* why) {
    // The header alone is a complete list with no entries, so the size of the structure is enough.
    ACL empty;
    if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) fail("InitializeAcl", file);
    std::wstring w = wide(file);
    // The protected flag keeps the directory's inheritable entries from being merged in, which
    // would give access back. The call returns its error directly and not through GetLastError,
    // hence r.
    DWORD r = SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &empty, nullptr);
    if (r != ERROR_SUCCESS) {
        *why = "SetNamedSecurityInfoW: error " + std::to_string(r);
        return false;
    }
    // The list is put to the test by opening the file; an open that succeeds means that reading
    // was not denied.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;
    CloseHandle(h);
    *why = "the file can still be read (wine, running as the Unix root, lets any file be opened)";
    return false;
}

std::map<std::string, std::string> base_environment() {
    wchar_t buf[MAX_PATH];
    // A result of MAX_PATH or more is the size needed, so it is a failure. With C:\Windows as
    // root, PATH becomes C:\Windows\system32;C:\Windows.
    UINT n = GetWindowsDirectoryW(buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) fail("GetWindowsDirectoryW", "");
    std::string root = narrow(std::wstring(buf, n));
    return {{"PATH", root + "\\system32;" + root}, {"SystemRoot", root}};
}

// The narrow arguments of main are left unused, as they come in the ANSI code page. The wide
// command line is split again instead, which undoes what quoted() does.
std::vector<std::string> program_arguments(int, char**) {
    int n = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!argv) fail("CommandLineToArgvW", "");
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) args.push_back(narrow(argv[i]));
    // The pointers and the strings lie in one block, so one call frees both.
    LocalFree(argv);
    return args;
}

// In text mode the C runtime turns \n into \r\n on output, drops the \r on input and takes Ctrl-Z
// as the end of the input; tests that compare bytes need none of that.
void binary_stdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::string dos_path(const std::string& host) {
    std::string s = host;
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// Returns false for malformed UTF-8 and for text that code page 932 cannot hold, and leaves *cp932
// untouched then.
bool utf8_to_cp932(const std::string& utf8, std::string* cp932) {
    if (utf8.empty()) {
        cp932->clear();
        return true;
    }
    int wn = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (wn <= 0) return false;
    std::wstring w(size_t(wn), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), w.data(), wn);
    BOOL defaulted = FALSE;
    // WC_NO_BEST_FIT_CHARS refuses look-alikes, so a character without an exact counterpart sets
    // defaulted. The counting pass already shows this, and nothing needs converting.
    int n = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, w.data(), wn, nullptr, 0, nullptr, &defaulted);
    if (n <= 0 || defaulted) return false;
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, w.data(), wn, s.data(), n, nullptr, &defaulted);
    *cp932 = s;
    return true;
}

// _dup2 on descriptors 1 and 2 also sets the process's standard handle,
// which the platform writes through.
Capture::Capture(int stream) : stream_(stream) {
    // Text still in the buffers belongs to the real stream, so it is written out before the stream
    // is turned to the file.
    std::fflush(nullptr);
    static unsigned counter = 0;
    // The process id keeps test programs running at once apart, the counter the captures within
    // one of them.
    file_ = temp_base() + "\\quilvex-capture-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    HANDLE h = CreateFileW(wide(file_).c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("CreateFileW", file_);
    // From here on the descriptor owns the handle, and _close closes both. The handle is closed
    // directly just when no descriptor was made for it.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_RDWR);
    if (fd < 0) {
        CloseHandle(h);
        fail("_open_osfhandle", file_);
    }
    // The copy must be made before _dup2 replaces the stream's target; it is what take() restores
    // from.
    saved_ = _dup(stream);
    if (saved_ < 0 || _dup2(fd, stream) != 0) fail("_dup2", file_);
    // The stream has its own duplicate, so the file stays open for writing.
    _close(fd);
}

Capture::~Capture() {
    // saved_ is 0 or more while the stream is redirected. take() sets it to -1, so the stream is
    // restored once, whether by a caller or here.
    if (saved_ >= 0) take();
}

std::string Capture::take() {
    if (saved_ < 0) return {};
    // Flushed while the stream still leads to the file; later, the last of the captured text would
    // reach the real stream instead.
    std::fflush(nullptr);
    // Also closes the stream's descriptor for the file, so the contents are complete when
    // read_file opens it.
    _dup2(saved_, stream_);
    _close(saved_);
    saved_ = -1;
    std::string bytes = read_file(file_);
    DeleteFileW(wide(file_).c_str());
    return bytes;
}

// The first figure is what this user may still take, which quotas can make smaller than the
// volume's free space.
uint64_t free_bytes(const std::string& dir) {
    ULARGE_INTEGER avail;
    if (!GetDiskFreeSpaceExW(wide(dir).c_str(), &avail, nullptr, nullptr)) fail("GetDiskFreeSpaceExW", dir);
    return avail.QuadPart;
}

// One volume: the same serial number.
bool same_file_system(const std::string& a, const std::string& b) {
    auto serial = [](const std::string& p) {
        Handle h = open_attributes(p, FILE_READ_ATTRIBUTES);
        BY_HANDLE_FILE_INFORMATION bi;
        if (!GetFileInformationByHandle(h.h, &bi)) fail("GetFileInformationByHandle", p);
        return bi.dwVolumeSerialNumber;
    };
    return serial(a) == serial(b);
}

// Wine's drive Z is the Unix root, where /dev/shm is a file system of its
// own (a mount point, which wine marks as a reparse point).
std::string other_file_system() {
    const std::string shm = "Z:\\dev\\shm";
    DWORD a = GetFileAttributesW(wide(shm).c_str());
    bool dir = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
    // The order matters: same_file_system throws for a path that is not there, so it is asked just
    // when the directory exists. An empty string tells the caller that there is no second file
    // system.
    return dir && !same_file_system(shm, temp_base()) ? shm : std::string();
}

// Unlike the pipes of run, neither end is inheritable. ends[0] reads, ends[1] writes, and both are
// the caller's, to be closed with close_native.
void make_pipe(intptr_t ends[2]) {
    HANDLE r, w;
    if (!CreatePipe(&r, &w, nullptr, 0)) fail("CreatePipe", "");
    ends[0] = reinterpret_cast<intptr_t>(r);
    ends[1] = reinterpret_cast<intptr_t>(w);
}

void close_native(intptr_t end) { CloseHandle(reinterpret_cast<HANDLE>(end)); }

intptr_t make_fifo_handle(const std::string&) { return -1; }

bool write_native(intptr_t end, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        // A write that takes 0 bytes counts as a failure, since the loop would otherwise not come
        // to an end.
        if (!WriteFile(reinterpret_cast<HANDLE>(end), bytes.data() + done, DWORD(bytes.size() - done), &n,
                       nullptr) ||
            n == 0)
            return false;
        done += n;
    }
    return true;
}

// One read of at most most bytes, which waits while a pipe is empty. A closed pipe and the end of
// a file both give an empty string.
std::string read_native(intptr_t end, size_t most) {
    std::string buf(most, '\0');
    DWORD n = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(end), buf.data(), DWORD(most), &n, nullptr)) n = 0;
    buf.resize(n);
    return buf;
}

bool can_send(Interruption how, std::string* why) {
    if (how == Interruption::CtrlC) return true;
    *why = how == Interruption::Terminate
               ? "a shutdown cannot be sent to one program"
               : "no call closes a program's console with a CTRL_CLOSE_EVENT (wine makes neither that "
                 "nor a Ctrl-Break for a test)";
    return false;
}

// A program that does not handle Ctrl-C is ended with this code by the default handler. The cast
// makes it the same negative number that run and Process::wait report.
int interrupted_status(Interruption) { return static_cast<int>(CTRL_C_EXIT); }
int killed_status() { return static_cast<int>(KILLED); }

std::vector<std::string> thread_ids() { return {}; }
std::string main_thread_id() { return {}; }
int interruptions_held(const std::string&) { return 0; }

void interrupt_self(Interruption how) {
    std::string why;
    if (!can_send(how, &why)) throw std::runtime_error("cannot send: " + why);
    // Group 0 means every process that shares this console, this one included.
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) fail("GenerateConsoleCtrlEvent", "");
}

struct Process::Impl {
    HANDLE process = nullptr;
    // Needed by the Ctrl-C helper, which finds the program's console through it.
    DWORD pid = 0;
    HANDLE report = nullptr;  // read end of the report pipe, or null
    // Holds everything read so far and is not cut, so a text that came in two pieces is still
    // found whole.
    std::string reported;
    // Set once status holds the exit code; from then on the process is not asked again.
    bool waited = false;
    int status = -1;

    // What the pipe holds now, without waiting.
    void drain() {
        while (report) {
            DWORD avail = 0;
            // Peeking tells how much can be read without waiting. It fails once the write end is
            // closed and the pipe is empty, and then a null report marks the end.
            if (!PeekNamedPipe(report, nullptr, 0, nullptr, &avail, nullptr)) {
                CloseHandle(report);
                report = nullptr;
                return;
            }
            if (avail == 0) return;
            std::string buf(avail, '\0');
            DWORD n = 0;
            if (!ReadFile(report, buf.data(), avail, &n, nullptr)) return;
            reported.append(buf.data(), n);
        }
    }
    bool ended() {
        // A timeout of 0 asks without waiting, and the exit code is read just after the process
        // has ended.
        if (!waited && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process, &code);
            status = static_cast<int>(code);
            waited = true;
        }
        return waited;
    }
};

// A child left running would keep this program's output pipe open (wine's
// processes hold their parent's descriptors), so it goes first.
Process::~Process() {
    if (!impl_) return;
    if (!impl_->ended()) {
        // TerminateProcess returns before the process is gone; the wait makes sure that its
        // handles are closed too.
        TerminateProcess(impl_->process, KILLED);
        WaitForSingleObject(impl_->process, INFINITE);
    }
    if (impl_->report) CloseHandle(impl_->report);
    CloseHandle(impl_->process);
    delete impl_;
}

// The Ctrl-C of the program's own console, sent by a helper: this test
// program again, which joins that console, lets its own handler swallow the
// event (it reaches every process of the console) and leaves. Not this
// process itself: under wine a process that joins a console still being
// made can be ended with it. A handler and not the "ignore Ctrl-C" flag:
// that flag would pass on to every program the helper started.
void Process::interrupt(Interruption how) {
    std::string why;
    if (!can_send(how, &why)) throw std::runtime_error("cannot send: " + why);
    if (impl_->ended()) return;  // ended by itself: nothing to interrupt
    std::wstring app = own_path();
    std::wstring cmd = L"\"" + app + L"\"";
    // The variable turns the copy into the helper during its static initialisation, before its
    // main could run tests. The command line therefore needs no argument.
    std::wstring block = environment_with({{L"QUILVEX_TEST_CTRL_C", std::to_wstring(impl_->pid)}});
    PROCESS_INFORMATION pi{};
    {
        // The NUL handle is inheritable, so the lock is held until it is closed; a process made
        // meanwhile in another thread would get it too.
        std::lock_guard<std::mutex> lock(making);
        HANDLE nul = open_nul();
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = si.hStdOutput = si.hStdError = nul;
        // DETACHED_PROCESS starts the helper without a console, as a process can be attached to
        // just one and the helper is to join the program's.
        BOOL made =
            create_process(app.c_str(), cmd.data(), TRUE,
                           DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si, &pi);
        DWORD error = GetLastError();
        CloseHandle(nul);
        if (!made) {
            SetLastError(error);
            fail("CreateProcessW", "the Ctrl-C helper");
        }
    }
    CloseHandle(pi.hThread);
    // When this returns the event has been sent, but the program may not have dealt with it yet.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    // The helper's codes are 0 for sent or program gone, 2 for no console to join and 3 for an
    // event not sent. A failure does not matter if the program has ended by itself meanwhile.
    if (code != 0 && !impl_->ended())
        throw std::runtime_error("the Ctrl-C helper failed: " + std::to_string(code));
}

namespace {

// The helper's side, before anything else of the test program runs.
[[maybe_unused]] const bool ctrl_c_helper = [] {
    std::wstring target = env_value(L"QUILVEX_TEST_CTRL_C");
    if (target.empty()) return false;
    DWORD pid = DWORD(std::stoul(target));
    // Set before joining, so that an event arriving straight after does not end the helper.
    SetConsoleCtrlHandler(swallow_ctrl_c, TRUE);
    // AttachConsole fails for a process that already has a console.
    FreeConsole();
    // A program just started has no console to join yet for a moment.
    for (int tries = 0; !AttachConsole(pid); ++tries) {
        // With 2 ms between tries, this gives up after 10 seconds at the least.
        if (tries > 5000) ExitProcess(2);
        HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid);
        // A process that cannot be opened is taken as gone. The helper then leaves with 0, as
        // there is nothing left to interrupt.
        bool gone = !p || WaitForSingleObject(p, 0) == WAIT_OBJECT_0;
        if (p) CloseHandle(p);
        if (gone) ExitProcess(0);
        Sleep(2);
    }
    // Goes to the console just joined. ExitProcess does not return, so main and the tests do not
    // run in the helper.
    ExitProcess(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? 0 : 3);
}();

}  // namespace

// Does not wait for the end; wait() then gives killed_status(), unless the program had ended
// before.
void Process::kill() { TerminateProcess(impl_->process, KILLED); }
intptr_t Process::native() const { return reinterpret_cast<intptr_t>(impl_->process); }

// NtSuspendProcess: ntdll's, as no documented call stops a whole process.
void Process::pause() {
    using Suspend = LONG(NTAPI*)(HANDLE);
    static Suspend suspend = reinterpret_cast<Suspend>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSuspendProcess")));
    // The function returns an NTSTATUS, where 0 is success. A process stopped this way can still
    // be terminated, so the destructor works on it.
    if (!suspend || suspend(impl_->process) != 0) throw std::runtime_error("NtSuspendProcess failed");
}

std::string Process::open_file(const std::string& path) {
    return impl_->ended() || kind_of(path) == Kind::None ? std::string() : path;
}

int Process::wait() {
    if (!impl_->waited) {
        WaitForSingleObject(impl_->process, INFINITE);
        impl_->ended();
    }
    // Read after the process has ended, so whatever it still wrote to the pipe is in reported.
    impl_->drain();
    return impl_->status;
}

bool Process::ended_within(double seconds) {
    // Whole milliseconds, the rest cut off: 1.5 becomes 1500. Whether time ran out is not read
    // from the wait; ended() decides.
    DWORD ms = static_cast<DWORD>(seconds * 1000);
    if (!impl_->waited) WaitForSingleObject(impl_->process, ms);
    return impl_->ended();
}

std::string Process::report() {
    impl_->drain();
    return impl_->reported;
}

bool Process::report_holds(const std::string& text, double seconds) {
    // The deadline is checked after a look at the pipe, so the text is looked for at least once
    // even with 0 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        impl_->drain();
        if (impl_->reported.find(text) != std::string::npos) return true;
        if (impl_->ended()) {
            // The process may have written its last lines between the drain above and its end, so
            // the pipe is emptied once more before the answer is no.
            impl_->drain();
            return impl_->reported.find(text) != std::string::npos;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Sleep(2);
    }
}

// No call tells that a thread waits in the kernel; the platform's wake-up is
// retried until the program takes it, so a moment's wait does.
void Process::wait_blocked() { Sleep(100); }

namespace {

// A new process with a console of its own; report_write (when given) is the
// one handle it inherits besides its standard ones, report_read the
// parent's end, which the Process then owns.
// A windowless console (CREATE_NO_WINDOW) is a console all the same, with
// its buffer and its input; wine without a display can make no other.
Process make_process(const std::wstring& app, std::wstring cmd, const std::wstring* dir, std::wstring* block,
                     HANDLE out, HANDLE report_write, HANDLE report_read, bool own_console = true,
                     bool windowless = false) {
    PROCESS_INFORMATION pi{};
    BOOL made = FALSE;
    DWORD made_error = 0;
    {
        // Held from the opening of NUL until the handles made inheritable for this child are
        // closed or taken back.
        std::lock_guard<std::mutex> lock(making);
        HANDLE nul = open_nul();
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = nul;
        // Both outputs go through one handle, so they land in the file in the order they were
        // written.
        si.hStdOutput = out ? out : nul;
        si.hStdError = out ? out : nul;
        // If another process inherited this write end, the pipe would stay open after the child's
        // end and the parent would not see it break.
        if (report_write) SetHandleInformation(report_write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        // Without own_console the child shares this program's console. A null block hands on this
        // process's environment, a null dir its current directory.
        made = create_process(app.c_str(), cmd.data(), TRUE,
                              (own_console ? windowless ? CREATE_NO_WINDOW : CREATE_NEW_CONSOLE : 0) |
                                  CREATE_UNICODE_ENVIRONMENT,
                              block ? block->data() : nullptr, dir ? dir->c_str() : nullptr, &si, &pi);
        made_error = GetLastError();
        CloseHandle(nul);
        if (report_write) SetHandleInformation(report_write, HANDLE_FLAG_INHERIT, 0);
    }
    if (!made) {
        // No Process will exist to own the read end, so it is closed here; the write end stays
        // with the caller, who closes it either way.
        if (report_read) CloseHandle(report_read);
        SetLastError(made_error);
        fail("CreateProcessW", narrow(app));
    }
    CloseHandle(pi.hThread);
    // Belongs to the returned Process, whose destructor deletes it.
    auto* impl = new Process::Impl;
    impl->process = pi.hProcess;
    impl->pid = pi.dwProcessId;
    impl->report = report_read;
    return Process(impl);
}

}  // namespace

Process start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::map<std::string, std::string>& env, const std::string& out_file,
              bool interruptible) {
    std::wstring app, cmd, block, dir;
    launch_strings(program, args, cwd, env, &app, &cmd, &block, &dir);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // Inheritable, so the child gets its own copy; this one is closed when the function returns,
    // and the file stays open in the child.
    Handle out(CreateFileW(wide(out_file).c_str(), GENERIC_WRITE, SHARE_ALL, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.ok()) fail("CreateFileW", out_file);
    // An interruptible program gets a console of its own, because a Ctrl-C reaches the whole
    // console and would hit this test program in a shared one.
    return make_process(app, cmd, &dir, &block, out.h, nullptr, nullptr, interruptible);
}

namespace {

std::map<std::string, ChildBody>& child_bodies() {
    // Made at the first call, so a registration that runs during static initialisation finds the
    // map ready whatever the order of the source files.
    static std::map<std::string, ChildBody> bodies;
    return bodies;
}

const wchar_t CHILD_PARAMS[] = L"QUILVEX_TEST_CHILD_PARAMS";
constexpr wchar_t PARAM_SEPARATOR = L'\x1F';

}  // namespace

// Returns a value so that a call can initialise a variable. A second body under the same name
// replaces the first.
bool register_child(const char* name, ChildBody body) {
    child_bodies()[name] = body;
    return true;
}

Process start_child(const std::string& name, const std::vector<std::string>& params,
                    const std::vector<std::string>& args) {
    // Checked in the parent, where a wrong name gives a clear exception; the child could just
    // leave with an exit code.
    if (!child_bodies().count(name)) throw std::runtime_error("no child body " + name);
    HANDLE r, w;
    if (!CreatePipe(&r, &w, nullptr, 0)) fail("CreatePipe", "");
    std::wstring app = own_path();
    std::wstring cmd = L"\"" + app + L"\"";
    for (auto& a : args) cmd += L" " + quoted(wide(a));
    // The count goes in front, so {a, b} becomes 2: followed by a, the separator and b. It tells
    // no parameters (0:) from one empty parameter (1:), whose joined texts are the same. No
    // parameter may hold the separator.
    std::wstring joined;
    for (size_t i = 0; i < params.size(); ++i)
        joined += (i ? std::wstring(1, PARAM_SEPARATOR) : L"") + wide(params[i]);
    std::wstring block = environment_with({{CHILD_ROLE, wide(name)},
                                           {CHILD_PARAMS, std::to_wstring(params.size()) + L":" + joined},
                                           {CHILD_REPORT, std::to_wstring(reinterpret_cast<uintptr_t>(w))}});
    // Closes this process's write end after make_process, also when that throws. Left open, it
    // would keep drain() from seeing that the child has gone.
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } write_end{w};
    return make_process(app, cmd, nullptr, &block, nullptr, w, r);
}

// Returns in an ordinary run. In a child it does not: the body runs and the process ends, so the
// program has to call this before it starts its tests.
void run_child_if_asked() {
    std::wstring role = env_value(CHILD_ROLE);
    if (role.empty()) return;
    auto it = child_bodies().find(narrow(role));
    if (it == child_bodies().end()) ExitProcess(91);
    // The report end came inherited: programs this one starts do not get it.
    std::wstring r = env_value(CHILD_REPORT);
    if (!r.empty()) SetHandleInformation(reinterpret_cast<HANDLE>(std::stoull(r)), HANDLE_FLAG_INHERIT, 0);
    std::wstring all = env_value(CHILD_PARAMS);
    size_t colon = all.find(L':');
    // Without a colon the count is 0 and the loop below is skipped. With 1: the colon is at 1, at
    // starts at 2, and the cut from there gives the one empty parameter.
    size_t count = colon == std::wstring::npos ? 0 : std::stoul(all.substr(0, colon));
    std::vector<std::string> params;
    for (size_t at = colon + 1; params.size() < count;) {
        size_t sep = all.find(PARAM_SEPARATOR, at);
        params.push_back(narrow(all.substr(at, sep == std::wstring::npos ? std::wstring::npos : sep - at)));
        at = sep == std::wstring::npos ? all.size() : sep + 1;
    }
    // Its own children do not take themselves for such a child.
    SetEnvironmentVariableW(CHILD_ROLE, nullptr);
    it->second(params);
    // ExitProcess goes past the C runtime's own exit, which would have flushed its buffers.
    std::fflush(nullptr);
    ExitProcess(0);
}

// Writes straight to the pipe, past the C runtime's buffers, so the parent can see a line as soon
// as this returns. Without a pipe, or with one whose reader is gone, the child ends with 90.
void report(const std::string& line) {
    std::wstring r = env_value(CHILD_REPORT);
    if (r.empty()) ExitProcess(90);
    HANDLE h = reinterpret_cast<HANDLE>(std::stoull(r));
    if (!write_native(reinterpret_cast<intptr_t>(h), line + "\n")) ExitProcess(90);
}

void begin_test() {
    // The list names the current test's directories, and one left over from the test before would
    // be handed out to this one's death tests. The child itself must keep the list it inherited.
    if (!in_test_child()) SetEnvironmentVariableW(TEMP_DIRS, nullptr);
}

std::string null_device() { return "NUL"; }

std::string full_device() { return ""; }

bool make_reads_fail(intptr_t) { return false; }

void write_at(const std::string& path, uint64_t offset, const std::string& bytes) {
    Handle h(CreateFileW(wide(path).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h.ok()) fail("CreateFileW", path);
    // On a handle opened for ordinary use, the structure just gives the position to write at. The
    // offset is split in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1. The rest of
    // the file keeps its contents.
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD n = 0;
    if (!WriteFile(h.h, bytes.data(), DWORD(bytes.size()), &n, &at) || n != bytes.size())
        fail("WriteFile", path);
}

std::string system_message(int code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system makes the buffer and stores its address through the pointer
    // parameter, hence the cast of &text and the LocalFree. IGNORE_INSERTS leaves marks such as %1
    // in place, as there are no values for them.
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        DWORD(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w = n && text ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
    return narrow(w);
}

std::string mount_full_file_system(const std::string&) {
    return "a file system of the test's own, full, needs a mount namespace (Linux); Windows would need an "
           "administrator's virtual disk";
}

// A new process has nothing of this one's: its peak working set is its own.
// Wine reports none (or its own loader's pages).
long peak_memory_kb(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const std::map<std::string, std::string>& env, int* status, std::string* why) {
    // ntdll exports this name under wine alone. The program is still run, so that *status is right
    // even without a figure.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
        *why = "wine reports no working set of a program's own";
        *status = run(program, args, cwd, env).status;
        return -1;
    }
    std::wstring app, cmd, block, dir;
    launch_strings(program, args, cwd, env, &app, &cmd, &block, &dir);
    // p keeps the process handle open after the end, and through it the counters can still be
    // read.
    Process p = make_process(app, cmd, &dir, &block, nullptr, nullptr, nullptr);
    *status = p.wait();
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    if (!K32GetProcessMemoryInfo(reinterpret_cast<HANDLE>(p.native()), &pmc, sizeof pmc) ||
        pmc.PeakWorkingSetSize == 0) {
        *why = "GetProcessMemoryInfo: error " + std::to_string(GetLastError());
        return -1;
    }
    return long(pmc.PeakWorkingSetSize / 1024);
}

namespace {

const wchar_t CONSOLE_RUN[] = L"QUILVEX_TEST_CONSOLE_RUN";

// Empty lines are kept, but a newline at the end starts no further line: a, newline, newline, b,
// newline gives a, an empty line and b. The requests need this, as their output file may be empty.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

// The helper's side: the test program run again in a console of its own,
// with a request file ("code page", "out file", "result file", "program",
// "directory", "arguments" and then the environment, one to a line, the
// counts first); it runs the program in its console and writes the status
// and what the console shows to the result file.
void console_run(const std::string& request_path) {
    std::vector<std::string> req = lines_of(read_file(request_path));
    if (req.size() < 7) ExitProcess(91);
    size_t at = 0;
    UINT code_page = UINT(std::stoul(req[at++]));
    // The fields come in the order in which run_in_console writes them. Declarators separated by
    // commas are evaluated from left to right, so the increments of at are in order.
    std::string out_file = req[at++], result_file = req[at++], program = req[at++], cwd = req[at++];
    size_t nargs = std::stoul(req[at++]);
    std::vector<std::string> args(req.begin() + long(at), req.begin() + long(at + nargs));
    at += nargs;
    std::map<std::string, std::string> env;
    for (; at < req.size(); ++at) {
        // Splits at the first "=", so a value may hold more of them.
        size_t eq = req[at].find('=');
        if (eq != std::string::npos) env[req[at].substr(0, eq)] = req[at].substr(eq + 1);
    }
    // Does not return, so the code after a call runs just when that step went well. run_in_console
    // tells failure from success by the "cannot " at the start.
    auto finish = [&](const std::string& text) {
        write_file(result_file, text);
        ExitProcess(0);
    };
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // CONOUT$ names the console's screen buffer even though standard output is NUL here. Read
    // access is needed for the mode and for reading the rows back; the handle is inheritable so
    // that the program can write to it.
    HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &sa, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (con == INVALID_HANDLE_VALUE || !GetConsoleMode(con, &mode))
        finish("cannot the console takes no text");
    // The code page belongs to the console and not to the process, so the program started in it
    // finds it set.
    if (!SetConsoleOutputCP(code_page)) finish("cannot the console's output code page cannot be set");
    HANDLE out = con;
    if (!out_file.empty()) {
        out = CreateFileW(wide(out_file).c_str(), GENERIC_WRITE, SHARE_ALL, &sa, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) finish("cannot " + out_file);
    }
    std::wstring app, cmd, block, dir;
    launch_strings(program, args, cwd, env, &app, &cmd, &block, &dir);
    HANDLE nul = open_nul();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = si.hStdError = out;
    PROCESS_INFORMATION pi{};
    if (!create_process(app.c_str(), cmd.data(), TRUE, CREATE_UNICODE_ENVIRONMENT,
                        block.data(), dir.c_str(), &si, &pi))
        finish("cannot start " + program);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    std::string shown;
    CONSOLE_SCREEN_BUFFER_INFO info;
    // With the cursor at column 0 of row 3, three rows were written; at column 5 of row 3, four.
    if (GetConsoleScreenBufferInfo(con, &info)) {
        // The rows written: those above the cursor, and its own once it holds text.
        SHORT rows = SHORT(info.dwCursorPosition.Y + (info.dwCursorPosition.X > 0 ? 1 : 0));
        for (SHORT row = 0; row < rows; ++row) {
            std::wstring line(size_t(info.dwSize.X), L' ');
            DWORD got = 0;
            // Gives the characters on the screen as UTF-16, whatever the output code page. The
            // console fills a row with blanks, which the trimming below removes.
            ReadConsoleOutputCharacterW(con, line.data(), DWORD(line.size()), COORD{0, row}, &got);
            line.resize(got);
            while (!line.empty() && line.back() == L' ') line.pop_back();
            shown += narrow(line) + "\n";
        }
    }
    finish("status " + std::to_string(static_cast<int>(code)) + "\n" + shown);
}

[[maybe_unused]] const bool console_helper = [] {
    // Runs during static initialisation, before main. In an ordinary run the variable is not
    // there; in the helper console_run ends the process.
    std::wstring request = env_value(CONSOLE_RUN);
    if (request.empty()) return false;
    console_run(narrow(request));
    return true;
}();

}  // namespace

bool run_in_console(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const std::map<std::string, std::string>& env, unsigned code_page,
                    const std::string& out_file, RunResult* result, std::string* shown, std::string* why) {
    std::string base = make_temp_dir("quilvex-console-");
    std::string request = join(base, "request"), answer = join(base, "result");
    // One field to a line in the order console_run reads, so no field, argument or environment
    // value may hold a newline. The argument count marks where the environment begins.
    std::string text = std::to_string(code_page) + "\n" + out_file + "\n" + answer + "\n" + program + "\n" +
                       cwd + "\n" + std::to_string(args.size()) + "\n";
    for (auto& a : args) text += a + "\n";
    for (auto& [k, v] : env) text += k + "=" + v + "\n";
    write_file(request, text);
    std::wstring app = own_path();
    std::wstring cmd = L"\"" + app + L"\"";
    std::wstring block = environment_with({{CONSOLE_RUN, wide(request)}});
    // A windowless console of its own, so the screen read back holds the program's text and
    // nothing of this test program's.
    Process helper = make_process(app, cmd, nullptr, &block, nullptr, nullptr, nullptr, true, true);
    helper.wait();
    // The answer file and not the exit code tells how it went; a helper that ended early leaves
    // none and is reported as a failure.
    std::string got = kind_of(answer) == Kind::File ? read_file(answer) : "cannot the helper wrote nothing";
    remove_tree(base);
    if (got.rfind("cannot ", 0) == 0) {
        *why = got.substr(7);
        return false;
    }
    size_t nl = got.find('\n');
    *result = RunResult();
    // "status " is 7 characters long. In status 3, newline, hello, the newline is at 8, so one
    // character is cut out, and the text after it is what the console showed.
    result->status = std::stoi(got.substr(7, nl - 7));
    if (!out_file.empty()) result->out = read_file(out_file);
    *shown = got.substr(nl + 1);
    return true;
}

// The helpers are built beside the tests (tests/explorer/): explorer.exe,
// and launcher.exe for a parent of another name.
bool run_from_explorer(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::map<std::string, std::string>& env,
                       ExplorerStart how, const std::string& prompt, const std::string& out_file,
                       ExplorerRun* run, std::string* why) {
    // Indexed by the enumerator's number, so the order must follow ExplorerStart's.
    static const char* const HOW[] = {"own", "shared", "output", "input", "own"};
    std::string helper = std::string(EXPLORER_HELPERS) +
                         (how == ExplorerStart::OtherParent ? "/launcher.exe" : "/explorer.exe");
    std::string base = make_temp_dir("quilvex-explorer-");
    std::string request = join(base, "request"), answer = join(base, "result");
    // Not the order of run_in_console: the answer comes before the output file, and the prompt is
    // added after the directory. One field to a line here too, so none may hold a newline.
    std::string text = std::string(HOW[int(how)]) + "\n" + answer + "\n" + out_file + "\n" + program + "\n" +
                       cwd + "\n" + prompt + "\n" + std::to_string(args.size()) + "\n";
    for (auto& a : args) text += a + "\n";
    for (auto& [k, v] : env) text += k + "=" + v + "\n";
    write_file(request, text);
    std::wstring app = wide(helper);
    std::replace(app.begin(), app.end(), L'/', L'\\');
    // This helper is a program of its own, so it gets the request as an argument and not through
    // the environment.
    std::wstring cmd = L"\"" + app + L"\" " + quoted(wide(request));
    Process p = make_process(app, cmd, nullptr, nullptr, nullptr, nullptr, nullptr, true, true);
    int status = p.wait();
    std::string got = kind_of(answer) == Kind::File
                          ? read_file(answer)
                          : "cannot the helper wrote nothing (status " + std::to_string(status) + ")";
    remove_tree(base);
    if (got.rfind("cannot ", 0) == 0) {
        *why = got.substr(7);
        return false;
    }
    std::vector<std::string> lines = lines_of(got);
    // An answer that is neither "cannot" nor complete means that the helper and this code
    // disagree, so it throws instead of returning false.
    if (lines.size() < 3) throw std::runtime_error("the Explorer helper's result: " + got);
    *run = ExplorerRun();
    run->result.status = std::stoi(lines[0].substr(7));
    run->prompted = lines[1] == "prompted 1";
    run->waited = lines[2] == "waited 1";
    size_t rows = 0;
    // Moves past the three leading lines. For status 0, prompted 1 and waited 0, rows becomes 9,
    // then 20, then 29, where the shown text starts.
    for (int i = 0; i < 3; ++i) rows = got.find('\n', rows) + 1;
    run->shown = got.substr(rows);
    // The file may not have been made, and read_file would throw for a missing one.
    if (!out_file.empty() && kind_of(out_file) == Kind::File) run->result.out = read_file(out_file);
    return true;
}

}  // namespace test_host
