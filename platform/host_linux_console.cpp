// Linux host: standard output and standard error are descriptors 1 and 2;
// a terminal takes bytes like any file.
#include <cerrno>

#include <unistd.h>

#include "platform/host.h"

void host_console_setup(bool* stdout_terminal) { *stdout_terminal = isatty(STDOUT_FILENO) == 1; }

bool host_console_takes_text(int) { return false; }

HostStatus host_console_bytes(int stream, const char* bytes, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(stream, bytes, len);
        if (n < 0 && errno == EINTR) continue;  // the handler runs at the next platform call
        if (n <= 0) return HOST_FAILED;         // the error state stays the caller's (dos_perror's)
        bytes += n;
        len -= size_t(n);
    }
    return HOST_OK;
}

HostStatus host_console_text(int stream, const char* text, size_t len, bool) {
    return host_console_bytes(stream, text, len);
}

const char* host_utf8_line_end() { return "\n"; }

// A terminal stays when the program ends: nothing to wait for.
void host_console_end() {}
