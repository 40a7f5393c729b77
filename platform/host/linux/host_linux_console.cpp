// Linux host: standard output and standard error are descriptors 1 and 2;
// a terminal takes bytes like any file. While the break handler runs (the
// clean-up of an interruption) a console that takes nothing (a pipe nobody
// reads) is waited for only a moment, so that the program still ends.
#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <unistd.h>

#include "platform/host/host.h"
#include "platform/host/linux/host_linux.h"

namespace {

constexpr int HANDLING_WAIT_MS = 50;

}  // namespace

void host_console_setup(bool* stdout_terminal) { *stdout_terminal = isatty(STDOUT_FILENO) == 1; }

bool host_console_takes_text(int) { return false; }

HostStatus host_console_bytes(int stream, const char* bytes, size_t len) {
    int dos_error = plat_dos_error(), host_errno = plat_host_errno();
    int timeout = plat_break_handling() ? HANDLING_WAIT_MS : -1;
    bool waits = linux_waits(stream);
    HostStatus result = HOST_OK;
    while (len > 0) {
        HostStatus st = linux_wait(stream, true, timeout);
        if (st == HOST_INTERRUPTED) {
            // A console nobody reads would hold the program here for good:
            // the handler runs now (the caller holds no state it changes).
            plat_break_check();
            continue;
        }
        if (st != HOST_OK) {
            result = HOST_FAILED;
            break;
        }
        // As host_write: a pipe is given what its room holds and never
        // blocks; a device's write is woken while it blocks.
        size_t room = waits ? linux_write_room(stream) : 0;
        size_t want = room != 0 ? std::min(len, room) : len;
        ssize_t n = room == SIZE_MAX ? linux_device_write(stream, bytes, want) : ::write(stream, bytes, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result = HOST_FAILED;
            break;
        }
        bytes += n;
        len -= size_t(n);
    }
    plat_fail(dos_error, host_errno);  // the error state stays the caller's (dos_perror's)
    return result;
}

HostStatus host_console_text(int stream, const char* text, size_t len, bool) {
    return host_console_bytes(stream, text, len);
}

const char* host_utf8_line_end() { return "\n"; }

// A terminal stays when the program ends: nothing to wait for.
void host_console_end() {}
