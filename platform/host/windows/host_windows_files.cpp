// Windows host: files on Win32 handles behind small DOS handle numbers.
// A file opened for reading shares everything with others, as a POSIX
// descriptor would; one opened for writing shares reading only, so that no
// second writer can open it, nor delete or rename it, while it is open (a
// second writer's open fails with a sharing violation). The lock takes an
// exclusive byte-range lock on the whole file, which every other lock of it
// conflicts with, on a handle that denies writers (a handle opened for
// reading is reopened so first). Durability is FlushFileBuffers of the file
// (the file system's journal holds its directory entry) and renames with
// MOVEFILE_WRITE_THROUGH. A file without a name has one after all, as
// Windows has no other kind: one no other run can have, that nobody else
// may open, removed by the system with the last handle however the process
// ends; it keeps a name only through a link made from the handle. A disk
// file's position is the table's own and
// every read and write names its offset: the system's file pointer, which
// each ReadFile or WriteFile at an offset moves, is shared by every thread,
// and the copying threads read and write at offsets while the main thread
// reads and writes in order.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include <sddl.h>

#include "platform/host/host.h"
#include "platform/host/windows/host_windows.h"

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int FIRST_HANDLE = 5;       // 0 to 4 are DOS's standard devices
constexpr DWORD IO_CHUNK = 1u << 30;  // bytes per ReadFile or WriteFile
// 100-ns ticks from 1601 to 1970, and per second.
constexpr int64_t EPOCH_1970 = 116444736000000000LL;
constexpr int64_t TICKS = 10000000LL;

struct Entry {
    HANDLE h = INVALID_HANDLE_VALUE;  // INVALID_HANDLE_VALUE: the number is free
    DWORD access = 0;                 // GENERIC_READ and GENERIC_WRITE as opened
    DWORD type = FILE_TYPE_UNKNOWN;   // FILE_TYPE_DISK for a disk file
    bool locked = false;              // host_lock has taken the lock on it
    int64_t pos = 0;                  // a disk file in the table: where the next read or write goes
};

std::mutex table_lock;
std::vector<Entry> table(FIRST_HANDLE);  // indexed by DOS handle

