// Linux host: SIGINT, SIGTERM and SIGHUP caught without SA_RESTART, so that
// a blocking call of the main thread ends with EINTR and the break handler
// can run; the signal handler itself only records the kind and writes a
// byte to the break pipe. A blocking read or write of a pipe or device
// first waits in poll() on its descriptor and that pipe, so that an
// interruption that lands between the platform's check and the call still
// ends the wait at once. Worker threads hold the signals and wait on the
// cancel pipe instead, which the program writes when it stops them. A
// write of a device, which can block even after poll said it could be
// written, is woken by a timer of the thread's own (SIGALRM) while it
// lasts, so that such an interruption, or a cancel, waits no longer.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/host/host.h"
#include "platform/host/linux/host_linux.h"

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
thread_local bool worker = false;        // a thread the platform started (host_thread_begin)

// Both pipes: made once, never closed, non-blocking at both ends.
std::atomic<int> break_write{-1};  // written by the signal handler
std::atomic<int> break_read{-1};   // polled by the main thread's waits
int cancel_pipe[2] = {-1, -1};     // written while the workers' waits are cancelled
std::atomic<bool> cancelled{false};
std::once_flag cancel_made;

void make_cancel_pipe() {
    std::call_once(cancel_made, [] {
        if (::pipe2(cancel_pipe, O_CLOEXEC | O_NONBLOCK) != 0) cancel_pipe[0] = cancel_pipe[1] = -1;
    });
}

// What a descriptor is, by number: 0 not known, 1 a regular file, 2 anything
// else. Larger numbers are looked at each time.
constexpr int KNOWN_FDS = 1024;
std::atomic<signed char> fd_kind[KNOWN_FDS];

bool make_pipe(int ends[2]) { return ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0; }

