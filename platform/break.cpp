// Interruption: SIGINT, SIGTERM and SIGHUP are held as a flag and handed to
// the program's handler on the main thread, where it can tidy up its files.
#include <atomic>
#include <csignal>
#include <thread>

#include "platform/dos.h"

namespace {

std::atomic<int> pending{0};
DosBreakHandler handler = nullptr;
bool running = false;
std::thread::id main_thread;

extern "C" void on_signal(int sig) { pending.store(sig); }

}  // namespace

void dos_set_break_handler(DosBreakHandler h) {
    handler = h;
    main_thread = std::this_thread::get_id();
    struct sigaction sa = {};
    sa.sa_handler = h ? on_signal : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a blocked read ends and the handler runs
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void dos_check_break() {
    if (!handler || running || std::this_thread::get_id() != main_thread) return;
    int sig = pending.exchange(0);
    if (!sig) return;
    running = true;
    handler(sig);
    running = false;
}

void dos_break_exit(int how) {
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(how, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, how);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(how);
    std::_Exit(128 + how);
}
