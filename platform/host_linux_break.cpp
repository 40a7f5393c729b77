// Linux host: SIGINT, SIGTERM and SIGHUP caught without SA_RESTART, so that
// a blocking read or write of the main thread ends with EINTR and the break
// handler can run; the signal handler itself only records the kind.
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <pthread.h>

#include "platform/dos.h"
#include "platform/host.h"
#include "platform/plat_internal.h"

namespace {

struct BreakSignal {
    int signal;
    int how;  // DOS_BREAK_* kind
};
constexpr BreakSignal BREAK_SIGNALS[] = {
    {SIGINT, DOS_BREAK_CTRL_C},
    {SIGTERM, DOS_BREAK_TERMINATE},
    {SIGHUP, DOS_BREAK_HANGUP},
};

thread_local sigset_t mask_before_hold;  // the thread's mask before host_hold_breaks(true)

extern "C" void on_break_signal(int sig) {
    for (const BreakSignal& b : BREAK_SIGNALS)
        if (b.signal == sig) plat_break_raised(b.how);
}

bool set_action(int sig, void (*action)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = action;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read or write ends, and the handler runs
    return sigaction(sig, &sa, nullptr) == 0;
}

sigset_t break_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const BreakSignal& b : BREAK_SIGNALS) sigaddset(&set, b.signal);
    return set;
}

}  // namespace

HostStatus host_break_catch(bool catching) {
    for (const BreakSignal& b : BREAK_SIGNALS) {
        if (!set_action(b.signal, catching ? on_break_signal : SIG_DFL)) {
            plat_fail_errno(errno);
            return HOST_FAILED;
        }
    }
    return HOST_OK;
}

void host_break_end(int how) {
    int sig = SIGINT;
    for (const BreakSignal& b : BREAK_SIGNALS)
        if (b.how == how) sig = b.signal;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    if (set_action(sig, SIG_DFL) && pthread_sigmask(SIG_UNBLOCK, &set, nullptr) == 0) raise(sig);
    std::_Exit(128 + sig);  // only when the signal could not end the program
}

HostStatus host_hold_breaks(bool hold) {
    sigset_t set = break_set();
    int r = hold ? pthread_sigmask(SIG_BLOCK, &set, &mask_before_hold)
                 : pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
    if (r == 0) return HOST_OK;
    plat_fail_errno(r);
    return HOST_FAILED;
}
