// The tests' host interface on Windows: wide Win32 calls only, each path
// turned from UTF-8 into UTF-16 first (a narrow call or a narrow C runtime
// call would read it in the ANSI code page, which under wine follows the
// Unix locale).
#include "support/test_host.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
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

[[noreturn]] void fail(const std::string& call, const std::string& what) {
    throw std::runtime_error(call + " " + what + ": error " + std::to_string(GetLastError()));
}

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0) throw std::runtime_error("not UTF-8: " + utf8);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), w.data(), n);
    return w;
}

std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// A handle closed on every way out.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v) {}
    Handle(Handle&& o) noexcept : h(o.h) { o.h = INVALID_HANDLE_VALUE; }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (ok()) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The full, long form of a path: what GetCurrentDirectoryW gives once the
// program has entered it.
std::wstring canonical(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) fail("GetFullPathNameW", narrow(path));
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(n);
    n = GetLongPathNameW(full.c_str(), nullptr, 0);
    if (n == 0) return full;
    std::wstring longer(n, L'\0');
    n = GetLongPathNameW(full.c_str(), longer.data(), n);
    longer.resize(n);
    return longer;
}

void remove_entry(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(path.c_str());
        return;
    }
    if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) {  // a link to a directory goes alone
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = fd.cFileName;
                if (name != L"." && name != L"..") remove_entry(path + L"\\" + name);
            } while (FindNextFileW(h, &fd));
            FindClose(h);
        }
    }
    RemoveDirectoryW(path.c_str());
}

FILETIME filetime_of(std::time_t t) {
    unsigned long long v = static_cast<unsigned long long>(static_cast<long long>(t) * TICKS + EPOCH_1970);
    FILETIME ft;
    ft.dwLowDateTime = DWORD(v);
    ft.dwHighDateTime = DWORD(v >> 32);
    return ft;
}

std::time_t seconds_of(const FILETIME& ft) {
    long long v =
        static_cast<long long>((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) -
        EPOCH_1970;
    long long s = v / TICKS;
    if (v % TICKS < 0) --s;  // times before 1970 round down too
    return static_cast<std::time_t>(s);
}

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
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring q = L"\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
        if (i == arg.size()) {
            q.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') q.append(backslashes * 2 + 1, L'\\');
        else q.append(backslashes, L'\\');
        q.push_back(arg[i]);
    }
    q.push_back(L'"');
    return q;
}

// Names compare as Windows compares environment names: without case.
struct NameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_LESS_THAN;
    }
};

std::wstring environment_block(const std::map<std::string, std::string>& env) {
    std::map<std::wstring, std::wstring, NameLess> sorted;
    for (auto& [k, v] : env) sorted.emplace(wide(k), wide(v));
    std::wstring block;
    for (auto& [k, v] : sorted) {
        block += k + L"=" + v;
        block.push_back(L'\0');
    }
    if (block.empty()) block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

void read_all(HANDLE pipe, std::string* out) {
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) out->append(buf, n);
}

void write_all(HANDLE pipe, const std::string& bytes) {
    size_t done = 0;
    DWORD n = 0;
    while (done < bytes.size() &&
           WriteFile(pipe, bytes.data() + done, DWORD(std::min<size_t>(bytes.size() - done, 1 << 20)), &n, nullptr))
        done += n;
}

// A pipe whose end at index child is inherited by the next process made.
void make_pipe(Handle ends[2], int child) {
    HANDLE r, w;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&r, &w, &sa, 0)) fail("CreatePipe", "");
    ends[0].h = r;
    ends[1].h = w;
    SetHandleInformation(ends[1 - child].h, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

std::string temp_base() {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0 || n > MAX_PATH) fail("GetTempPathW", "");
    std::wstring dir = canonical(std::wstring(buf, n));
    while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    return narrow(dir);
}

std::string make_temp_dir(const std::string& stem) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned long long counter = 0;
    const std::string base = temp_base();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        unsigned long long x = (static_cast<unsigned long long>(now.QuadPart) ^ GetCurrentProcessId() << 20) +
                               ++counter * 0x9E3779B97F4A7C15ULL;
        std::string name = stem;
        for (int i = 0; i < 6; ++i, x /= 62) name += letters[x % 62];
        std::wstring path = wide(base + "\\" + name);
        if (CreateDirectoryW(path.c_str(), nullptr)) return narrow(canonical(path));
        if (GetLastError() != ERROR_ALREADY_EXISTS) fail("CreateDirectoryW", narrow(path));
    }
    throw std::runtime_error("no free temporary name in " + base);
}

void remove_tree(const std::string& path) noexcept {
    try {
        remove_entry(wide(path));
    } catch (...) {
    }
}

