// The one place where the platform starts a worker thread: interruptions
// are held from it (they reach the main thread, where a blocked call ends
// and the break handler runs), the host notes it, and a thread the host
// cannot give, or a body that throws, comes back as a failure, never as the
// end of the program. Also where a failure thrown by the platform's own C++
// becomes a DOS error.
#include <exception>
#include <new>
#include <utility>

#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform/dos/plat_internal.h"

void plat_fail_thrown(const std::exception& e) {
    int dos_error = dynamic_cast<const std::bad_alloc*>(&e) ? DOSERR_NO_MEMORY : DOSERR_OTHER;
    plat_fail(dos_error, host_error_for(dos_error));
}

bool plat_thread_start(std::thread* thread, std::function<void()> body) {
    if (plat_host->thread() != HOST_OK) return false;
    if (host_hold_breaks(true) != HOST_OK) return false;
    bool started = true;
    try {
        *thread = std::thread([work = std::move(body)] {
            host_thread_begin();
            try {
                work();
            } catch (...) {
                // The body reports its own failures to whoever waits for
                // it, and lets nothing escape between taking work and
                // accounting for it; what escapes it ends this thread alone.
            }
            host_thread_end();
        });
    } catch (const std::exception&) {
        started = false;  // std::system_error: no thread; std::bad_alloc: no room for its state
    }
    int dos_error = dos_last_error(), host_errno = plat_host_errno();
    bool released = host_hold_breaks(false) == HOST_OK;
    if (!started) plat_fail(DOSERR_OTHER, host_error_of(CAUSE_NO_THREAD));
    else plat_fail(dos_error, host_errno);
    // A thread started while the caller's own mask could not be put back:
    // it runs, and the caller is told.
    return started && released;
}