extern "C" void on_break_signal(int sig) {
    int saved = errno;
    for (const BreakSignal& b : BREAK_SIGNALS)
        if (b.signal == sig) plat_break_raised(b.how);
    int fd = break_write.load();
    if (fd >= 0) (void)!::write(fd, "", 1);  // a full pipe wakes the waits already
    errno = saved;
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

void drain(int fd) {
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

// The wake of a device write: often enough that an interruption is
// answered well within 0.2 s, seldom enough to cost nothing next to a
// terminal's own pace.
constexpr long DEVICE_WAKE_NS = 50L * 1000 * 1000;

// The wake's signal only ends the call it lands in (no SA_RESTART).
extern "C" void on_device_wake(int) {}
std::once_flag wake_caught;
bool wake_ready = false;  // SIGALRM is caught (set once, under wake_caught)

// The thread's timer, made at its first device write; a worker's is
// deleted when it ends (host_thread_end).
thread_local timer_t wake_timer;
thread_local bool have_wake_timer = false;

bool make_wake_timer() {
    std::call_once(wake_caught, [] { wake_ready = set_action(SIGALRM, on_device_wake); });
    if (!wake_ready) return false;
    if (have_wake_timer) return true;
    struct sigevent ev = {};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = SIGALRM;
    ev._sigev_un._tid = ::gettid();  // this thread alone
    have_wake_timer = ::timer_create(CLOCK_MONOTONIC, &ev, &wake_timer) == 0;
    return have_wake_timer;
}

void delete_wake_timer() {
    if (!have_wake_timer) return;
    (void)::timer_delete(wake_timer);
    have_wake_timer = false;
}

}  // namespace

ssize_t linux_device_write(int fd, const void* bytes, size_t count) {
    // Without a timer the write is made all the same: it then ends when the
    // device takes bytes, as it would without the platform.
    bool waking = make_wake_timer();
    struct itimerspec on = {{0, DEVICE_WAKE_NS}, {0, DEVICE_WAKE_NS}}, off = {};
    if (waking) waking = ::timer_settime(wake_timer, 0, &on, nullptr) == 0;
    ssize_t n = ::write(fd, bytes, count);
    int e = errno;
    // A wake already sent lands in a later call, which ends as one an
    // interruption ended: every caller makes such a call again.
    if (waking) (void)::timer_settime(wake_timer, 0, &off, nullptr);
    errno = e;
    return n;
}

bool linux_waits(int fd) {
    signed char kind = fd >= 0 && fd < KNOWN_FDS ? fd_kind[fd].load(std::memory_order_relaxed) : 0;
    if (kind == 0) {
        struct stat st;
        if (fstat(fd, &st) != 0) return false;  // the call itself reports it
        kind = S_ISREG(st.st_mode) ? 1 : 2;
        if (fd >= 0 && fd < KNOWN_FDS) fd_kind[fd].store(kind, std::memory_order_relaxed);
    }
    return kind == 2;
}

size_t linux_write_room(int fd) {
    static const long page = sysconf(_SC_PAGESIZE);
    int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    if (capacity < 0) return SIZE_MAX;  // a device: it has no room to count (a write to it that blocks ends on a signal)
    int queued = 0;
    if (page <= 0 || ::ioctl(fd, FIONREAD, &queued) != 0 || queued < 0) return PIPE_BUF;
    long free_pages = capacity / page - (queued + page - 1) / page - 1;
    return free_pages > 1 ? size_t(free_pages * page) : size_t(PIPE_BUF);
}

namespace {

HostStatus cancelled_wait() {
    plat_fail(DOSERR_OTHER, ECANCELED);
    return HOST_FAILED;
}

}  // namespace

void linux_fd_opened(int fd, bool regular) {
    if (fd >= 0 && fd < KNOWN_FDS) fd_kind[fd].store(regular ? 1 : 2, std::memory_order_relaxed);
}

void linux_fd_closed(int fd) {
    if (fd >= 0 && fd < KNOWN_FDS) fd_kind[fd].store(0, std::memory_order_relaxed);
}

HostStatus linux_wait(int fd, bool for_write, int timeout_ms) {
    if (!linux_waits(fd)) return HOST_OK;
    struct pollfd p[2] = {{fd, short(for_write ? POLLOUT : POLLIN), 0}, {-1, POLLIN, 0}};
    if (worker) {
        if (cancelled.load()) return cancelled_wait();
        p[1].fd = cancel_pipe[0];
    } else if (plat_break_takeable()) {
        p[1].fd = break_read.load();
    }
    int r = ::poll(p, 2, timeout_ms);
    if (r < 0 && errno == EINTR) return HOST_INTERRUPTED;
    if (r < 0) {
        plat_fail_errno(errno);
        return HOST_FAILED;
    }
    if (r == 0) {
        plat_fail(DOSERR_OTHER, ETIMEDOUT);
        return HOST_FAILED;
    }
    if (p[1].fd >= 0 && (p[1].revents & POLLIN)) {
        if (worker) return cancelled_wait();
        // Taken now: the handler runs before the call is made again (a byte
        // of an interruption already taken only makes one more try).
        drain(p[1].fd);
        return HOST_INTERRUPTED;
    }
    return HOST_OK;  // ready, or an error or hang-up the call itself reports
}

HostStatus host_break_catch(bool catching) {
    if (catching && break_read.load() < 0) {
        int ends[2];
        if (!make_pipe(ends)) {
            plat_fail_errno(errno);
            return HOST_FAILED;
        }
        break_read.store(ends[0]);
        break_write.store(ends[1]);
    }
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

void host_thread_begin() {
    // Without its pipe a worker's wait cannot be cancelled: it waits as a
    // plain call would, and its stop waits for it.
    make_cancel_pipe();
    worker = true;
}

void host_thread_end() {
    delete_wake_timer();
    worker = false;
}

HostStatus host_cancel_waits(bool cancel) {
    make_cancel_pipe();
    cancelled.store(cancel);
    if (cancel_pipe[0] < 0) return HOST_OK;
    if (cancel) {
        if (::write(cancel_pipe[1], "", 1) < 0 && errno != EAGAIN) {
            plat_fail_errno(errno);
            return HOST_FAILED;
        }
    } else {
        drain(cancel_pipe[0]);
    }
    return HOST_OK;
}
