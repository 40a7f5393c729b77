// Windows host internals shared by its files: host text (UTF-8) to the
// UTF-16 of the wide calls and back, and the table of open handles behind
// the small DOS handle numbers.
#pragma once
#include <windows.h>

#include <string>

// UTF-8 to UTF-16 and back; false for text that does not convert (a
// malformed sequence, an unpaired surrogate).
bool win_wide(const std::string& utf8, std::wstring* wide);
bool win_utf8(const wchar_t* wide, size_t len, std::string* utf8);
inline bool win_utf8(const std::wstring& wide, std::string* utf8) {
    return win_utf8(wide.data(), wide.size(), utf8);
}
// A host path for a wide call: UTF-16, every "/" a "\". False (the error
// state set) when it does not convert.
bool win_path(const char* path, std::wstring* wide);
// A path from a wide call as host text: "/" separates, the drive letter is
// upper case.
bool win_host_path(const std::wstring& wide, std::string* path);

// Records a failure with the Win32 error code: the DOS code it maps to, the
// code itself for dos_perror.
void win_fail(DWORD error);

// The HANDLE behind a DOS handle; INVALID_HANDLE_VALUE (the error state set)
// when the number names no open handle. Handles 0, 1 and 2 are the standard
// input, output and error of the process.
HANDLE win_handle(int handle);

// On a worker thread (host_thread_begin) while host_cancel_waits(true) is on:
// its blocking reads and writes fail rather than wait.
bool win_waits_cancelled();