// A copy of the entry of a DOS handle; false (the error state set) for a
// number that names no open handle.
bool entry_of(int handle, Entry* e) {
    if (handle >= 0 && handle <= 2) {
        static const DWORD STD[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        e->h = GetStdHandle(STD[handle]);
        e->access = GENERIC_READ | GENERIC_WRITE;
        e->type = e->h && e->h != INVALID_HANDLE_VALUE ? GetFileType(e->h) : FILE_TYPE_UNKNOWN;
        e->locked = false;
    } else {
        std::lock_guard<std::mutex> hold(table_lock);
        if (handle < FIRST_HANDLE || size_t(handle) >= table.size())
            e->h = INVALID_HANDLE_VALUE;
        else
            *e = table[size_t(handle)];
    }
    if (e->h == INVALID_HANDLE_VALUE || e->h == nullptr) {
        win_fail(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

// A new DOS handle for h; -1 when the table is full.
int add_entry(HANDLE h, DWORD access) {
    Entry e;
    e.h = h;
    e.access = access;
    e.type = GetFileType(h);
    std::lock_guard<std::mutex> hold(table_lock);
    for (size_t i = FIRST_HANDLE; i < table.size(); ++i) {
        if (table[i].h == INVALID_HANDLE_VALUE) {
            table[i] = e;
            return int(i);
        }
    }
    if (table.size() >= size_t(INT_MAX)) return -1;
    table.push_back(e);
    return int(table.size() - 1);
}

HostStatus failed(DWORD error) {
    win_fail(error);
    return HOST_FAILED;
}

// A device's own input or output error is the DOS read or write fault.
HostStatus failed_io(DWORD error, int dos_fault) {
    if (error != ERROR_IO_DEVICE && error != ERROR_CRC && error != ERROR_GEN_FAILURE) return failed(error);
    plat_fail(dos_fault, int(error));
    return HOST_FAILED;
}

bool is_disk(const Entry& e) { return e.type == FILE_TYPE_DISK; }

// A disk file of the table: its position is the entry's (a standard handle
// keeps the system's file pointer, which its parent may share).
bool own_position(int handle, const Entry& e) { return handle >= FIRST_HANDLE && is_disk(e); }

void set_entry_pos(int handle, HANDLE h, int64_t pos) {
    std::lock_guard<std::mutex> hold(table_lock);
    if (size_t(handle) < table.size() && table[size_t(handle)].h == h) table[size_t(handle)].pos = pos;
}

// One ReadFile or WriteFile of up to IO_CHUNK bytes at a file offset.
BOOL transfer_at(HANDLE h, bool write, void* p, DWORD want, uint64_t at, DWORD* n) {
    OVERLAPPED ov{};
    ov.Offset = DWORD(at);
    ov.OffsetHigh = DWORD(at >> 32);
    *n = 0;
    return write ? WriteFile(h, p, want, n, &ov) : ReadFile(h, p, want, n, &ov);
}

// Writes all count bytes at offset (HOST_OK), else says how many went out.
HostStatus write_at(HANDLE h, const char* p, size_t count, int64_t offset, size_t* put) {
    *put = 0;
    while (*put < count) {
        DWORD want = DWORD(std::min<size_t>(count - *put, IO_CHUNK)), n = 0;
        if (!transfer_at(h, true, const_cast<char*>(p + *put), want, uint64_t(offset) + *put, &n)) {
            DWORD err = GetLastError();
            *put += n;
            if (err == ERROR_OPERATION_ABORTED) return HOST_INTERRUPTED;
            return failed_io(err, DOSERR_WRITE_FAULT);
        }
        if (n == 0) return failed(ERROR_DISK_FULL);  // taking nothing: a full disk
        *put += n;
    }
    return HOST_OK;
}

HostStatus not_seekable() {
    plat_fail(DOSERR_SEEK, host_error_of(CAUSE_NOT_SEEKABLE));
    return HOST_FAILED;
}

// Files the program makes for itself are the user's alone: a protected
// access list with one entry, full access for the user the process runs as.
// Null (the directory's inherited defaults) when the system cannot say who
// that is.
SECURITY_ATTRIBUTES* owner_only() {
    static SECURITY_ATTRIBUTES sa;
    static SECURITY_ATTRIBUTES* made = []() -> SECURITY_ATTRIBUTES* {
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
        std::vector<char> buf(256);
        DWORD need = 0;
        bool got = GetTokenInformation(token, TokenUser, buf.data(), DWORD(buf.size()), &need) != 0;
        if (!got && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            buf.resize(need);
            got = GetTokenInformation(token, TokenUser, buf.data(), DWORD(buf.size()), &need) != 0;
        }
        CloseHandle(token);
        wchar_t* sid = nullptr;
        if (!got || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid))
            return nullptr;
        std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
        LocalFree(sid);
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                                  nullptr))
            return nullptr;
        sa.nLength = sizeof sa;
        sa.lpSecurityDescriptor = sd;  // kept for the program's life
        sa.bInheritHandle = FALSE;
        return &sa;
    }();
    return made;
}

// Readers share everything; a writer denies other writers.
DWORD share_for(DWORD access) { return access & GENERIC_WRITE ? FILE_SHARE_READ : SHARE_ALL; }

HostStatus open_path(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                     SECURITY_ATTRIBUTES* sa, int* handle) {
    std::wstring w;
    if (!win_path(path, &w)) return HOST_FAILED;
    HANDLE h = CreateFileW(w.c_str(), access, share, sa, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        return e == ERROR_OPERATION_ABORTED ? HOST_INTERRUPTED : failed(e);
    }
    int n = add_entry(h, access);
    if (n < 0) {
        CloseHandle(h);
        return failed(ERROR_TOO_MANY_OPEN_FILES);
    }
    *handle = n;
    return HOST_OK;
}

int64_t seconds_of(const FILETIME& ft) {
    int64_t v = int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) - EPOCH_1970;
    int64_t s = v / TICKS;
    if (v % TICKS < 0) --s;  // before 1970: down too
    return s;
}

