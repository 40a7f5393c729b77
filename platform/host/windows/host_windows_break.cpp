// Windows host: Ctrl-C, Ctrl-Break and the console's close (and the user's
// logoff, the system's shutdown) through a console control handler. The
// system runs the handler on a thread of its own: it records the kind and
// cancels the main thread's blocking read or write (CancelSynchronousIo)
// until the main thread has taken the interruption, so that the program's
// handler runs there. A close, logoff or shutdown ends the process once the
// handler returns, so for those the handler thread waits: the main thread's
// clean-up ends the process (or the system does, when its time is up).
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform/host/windows/host_windows.h"

namespace {

constexpr DWORD WAKE_EVERY_MS = 5;
constexpr DWORD STATUS_CONTROL_C_EXIT_CODE = 0xC000013Au;

std::atomic<HANDLE> main_thread{nullptr};  // a real handle of the thread that set the handler
std::atomic<bool> catching{false};

int kind_of(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return DOS_BREAK_CTRL_C;
    case CTRL_BREAK_EVENT:
        return DOS_BREAK_CTRL_BREAK;
    case CTRL_CLOSE_EVENT:
        return DOS_BREAK_HANGUP;
    default:
        return DOS_BREAK_TERMINATE;  // logoff, shutdown
    }
}

BOOL WINAPI on_control(DWORD event) {
    if (!catching.load()) {
        // The default action, as Windows takes it (wine would end the
        // process with status 0).
        if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ExitProcess(STATUS_CONTROL_C_EXIT_CODE);
        return FALSE;
    }
    int how = kind_of(event);
    plat_break_raised(how);
    // A read the main thread is about to start when the first cancel comes
    // is cancelled by the next one.
    while (plat_break_pending() == how) {
        if (HANDLE t = main_thread.load()) CancelSynchronousIo(t);
        Sleep(WAKE_EVERY_MS);
    }
    if (how == DOS_BREAK_HANGUP || how == DOS_BREAK_TERMINATE) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

// The handler is there from the program's start: without a break handler
// of the program's it ends the process as Windows' own default does (wine's
// would end it with status 0), and a Ctrl-C that comes early meets it.
const bool installed_at_start = SetConsoleCtrlHandler(on_control, TRUE) != 0;

HostStatus host_break_catch(bool catching_now) {
    if (catching_now) {
        // The handle of an earlier main thread stays open: the control
        // thread may be using it.
        HANDLE self;
        if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            win_fail(GetLastError());
            return HOST_FAILED;
        }
        main_thread.store(self);
    }
    catching.store(catching_now);
    // Set once and left: with nothing to catch it gives the default action.
    static bool installed = installed_at_start;
    if (catching_now && !installed) {
        if (!SetConsoleCtrlHandler(on_control, TRUE)) {
            catching.store(false);
            win_fail(GetLastError());
            return HOST_FAILED;
        }
        installed = true;
    }
    return HOST_OK;
}

// As the system ends a process on Ctrl-C, whatever the interruption was.
void host_break_end(int) { ExitProcess(STATUS_CONTROL_C_EXIT_CODE); }

// The system runs the control handler on a thread of its own and the
// wake-up goes to the main thread alone: other threads have nothing to hold.
HostStatus host_hold_breaks(bool) { return HOST_OK; }

// Worker threads: each notes a real handle of itself, so that a cancel can
// end its blocking read or write (CancelSynchronousIo). A canceller thread
// keeps at it every few milliseconds while the cancel is on, since a call
// about to begin when one cancel comes is ended by the next; the worker
// looks at the cancel before each call and fails it then.
namespace {

std::mutex workers_lock;
std::vector<HANDLE> workers;       // guarded by workers_lock: a real handle of each live worker
thread_local HANDLE self_handle = nullptr;  // the worker's own entry in workers
std::atomic<bool> waits_cancelled{false};
std::thread canceller;             // the cancelling thread's: started and joined by host_cancel_waits

void cancel_loop() {
    while (waits_cancelled.load()) {
        {
            std::lock_guard<std::mutex> hold(workers_lock);
            for (HANDLE t : workers) CancelSynchronousIo(t);
        }
        Sleep(WAKE_EVERY_MS);
    }
}

}  // namespace

bool win_waits_cancelled() { return self_handle != nullptr && waits_cancelled.load(); }

void host_thread_begin() {
    HANDLE self;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return;  // not cancellable: its stop waits for its calls
    std::lock_guard<std::mutex> hold(workers_lock);
    try {
        workers.push_back(self);
    } catch (const std::bad_alloc&) {
        CloseHandle(self);
        return;
    }
    self_handle = self;
}

void host_thread_end() {
    if (!self_handle) return;
    std::lock_guard<std::mutex> hold(workers_lock);
    workers.erase(std::remove(workers.begin(), workers.end(), self_handle), workers.end());
    CloseHandle(self_handle);
    self_handle = nullptr;
}

HostStatus host_cancel_waits(bool cancel) {
    if (cancel == waits_cancelled.load()) return HOST_OK;
    waits_cancelled.store(cancel);
    if (!cancel) {
        if (canceller.joinable()) canceller.join();
        return HOST_OK;
    }
    try {
        canceller = std::thread(cancel_loop);
    } catch (const std::exception&) {
        // One cancel for the calls under way; a worker looks before each new one.
        std::lock_guard<std::mutex> hold(workers_lock);
        for (HANDLE t : workers) CancelSynchronousIo(t);
    }
    return HOST_OK;
}
