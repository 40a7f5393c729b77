// Windows host: the program's own command line and wide environment block,
// directories in the "/" form of host text, every drive letter of the
// system as itself, and free space for the user.
#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>

#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform/host/windows/host_windows.h"
#include "platform/dos/plat_internal.h"

namespace {

// A wide call that fills a buffer and gives the length it needs when the
// buffer is too small.
template <typename Call>
bool wide_result(Call call, std::wstring* out) {
    DWORD n = call(nullptr, 0);
    for (int tries = 0; n > 0 && tries < 4; ++tries) {
        out->assign(n, L'\0');
        DWORD got = call(out->data(), n);
        if (got == 0) return false;
        if (got < n) {
            out->resize(got);
            return true;
        }
        n = got + 1;
    }
    return false;
}

bool is_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

bool win_path(const char* path, std::wstring* wide) {
    if (!win_wide(path, wide)) {
        plat_fail(DOSERR_PATH_NOT_FOUND, host_error_of(CAUSE_NO_CP932));
        return false;
    }
    for (wchar_t& c : *wide)
        if (c == L'/') c = L'\\';
    return true;
}

bool win_host_path(const std::wstring& wide, std::string* path) {
    std::wstring w = wide;
    for (wchar_t& c : w)
        if (c == L'\\') c = L'/';
    if (w.size() >= 2 && w[1] == L':' && is_letter(w[0])) w[0] = wchar_t(w[0] & ~0x20);
    return win_utf8(w, path);
}

// Each argument as the system splits the command line; one that is no
// valid UTF-16 comes with U+FFFD in its place, which has no code page 932
// form, so the program refuses it.
std::vector<std::string> host_arguments(int, char**) {
    std::vector<std::string> args;
    int n = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!argv) return args;
    for (int i = 0; i < n; ++i) {
        std::wstring w = argv[i];
        int len = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
        std::string a(size_t(len > 0 ? len : 0), '\0');
        if (len > 0)
            WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), a.data(), len, nullptr, nullptr);
        args.push_back(a);
    }
    LocalFree(argv);
    return args;
}

bool host_getenv(const char* name, std::string* value) {
    std::wstring wname, w;
    if (!win_wide(name, &wname)) return false;
    DWORD need = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (need == 0) return false;  // an empty value still needs room for its null
    for (int tries = 0; tries < 4; ++tries) {
        w.assign(need, L'\0');
        DWORD got = GetEnvironmentVariableW(wname.c_str(), w.data(), need);
        if (got < need) {
            w.resize(got);
            return win_utf8(w, value);
        }
        need = got;
    }
    return false;
}

// The block holds "=C:=C:\DIR" entries of its own too (each drive's current
// directory): they are no variables.
std::vector<std::string> host_environment() {
    std::vector<std::string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return entries;
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::string entry;
        if (*p != L'=' && win_utf8(p, wcslen(p), &entry)) entries.push_back(entry);
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

bool host_working_dir(std::string* dir) {
    std::wstring w;
    return wide_result([](wchar_t* b, DWORD n) { return GetCurrentDirectoryW(n, b); }, &w) &&
           win_host_path(w, dir);
}

bool host_canonical_dir(const char* dir, std::string* canonical) {
    std::wstring w, full, longer;
    if (!win_path(dir, &w) || w.empty()) return false;
    if (!wide_result([&](wchar_t* b, DWORD n) { return GetFullPathNameW(w.c_str(), n, b, nullptr); }, &full))
        return false;
    DWORD a = GetFileAttributesW(full.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
    if (wide_result([&](wchar_t* b, DWORD n) { return GetLongPathNameW(full.c_str(), b, n); }, &longer))
        full = longer;
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return win_host_path(full, canonical);
}

// The current drive is the working directory's; one on a network share
// with no letter leaves C (or the first drive there is) current.
void host_drives(std::string* root, int count, int* current) {
    DWORD mask = GetLogicalDrives();
    int first = -1;
    for (int i = 0; i < count; ++i) {
        root[i].clear();
        if (i < 26 && (mask >> i & 1)) {
            root[i] = std::string(1, char('A' + i)) + ":/";
            if (first < 0 || i == 2) first = i;
        }
    }
    *current = first < 0 ? 2 : first;
    std::string cwd;
    if (host_working_dir(&cwd) && cwd.size() >= 2 && cwd[1] == ':' && cwd[0] >= 'A' && cwd[0] <= 'Z' &&
        cwd[0] - 'A' < count)
        *current = cwd[0] - 'A';
}

bool host_drive_dir(int idx, std::string* dir) {
    if (idx < 0 || idx >= 26) return false;
    wchar_t drive[3] = {wchar_t(L'A' + idx), L':', 0};
    std::wstring w;
    return wide_result([&](wchar_t* b, DWORD n) { return GetFullPathNameW(drive, n, b, nullptr); }, &w) &&
           win_host_path(w, dir);
}

bool host_path_under(const std::string& path, const std::string& root, std::string* below) {
    std::wstring wp, wr;
    if (!win_wide(path, &wp) || !win_wide(root, &wr) || wp.size() < wr.size()) return false;
    if (CompareStringOrdinal(wp.data(), int(wr.size()), wr.data(), int(wr.size()), TRUE) != CSTR_EQUAL)
        return false;
    size_t rest = wr.size();
    if (rest < wp.size() && !wr.empty() && wr.back() != L'/') {
        if (wp[rest] != L'/') return false;
        ++rest;
    }
    return win_utf8(wp.data() + rest, wp.size() - rest, below);
}

HostStatus host_free_space(const char* dir, uint64_t* bytes) {
    std::wstring w;
    if (!win_path(dir, &w)) return HOST_FAILED;
    if (w.size() == 2 && w[1] == L':') w += L'\\';  // the drive's root, not its current directory
    ULARGE_INTEGER avail;
    if (!GetDiskFreeSpaceExW(w.c_str(), &avail, nullptr, nullptr)) {
        win_fail(GetLastError());
        return HOST_FAILED;
    }
    *bytes = avail.QuadPart;
    return HOST_OK;
}