HostStatus fill_info(HANDLE h, HostFileInfo* info) {
    SetLastError(NO_ERROR);
    DWORD type = GetFileType(h);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return failed(GetLastError());
    *info = HostFileInfo();
    if (type != FILE_TYPE_DISK) return HOST_OK;  // a pipe, the console, NUL: no length, no identity
    BY_HANDLE_FILE_INFORMATION bi;
    if (!GetFileInformationByHandle(h, &bi)) return failed(GetLastError());
    info->directory = (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info->regular = !info->directory;
    info->size = info->regular ? int64_t((uint64_t(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow) : -1;
    info->device = bi.dwVolumeSerialNumber;
    info->file = (uint64_t(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
    info->mtime = seconds_of(bi.ftLastWriteTime);
    return HOST_OK;
}

// The handle's position, or -1 (for a handle that has none).
int64_t position_of(HANDLE h) {
    LARGE_INTEGER zero{}, at{};
    return SetFilePointerEx(h, zero, &at, FILE_CURRENT) ? at.QuadPart : -1;
}

bool set_position(HANDLE h, int64_t pos) {
    LARGE_INTEGER to;
    to.QuadPart = pos;
    return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0;
}

// The directory that holds a host path's name.
std::string parent_of(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    size_t slash = path.find_last_of('/', end - 1);
    if (slash == std::string::npos) return ".";
    std::string dir = path.substr(0, slash);
    if (dir.size() == 2 && dir[1] == ':') dir += '/';  // a drive's root
    return dir.empty() ? "/" : dir;
}

}  // namespace

HANDLE win_handle(int handle) {
    Entry e;
    return entry_of(handle, &e) ? e.h : INVALID_HANDLE_VALUE;
}

int host_adopt(intptr_t native) {
    return add_entry(reinterpret_cast<HANDLE>(native), GENERIC_READ | GENERIC_WRITE);
}

intptr_t host_native(int handle) { return reinterpret_cast<intptr_t>(win_handle(handle)); }

HostStatus host_open(const char* path, int mode, int* handle) {
    DWORD access = mode == DOS_WRITE  ? GENERIC_WRITE
                   : mode == DOS_RDWR ? GENERIC_READ | GENERIC_WRITE
                                      : GENERIC_READ;
    // A directory fails without FILE_FLAG_BACKUP_SEMANTICS: access denied, as on DOS.
    return open_path(path, access, share_for(access), OPEN_EXISTING, 0, nullptr, handle);
}

// Opened or made, then cut: the file keeps its attributes, access list and
// links, as a POSIX truncation does.
HostStatus host_create(const char* path, int* handle) {
    HostStatus st =
        open_path(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, 0, nullptr, handle);
    if (st != HOST_OK) return st;
    // A device (NUL, CON) has no length to cut.
    if (GetFileType(win_handle(*handle)) != FILE_TYPE_DISK) return HOST_OK;
    FILE_END_OF_FILE_INFO eof{};
    if (!SetFileInformationByHandle(win_handle(*handle), FileEndOfFileInfo, &eof, sizeof eof)) {
        DWORD e = GetLastError();
        (void)host_close(*handle);
        return failed(e);
    }
    return HOST_OK;
}

// CREATE_NEW fails at any name that exists, a link to nowhere included,
// and never makes a file through one. (FILE_FLAG_OPEN_REPARSE_POINT is no
// help here: wine then replaces such a link with the new file.)
// Others may read it, never write it; and the creator may rename it by its
// name while it holds it open (a run's copy takes its final name so).
HostStatus host_create_new(const char* path, int* handle) {
    return open_path(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW, 0,
                     owner_only(), handle);
}

// The system deletes the file when its last handle closes, also when the
// process is killed; until then the name stays, so the caller has nothing
// to delete (name_kept 0). Nobody else may read or write it meanwhile.
HostStatus host_create_temp(const char* path, int* handle, int* name_kept) {
    HostStatus st = open_path(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW,
                              FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY, owner_only(), handle);
    if (st == HOST_OK) *name_kept = 0;
    return st;
}

// Windows has no file without a name: the nearest is one that no other
// program can open or remove (it shares nothing), that no other run can
// have (the process number and a count of the process's own), and that the
// system removes when its last handle closes, also when the process is
// killed (FILE_FLAG_DELETE_ON_CLOSE, from the create on: no moment in
// which an end would leave it). A delete disposition set after the create
// would leave a moment between the two; one with POSIX semantics takes the
// name away only when its handle closes too, and wine has none.
HostStatus host_create_unnamed(const char* path, int* handle) {
    static std::atomic<unsigned> made{0};
    const std::string dir = parent_of(path);
    for (int tries = 0; tries < 100; ++tries) {
        char name[48];
        std::snprintf(name, sizeof name, "/~QV%lX-%u.TMP", static_cast<unsigned long>(GetCurrentProcessId()),
                      made.fetch_add(1));
        HostStatus st = open_path((dir + name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, CREATE_NEW,
                                  FILE_FLAG_DELETE_ON_CLOSE, owner_only(), handle);
        if (st != HOST_FAILED || plat_host_errno() != int(ERROR_FILE_EXISTS)) return st;
    }
    return failed(ERROR_FILE_EXISTS);
}

namespace {

// NtSetInformationFile's FileLinkInformation: the one way to give a file a
// further name through its handle (CreateHardLinkW goes by the old name).
constexpr int FILE_LINK_INFORMATION_CLASS = 11;
constexpr LONG STATUS_NAME_COLLISION = LONG(0xC0000035);
struct FileLinkInformation {
    BOOLEAN replace_if_exists;  // FALSE: a name that is taken fails the link
    HANDLE root_directory;      // null: file_name is a whole NT path
    ULONG file_name_length;     // bytes
    WCHAR file_name[1];         // not terminated
};
struct IoStatus {
    LONG status;
    ULONG_PTR information;
};
using SetInformationFile = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);

SetInformationFile set_information_file() {
    static SetInformationFile call = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        FARPROC f = ntdll ? GetProcAddress(ntdll, "NtSetInformationFile") : nullptr;
        return reinterpret_cast<SetInformationFile>(reinterpret_cast<void*>(f));
    }();
    return call;
}

// The NT form of a Win32 path: \??\C:\..., \??\UNC\server\share\...
bool nt_path(const std::wstring& w, std::wstring* nt) {
    DWORD need = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (need == 0) return false;
    std::wstring full(need, L'\0');
    DWORD got = GetFullPathNameW(w.c_str(), need, &full[0], nullptr);
    if (got == 0 || got >= need) return false;
    full.resize(got);
    if (full.compare(0, 4, L"\\\\?\\") == 0)
        *nt = L"\\??\\" + full.substr(4);
    else if (full.compare(0, 2, L"\\\\") == 0)
        *nt = L"\\??\\UNC\\" + full.substr(2);
    else
        *nt = L"\\??\\" + full;
    return true;
}

// 0 linked, 1 the name is taken, -1 no link (the file system has none, or
// not between these directories).
int link_by_handle(HANDLE h, const std::wstring& to) {
    std::wstring nt;
    SetInformationFile set = set_information_file();
    if (!set || !nt_path(to, &nt)) return -1;
    std::vector<char> buf(sizeof(FileLinkInformation) + nt.size() * sizeof(WCHAR));
    auto* link = reinterpret_cast<FileLinkInformation*>(buf.data());
    link->replace_if_exists = FALSE;
    link->root_directory = nullptr;
    link->file_name_length = ULONG(nt.size() * sizeof(WCHAR));
    std::copy(nt.begin(), nt.end(), link->file_name);
    IoStatus io{};
    LONG status = set(h, &io, link, ULONG(buf.size()), FILE_LINK_INFORMATION_CLASS);
    if (status >= 0) return 0;
    return status == STATUS_NAME_COLLISION ? 1 : -1;
}

// Where no link can be made (FAT has none): the file's bytes and stamp go
// into a new file of that name, created exclusively and committed, which
// takes the handle's place (the old one vanishes as it closes). An
// incomplete new file is removed again.
HostStatus copy_to_new(int handle, const Entry& e, const std::wstring& to) {
    HANDLE n = CreateFileW(to.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           owner_only(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (n == INVALID_HANDLE_VALUE) return failed(GetLastError());
    std::vector<char> block(1u << 20);
    HostStatus st = HOST_OK;
    for (uint64_t at = 0;;) {
        DWORD got = 0;
        size_t put = 0;
        if (!transfer_at(e.h, false, block.data(), DWORD(block.size()), at, &got) &&
            GetLastError() != ERROR_HANDLE_EOF) {
            st = failed_io(GetLastError(), DOSERR_READ_FAULT);
            break;
        }
        if (got == 0) break;
        st = write_at(n, block.data(), got, int64_t(at), &put);
        if (st != HOST_OK) break;
        at += got;
    }
    FILETIME written;
    if (st == HOST_OK && GetFileTime(e.h, nullptr, nullptr, &written) &&
        !SetFileTime(n, nullptr, nullptr, &written))
        st = failed(GetLastError());
    if (st == HOST_OK && !FlushFileBuffers(n)) st = failed_io(GetLastError(), DOSERR_WRITE_FAULT);
    if (st != HOST_OK) {
        CloseHandle(n);
        DeleteFileW(to.c_str());
        return st;
    }
    {
        std::lock_guard<std::mutex> hold(table_lock);
        table[size_t(handle)].h = n;
    }
    CloseHandle(e.h);
    return HOST_OK;
}

}  // namespace

// A second name, made from the handle, never replacing; the file's own
// flush commits the new directory entry with it (the file system's
// journal). The name the file was made under goes with its handle.
HostStatus host_link_new(int handle, const char* path) {
    Entry e;
    std::wstring w;
    if (!entry_of(handle, &e) || !win_path(path, &w)) return HOST_FAILED;
    if (handle < FIRST_HANDLE || !is_disk(e)) return failed(ERROR_INVALID_FUNCTION);
    switch (link_by_handle(e.h, w)) {
    case 0:
        break;
    case 1:
        return failed(ERROR_FILE_EXISTS);
    default:
        return copy_to_new(handle, e, w);
    }
    if (!FlushFileBuffers(e.h)) {
        plat_fail(DOSERR_WRITE_FAULT, int(GetLastError()));
        return HOST_FAILED;
    }
    return HOST_OK;
}

HostStatus host_delete(const char* path) {
    std::wstring w;
    if (!win_path(path, &w)) return HOST_FAILED;
    if (DeleteFileW(w.c_str())) return HOST_OK;
    DWORD e = GetLastError();
    return e == ERROR_OPERATION_ABORTED ? HOST_INTERRUPTED : failed(e);
}

HostStatus host_rename(const char* from, const char* to) {
    std::wstring wf, wt;
    if (!win_path(from, &wf) || !win_path(to, &wt)) return HOST_FAILED;
    if (MoveFileExW(wf.c_str(), wt.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return HOST_OK;
    DWORD e = GetLastError();
    return e == ERROR_OPERATION_ABORTED ? HOST_INTERRUPTED : failed(e);
}

// Without MOVEFILE_REPLACE_EXISTING: a name that is taken fails the move.
HostStatus host_rename_new(const char* from, const char* to) {
    std::wstring wf, wt;
    if (!win_path(from, &wf) || !win_path(to, &wt)) return HOST_FAILED;
    if (MoveFileExW(wf.c_str(), wt.c_str(), MOVEFILE_WRITE_THROUGH)) return HOST_OK;
    DWORD e = GetLastError();
    return e == ERROR_OPERATION_ABORTED ? HOST_INTERRUPTED : failed(e);
}

HostStatus host_path_info(const char* path, HostFileInfo* info) {
    std::wstring w;
    if (!win_path(path, &w)) return HOST_FAILED;
    HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed(GetLastError());
    HostStatus st = fill_info(h, info);
    CloseHandle(h);
    return st;
}

HostStatus host_pread(int handle, void* buf, size_t count, int64_t offset, size_t* got) {
    Entry e;
    *got = 0;
    if (!entry_of(handle, &e)) return HOST_FAILED;
    if (!is_disk(e)) return not_seekable();
    int64_t before = own_position(handle, e) ? -1 : position_of(e.h);
    char* p = static_cast<char*>(buf);
    HostStatus st = HOST_OK;
    while (*got < count) {
        DWORD want = DWORD(std::min<size_t>(count - *got, IO_CHUNK)), n = 0;
        if (!transfer_at(e.h, false, p + *got, want, uint64_t(offset) + *got, &n)) {
            DWORD err = GetLastError();
            if (err == ERROR_HANDLE_EOF) break;
            if (err == ERROR_OPERATION_ABORTED) {
                if (*got == 0) {
                    st = HOST_INTERRUPTED;
                    break;
                }
                continue;
            }
            st = failed_io(err, DOSERR_READ_FAULT);
            break;
        }
        if (n == 0) break;
        *got += n;
    }
    if (before >= 0) set_position(e.h, before);
    return st;
}

HostStatus host_read(int handle, void* buf, size_t count, size_t* got) {
    Entry e;
    *got = 0;
    if (!entry_of(handle, &e)) return HOST_FAILED;
    DWORD n = 0, want = DWORD(std::min<size_t>(count, IO_CHUNK));
    if (own_position(handle, e)) {
        if (!transfer_at(e.h, false, buf, want, uint64_t(e.pos), &n)) {
            DWORD err = GetLastError();
            if (err == ERROR_HANDLE_EOF) return HOST_OK;
            if (err == ERROR_OPERATION_ABORTED) return HOST_INTERRUPTED;
            return failed_io(err, DOSERR_READ_FAULT);
        }
        set_entry_pos(handle, e.h, e.pos + int64_t(n));
        *got = n;
        return HOST_OK;
    }
    if (win_waits_cancelled()) return failed(ERROR_OPERATION_ABORTED);
    if (!ReadFile(e.h, buf, want, &n, nullptr)) {
        DWORD err = GetLastError();
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF)
            return HOST_OK;  // the writer is gone: the end
        if (err == ERROR_OPERATION_ABORTED && win_waits_cancelled()) return failed(err);
        if (err == ERROR_OPERATION_ABORTED) return HOST_INTERRUPTED;
        return failed_io(err, DOSERR_READ_FAULT);
    }
    *got = n;
    return HOST_OK;
}

HostStatus host_write(int handle, const void* buf, size_t count, size_t* put) {
    Entry e;
    *put = 0;
    if (!entry_of(handle, &e)) return HOST_FAILED;
    const char* p = static_cast<const char*>(buf);
    if (own_position(handle, e)) {
        HostStatus st = write_at(e.h, p, count, e.pos, put);
        set_entry_pos(handle, e.h, e.pos + int64_t(*put));
        return st;
    }
    while (*put < count) {
        DWORD want = DWORD(std::min<size_t>(count - *put, IO_CHUNK)), n = 0;
        if (win_waits_cancelled()) return failed(ERROR_OPERATION_ABORTED);
        if (!WriteFile(e.h, p + *put, want, &n, nullptr)) {
            DWORD err = GetLastError();
            *put += n;
            if (err == ERROR_OPERATION_ABORTED && win_waits_cancelled()) return failed(err);
            if (err == ERROR_OPERATION_ABORTED) return HOST_INTERRUPTED;
            return failed_io(err, DOSERR_WRITE_FAULT);
        }
        if (n == 0) return failed(ERROR_DISK_FULL);  // taking nothing: a full disk
        *put += n;
    }
    return HOST_OK;
}

// At an offset: the table's position stays as it is; a standard handle's
// file pointer, which the write moves, is put back.
HostStatus host_pwrite(int handle, const void* buf, size_t count, int64_t offset, size_t* put) {
    Entry e;
    *put = 0;
    if (!entry_of(handle, &e)) return HOST_FAILED;
    if (!is_disk(e)) return not_seekable();
    if (offset < 0) return failed(ERROR_INVALID_PARAMETER);
    int64_t before = own_position(handle, e) ? -1 : position_of(e.h);
    HostStatus st = write_at(e.h, static_cast<const char*>(buf), count, offset, put);
    if (before >= 0) set_position(e.h, before);
    return st;
}

// Windows has no request that starts the write of a range without waiting
// for it: the system's lazy writer goes on by itself, and the commit
// (FlushFileBuffers) does the rest.
HostStatus host_start_writeback(int handle, int64_t offset, int64_t length) {
    Entry e;
    if (!entry_of(handle, &e)) return HOST_FAILED;
    if (offset < 0 || length < 0) return failed(ERROR_INVALID_PARAMETER);
    return HOST_OK;
}

// No program may drop another file's pages from the system cache; the
// cache manager lets them go as it needs the memory.
HostStatus host_drop_cache(const char*) { return HOST_OK; }

HostStatus host_seek(int handle, int64_t offset, int origin, int64_t* pos) {
    Entry e;
    if (!entry_of(handle, &e)) return HOST_FAILED;
    if (!is_disk(e)) return not_seekable();
    if (own_position(handle, e)) {
        int64_t from = 0;
        if (origin == DOS_SEEK_CUR) from = e.pos;
        if (origin == DOS_SEEK_END) {
            LARGE_INTEGER size;
            if (!GetFileSizeEx(e.h, &size)) return failed(GetLastError());
            from = size.QuadPart;
        }
        // Before the start of the file, or past what 64 bits hold: an
        // argument out of range, as lseek says.
        if ((offset < 0 && from + offset < 0) || (offset > 0 && from > INT64_MAX - offset))
            return failed(ERROR_INVALID_PARAMETER);
        *pos = from + offset;
        set_entry_pos(handle, e.h, *pos);
        return HOST_OK;
    }
    DWORD method = origin == DOS_SEEK_CUR ? FILE_CURRENT : origin == DOS_SEEK_END ? FILE_END : FILE_BEGIN;
    LARGE_INTEGER by, at;
    by.QuadPart = offset;
    if (!SetFilePointerEx(e.h, by, &at, method)) {
        DWORD err = GetLastError();
        // Before the start of the file: an argument out of range, as lseek says.
        return failed(err == ERROR_NEGATIVE_SEEK ? ERROR_INVALID_PARAMETER : err);
    }
    *pos = at.QuadPart;
    return HOST_OK;
}

HostStatus host_close(int handle) {
    HANDLE h = INVALID_HANDLE_VALUE;
    if (handle >= 0 && handle <= 2) {
        h = win_handle(handle);
        if (h == INVALID_HANDLE_VALUE) return HOST_FAILED;
    } else {
        std::lock_guard<std::mutex> hold(table_lock);
        if (handle >= FIRST_HANDLE && size_t(handle) < table.size()) {
            h = table[size_t(handle)].h;
            table[size_t(handle)] = Entry();
        }
    }
    if (h == INVALID_HANDLE_VALUE) return failed(ERROR_INVALID_HANDLE);
    return CloseHandle(h) ? HOST_OK : failed(GetLastError());
}

// A handle that may not write has written nothing to commit (and
// FlushFileBuffers would refuse it). The name's directory entry is in the
// file system's journal, which the flush commits; the directory itself must
// still be there.
HostStatus host_commit(int handle, const char* path) {
    Entry e;
    if (!entry_of(handle, &e)) return HOST_FAILED;
    if (!is_disk(e) || !(e.access & GENERIC_WRITE)) return HOST_OK;
    if (!FlushFileBuffers(e.h)) return failed_io(GetLastError(), DOSERR_WRITE_FAULT);
    if (!path) return HOST_OK;
    std::wstring dir;
    if (!win_path(parent_of(path).c_str(), &dir)) return HOST_FAILED;
    DWORD a = GetFileAttributesW(dir.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return failed(GetLastError());
    return HOST_OK;
}

HostStatus host_lock(int handle) {
    Entry e;
    if (!entry_of(handle, &e)) return HOST_FAILED;
    if (e.locked) return HOST_OK;
    // A device or a pipe holds nothing that another run could replace.
    if (!is_disk(e)) return HOST_OK;
    if (handle < FIRST_HANDLE) return failed(ERROR_INVALID_FUNCTION);
    // A reader denies writers from here on; a writer that has the file open
    // already makes the reopen fail with a sharing violation.
    HANDLE locked = e.h;
    if (!(e.access & GENERIC_WRITE)) {
        locked = ReOpenFile(e.h, e.access, FILE_SHARE_READ, 0);
        if (locked == INVALID_HANDLE_VALUE) return failed(GetLastError());
    }
    OVERLAPPED whole{};
    if (!LockFileEx(locked, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &whole)) {
        DWORD err = GetLastError();
        if (locked != e.h) CloseHandle(locked);
        return failed(err);
    }
    if (locked != e.h) {
        int64_t pos = position_of(e.h);
        if (pos > 0) set_position(locked, pos);
    }
    {
        std::lock_guard<std::mutex> hold(table_lock);
        table[size_t(handle)].h = locked;
        table[size_t(handle)].locked = true;
    }
    if (locked != e.h) CloseHandle(e.h);
    return HOST_OK;
}

HostStatus host_truncate(int handle, int64_t length) {
    Entry e;
    if (!entry_of(handle, &e)) return HOST_FAILED;
    if (length < 0) return failed(ERROR_INVALID_PARAMETER);
    FILE_END_OF_FILE_INFO eof;
    eof.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(e.h, FileEndOfFileInfo, &eof, sizeof eof) ? HOST_OK
                                                                                : failed(GetLastError());
}

// Standard input is read once, in order, whatever the handle is: a disk
// file there is the parent's (cmd's "< forum.log"), whose file pointer the
// parent shares and which no lock of this program's can cover, so it tells
// no length, as a pipe does. Its identity stays: no output of the run may
// be written over the file it reads.
HostStatus host_info(int handle, HostFileInfo* info) {
    Entry e;
    if (!entry_of(handle, &e)) return HOST_FAILED;
    HostStatus st = fill_info(e.h, info);
    if (st == HOST_OK && handle == DOS_STDIN && info->regular) {
        info->regular = false;
        info->size = -1;
    }
    return st;
}

// A handle opened for reading only may not set times: a second handle to
// the file, for its attributes alone, does.
HostStatus host_set_mtime(int handle, int64_t seconds) {
    Entry e;
    if (!entry_of(handle, &e)) return HOST_FAILED;
    int64_t ticks = seconds * TICKS + EPOCH_1970;
    if (ticks < 0) return failed(ERROR_INVALID_PARAMETER);
    FILETIME ft;
    ft.dwLowDateTime = DWORD(uint64_t(ticks));
    ft.dwHighDateTime = DWORD(uint64_t(ticks) >> 32);
    if (SetFileTime(e.h, nullptr, nullptr, &ft)) return HOST_OK;
    DWORD err = GetLastError();
    if (err != ERROR_ACCESS_DENIED) return failed(err);
    HANDLE attrs = ReOpenFile(e.h, FILE_WRITE_ATTRIBUTES, SHARE_ALL, 0);
    if (attrs == INVALID_HANDLE_VALUE) return failed(GetLastError());
    bool ok = SetFileTime(attrs, nullptr, nullptr, &ft) != 0;
    err = GetLastError();
    CloseHandle(attrs);
    return ok ? HOST_OK : failed(err);
}

// The bottom of the platform's stack of host operations.
namespace {
// The host gives a thread whenever the system does: the platform finds out
// when it starts one.
HostStatus host_thread_ready() { return HOST_OK; }
}  // namespace

const HostOps host_table = {
    host_open,       host_create, host_create_new, host_create_temp, host_delete,    host_rename,
    host_path_info,  host_pread,  host_read,       host_write,       host_seek,      host_pwrite,
    host_start_writeback, host_close, host_drop_cache, host_commit,  host_lock,      host_truncate,
    host_info,       host_set_mtime, host_free_space, host_create_unnamed, host_link_new, host_rename_new,
    host_thread_ready,
};
