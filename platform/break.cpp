// Interruption: the host records each interruption as a pending kind; the
// program's handler runs on the main thread at its next platform call (or
// dos_check_break), where it can tidy up its files, and never inside the
// host's signal handling.
#include <atomic>
#include <thread>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/faults.h"
#include "platform/host.h"

namespace {

std::atomic<int> pending{0};  // DOS_BREAK_* kind of the interruption not yet handled, 0 = none
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
DosBreakHandler handler = nullptr;
bool running = false;         // the handler is running: interruptions wait
std::thread::id main_thread;  // the thread that set the handler

}  // namespace

void plat_break_raised(int how) { pending.store(how); }
int plat_break_pending() { return pending.load(); }

int dos_set_break_handler(DosBreakHandler h) {
    handler = h;
    main_thread = std::this_thread::get_id();
    if (!h) pending.store(0);
    return host_break_catch(h != nullptr) == HOST_OK ? 0 : -1;
}

void dos_check_break() {
    if (pending.load(std::memory_order_relaxed) == 0) return;
    if (!handler || running || std::this_thread::get_id() != main_thread) return;
    int how = pending.exchange(0);
    if (how == 0) return;
    running = true;
    handler(how);
    running = false;
}

void dos_break_exit(int how) {
    con_flush();
    faults_at_exit();
    host_break_end(how);
}
