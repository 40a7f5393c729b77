// Windows host: standard output and standard error are the process's
// standard handles. A real console (one GetConsoleMode answers for) is given
// characters through WriteConsoleW, so that texts show right whatever its
// code page (chcp 932 or 65001); anything else (a file, a pipe) gets bytes,
// and the C runtime's descriptors are kept binary so that nothing turns LF
// into CR LF or stops at a Ctrl-Z.
#include <string>

#include <fcntl.h>
#include <io.h>

#include "platform/host.h"
#include "platform/host_windows.h"

namespace {

HANDLE std_handle(int stream) { return GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }

bool is_console(HANDLE h) {
    DWORD mode;
    return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

}  // namespace

void host_console_setup(bool* stdout_terminal) {
    for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
    *stdout_terminal = is_console(std_handle(1));
}

// Asked for every text (a progress line per message): the answer is kept
// for as long as the stream's handle stays the same.
bool host_console_takes_text(int stream) {
    struct Known {
        HANDLE handle = INVALID_HANDLE_VALUE;
        bool console = false;
    };
    static thread_local Known known[3];
    Known& k = known[stream == 2 ? 2 : 1];
    HANDLE h = std_handle(stream);
    if (h != k.handle) {
        k.handle = h;
        k.console = is_console(h);
    }
    return k.console;
}

HostStatus host_console_bytes(int stream, const char* bytes, size_t len) {
    HANDLE h = std_handle(stream);
    if (!h || h == INVALID_HANDLE_VALUE) return HOST_FAILED;
    while (len > 0) {
        DWORD n = 0;
        DWORD want = DWORD(len > (1u << 30) ? (1u << 30) : len);
        bool ok = WriteFile(h, bytes, want, &n, nullptr) != 0;
        // An interruption's wake-up ends a wait on a pipe: the rest goes after it.
        if (!ok && GetLastError() != ERROR_OPERATION_ABORTED) return HOST_FAILED;
        if (ok && n == 0) return HOST_FAILED;
        bytes += n;
        len -= n;
    }
    return HOST_OK;
}

HostStatus host_console_text(int stream, const char* text, size_t len, bool cp932) {
    if (len == 0) return HOST_OK;
    UINT cp = cp932 ? 932 : CP_UTF8;
    // A byte without a character shows as the system's stand-in.
    int n = MultiByteToWideChar(cp, 0, text, int(len), nullptr, 0);
    if (n <= 0) return HOST_FAILED;
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(cp, 0, text, int(len), w.data(), n);
    HANDLE h = std_handle(stream);
    const wchar_t* p = w.data();
    size_t left = w.size();
    while (left > 0) {
        DWORD done = 0;
        DWORD want = DWORD(left > 16384 ? 16384 : left);
        if (!WriteConsoleW(h, p, want, &done, nullptr) || done == 0) return HOST_FAILED;
        p += done;
        left -= done;
    }
    return HOST_OK;
}

const char* host_utf8_line_end() { return "\r\n"; }
