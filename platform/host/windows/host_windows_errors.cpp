// Windows host: the DOS error codes of Win32 error codes (DOS's extended
// error codes are the low Win32 ones), the codes that stand for failures
// the platform finds itself, and the system's descriptions of them.
#include <string>

#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform/host/windows/host_windows.h"
#include "platform/dos/plat_internal.h"

namespace {

constexpr DWORD DISK_QUOTA_EXCEEDED = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, which older headers lack

int dos_code(DWORD e) {
    switch (e) {
    case ERROR_FILE_NOT_FOUND: return DOSERR_FILE_NOT_FOUND;
    case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME: case ERROR_BAD_PATHNAME: case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY: case ERROR_BAD_NETPATH: case ERROR_BAD_NET_NAME: return DOSERR_PATH_NOT_FOUND;
    // A link that cannot be followed is a name that is there and cannot be used.
    case ERROR_ACCESS_DENIED: case ERROR_WRITE_PROTECT: case ERROR_CANT_RESOLVE_FILENAME: case ERROR_DELETE_PENDING:
    case ERROR_USER_MAPPED_FILE: case ERROR_PRIVILEGE_NOT_HELD: return DOSERR_ACCESS_DENIED;
    case ERROR_INVALID_DRIVE: return DOSERR_INVALID_DRIVE;
    case ERROR_NOT_SAME_DEVICE: return DOSERR_NOT_SAME_DEVICE;
    case ERROR_SEEK: case ERROR_SEEK_ON_DEVICE: return DOSERR_SEEK;
    case ERROR_WRITE_FAULT: return DOSERR_WRITE_FAULT;
    case ERROR_READ_FAULT: return DOSERR_READ_FAULT;
    case ERROR_SHARING_VIOLATION: return DOSERR_SHARING_VIOLATION;
    case ERROR_LOCK_VIOLATION: return DOSERR_LOCK_VIOLATION;
    case ERROR_HANDLE_DISK_FULL: case ERROR_DISK_FULL: case DISK_QUOTA_EXCEEDED: case ERROR_FILE_TOO_LARGE:
        return DOSERR_DISK_FULL;
    case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return DOSERR_FILE_EXISTS;
    default: return DOSERR_OTHER;
    }
}

}  // namespace

void plat_fail_errno(int host_errno) { plat_fail(dos_code(DWORD(host_errno)), host_errno); }

void win_fail(DWORD error) { plat_fail_errno(int(error)); }

// The Win32 code of the same number, but for a full disk, whose DOS code
// (39) names the handle's disk.
int host_error_for(int dos_error) { return dos_error == DOSERR_DISK_FULL ? int(ERROR_DISK_FULL) : dos_error; }

int host_error_of(HostCause cause) {
    switch (cause) {
    case CAUSE_TOO_LARGE: return ERROR_ARITHMETIC_OVERFLOW;
    case CAUSE_INVALID: return ERROR_INVALID_PARAMETER;
    case CAUSE_NOT_SEEKABLE: return ERROR_SEEK_ON_DEVICE;
    case CAUSE_NO_DRIVE: return ERROR_INVALID_DRIVE;
    case CAUSE_NOT_FOUND: return ERROR_PATH_NOT_FOUND;
    case CAUSE_NO_CP932: return ERROR_NO_UNICODE_TRANSLATION;
    case CAUSE_NO_ROOM: return ERROR_INSUFFICIENT_BUFFER;
    case CAUSE_NO_THREAD: return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_INVALID_PARAMETER;
}

// The system's text in the user's language, as code page 932 shows it
// (a character it has not, as "?"), without the line end it comes with.
std::string host_error_text(int host_errno) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, DWORD(host_errno), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w = n && text ? std::wstring(text, n) : L"error " + std::to_wstring(host_errno);
    if (text) LocalFree(text);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
    if (w.empty()) return std::string();
    int len = WideCharToMultiByte(932, 0, w.data(), int(w.size()), nullptr, 0, "?", nullptr);
    std::string out(size_t(len > 0 ? len : 0), '\0');
    if (len > 0) WideCharToMultiByte(932, 0, w.data(), int(w.size()), out.data(), len, "?", nullptr);
    return out;
}