void make_dirs(const std::string& path) { std::filesystem::create_directories(std::filesystem::path(wide(path))); }

void write_file(const std::string& path, const std::string& bytes) {
    Handle h(CreateFileW(wide(path).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) fail("CreateFileW", path);
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(h.h, bytes.data() + done, DWORD(std::min<size_t>(bytes.size() - done, 1 << 30)), &n,
                       nullptr))
            fail("WriteFile", path);
        done += n;
    }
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
        if (n == 0) break;
        bytes.append(buf, n);
    }
    return bytes;
}

std::string join(const std::string& dir, const std::string& rel) {
    std::string s = dir + "\\" + rel;
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

std::filesystem::path fs_path(const std::string& path) { return std::filesystem::path(wide(path)); }

Kind kind_of(const std::string& path) {
    DWORD a = GetFileAttributesW(wide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return Kind::None;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::Link;
    if (a & FILE_ATTRIBUTE_DIRECTORY) return Kind::Directory;
    if (a & FILE_ATTRIBUTE_DEVICE) return Kind::Other;
    return Kind::File;
}

std::string link_target(const std::string& path) {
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
    std::sort(names.begin(), names.end());
    return names;
}

void set_mtime(const std::string& path, std::time_t t) {
    Handle h = open_attributes(path, FILE_WRITE_ATTRIBUTES);
    FILETIME ft = filetime_of(t);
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
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        fail("SystemTimeToTzSpecificLocalTime", std::to_string(t));
    std::tm tm{};
    tm.tm_year = local.wYear - 1900;
    tm.tm_mon = local.wMonth - 1;
    tm.tm_mday = local.wDay;
    tm.tm_hour = local.wHour;
    tm.tm_min = local.wMinute;
    tm.tm_sec = local.wSecond;
    tm.tm_wday = local.wDayOfWeek;
    tm.tm_isdst = -1;
    return tm;
}

std::time_t from_local(const std::tm& t) {
    // The fields normalised as if they were UTC, then read in the zone.
    std::tm copy = t;
    copy.tm_isdst = 0;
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
    DWORD size = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
    if (size == 0) return false;  // an empty variable still needs room for its null
    std::wstring v(size, L'\0');
    DWORD len = GetEnvironmentVariableW(n.c_str(), v.data(), size);
    v.resize(len);
    *value = narrow(v);
    return true;
}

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
    if (!SetCurrentDirectoryW(wide(dir).c_str())) fail("SetCurrentDirectoryW", dir);
}

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::map<std::string, std::string>& env, const std::string& input) {
    std::wstring app = wide(program);
    std::replace(app.begin(), app.end(), L'/', L'\\');
    std::wstring cmd = L"\"" + app + L"\"";
    for (auto& a : args) cmd += L" " + quoted(wide(a));
    std::wstring block = environment_block(env);
    std::wstring dir = wide(cwd);

    Handle in[2], out[2], err[2];
    PROCESS_INFORMATION pi{};
    BOOL made = FALSE;
    DWORD made_error = 0;
    {
        // The child's ends are inheritable only while no other process is
        // being made from this one.
        static std::mutex making;
        std::lock_guard<std::mutex> lock(making);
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
        made = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                              block.data(), dir.c_str(), &si, &pi);
        made_error = GetLastError();
        in[0].reset();
        out[1].reset();
        err[1].reset();
    }
    RunResult r;
    if (!made) {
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
    std::thread feeder;
    if (!input.empty())
        feeder = std::thread([&] {
            write_all(in[1].h, input);
            in[1].reset();
        });
    std::thread err_reader([&] { read_all(err[0].h, &r.err); });
    read_all(out[0].h, &r.out);
    err_reader.join();
    if (feeder.joinable()) feeder.join();
    WaitForSingleObject(process.h, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.h, &code)) fail("GetExitCodeProcess", program);
    r.status = static_cast<int>(code);
    return r;
}

std::map<std::string, std::string> base_environment() {
    wchar_t buf[MAX_PATH];
    UINT n = GetWindowsDirectoryW(buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) fail("GetWindowsDirectoryW", "");
    std::string root = narrow(std::wstring(buf, n));
    return {{"PATH", root + "\\system32;" + root}, {"SystemRoot", root}};
}

std::vector<std::string> program_arguments(int, char**) {
    int n = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!argv) fail("CommandLineToArgvW", "");
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) args.push_back(narrow(argv[i]));
    LocalFree(argv);
    return args;
}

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
    int n = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, w.data(), wn, nullptr, 0, nullptr, &defaulted);
    if (n <= 0 || defaulted) return false;
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, w.data(), wn, s.data(), n, nullptr, &defaulted);
    *cp932 = s;
    return true;
}

}  // namespace test_host
