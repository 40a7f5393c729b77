// Interruption: the host records each interruption as a pending kind; the
// program's handler runs on the main thread at its next platform call (or
// dos_check_break), where it can tidy up its files, and never inside the
// host's signal handling. While the handler runs, or while the program
// holds interruptions (dos_hold_break), they wait.
#include <atomic>
#include <thread>

#include "platform/dos/console.h"
#include "platform/dos/dos.h"
#include "platform/host/faults.h"
#include "platform/host/host.h"

namespace {

std::atomic<int> pending{0};  // DOS_BREAK_* kind of the interruption not yet handled, 0 = none
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
DosBreakHandler handler = nullptr;  // main thread's
std::atomic<bool> running{false};   // the handler is running: interruptions wait (set by the main thread)
int holds = 0;                      // main thread's: dos_hold_break(1) calls not yet let go
std::thread::id main_thread;        // the thread that set the handler

bool on_main_thread() { return std::this_thread::get_id() == main_thread; }

}  // namespace

void plat_break_raised(int how) { pending.store(how); }
int plat_break_pending() { return pending.load(); }

bool plat_break_takeable() { return on_main_thread() && handler && !running.load() && holds == 0; }

bool plat_break_handling() { return running.load() && on_main_thread(); }

int dos_set_break_handler(DosBreakHandler h) {
    handler = h;
    main_thread = std::this_thread::get_id();
    if (!h) pending.store(0);
    return host_break_catch(h != nullptr) == HOST_OK ? 0 : -1;
}

void dos_check_break() {
    if (pending.load(std::memory_order_relaxed) == 0) return;
    if (!plat_break_takeable()) return;
    int how = pending.exchange(0);
    if (how == 0) return;
    running.store(true);
    handler(how);
    running.store(false);
}

void dos_hold_break(int hold) {
    if (!on_main_thread()) return;
    if (hold) {
        ++holds;
        return;
    }
    if (holds > 0 && --holds == 0) dos_check_break();
}

void dos_break_exit(int how) {
    con_flush();
    faults_at_exit();
    host_break_end(how);
}
