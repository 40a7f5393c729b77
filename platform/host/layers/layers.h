// The test layers of the host stack (test builds only): what they share and
// how they are stacked. Each layer is a HostOps table whose operations do
// the layer's work and call the table below it; layers.cpp stacks them at
// static initialisation, bottom first: crash, interruption, fault.
//
// The crash layer's states. A power loss keeps what was committed (a file's
// data flushed by its commit; the names of a directory whose entries were
// committed, as a commit with a name and every rename commit them) and may
// keep or drop anything else. At the chosen call the layer makes one such
// state on the real files and ends the process (std::_Exit, status
// CRASH_STATUS), whatever the other threads were doing:
//   dropped  the call is not made; every name the run touched is as it was
//            last committed (or as it was at the start), holding the data
//            its file had at its last commit (new files: nothing);
//   kept     the call is made; everything stays as the host has it;
//   names    the call is not made; every name as last committed, holding
//            the data its file has now (data kept, the name changes not
//            committed lost: at a rename, that rename).
#pragma once
#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/host/host.h"

constexpr int CRASH_STATUS = 86;  // the status of a process the crash layer ended

enum CrashHow : int { CRASH_DROPPED, CRASH_KEPT, CRASH_NAMES };

// Each layer's table on the one below; the table below is kept for calls.
const HostOps* crash_layer(const HostOps* below);
const HostOps* break_layer(const HostOps* below);
const HostOps* fault_layer(const HostOps* below);

void crash_arm(uint64_t at, CrashHow how);  // at host call at (from 1); 0 disarms
void break_arm(uint64_t at);                // likewise
// The host's side of the layers (layers/host_<host>_layers.cpp): the
// interruption as the user makes it; whether the crash layer can make its
// states on this host (null), or why not; whether the names of files the
// run holds open can be removed only once they are closed (Windows).
void host_layer_interrupt();
const char* host_layer_crash_refused();
bool host_layer_crash_closes();

// The last component of a host path ("/" or, on Windows, "\\" separates).
std::string layer_last_name(const char* path);

// The operations that move data (the reads and writes: each has a type of
// its own), the ones a pending interruption may end before they start.
template <auto Op>
constexpr bool moves_data =
    std::is_same_v<decltype(Op), decltype(&HostOps::read)> || std::is_same_v<decltype(Op), decltype(&HostOps::pread)> ||
    std::is_same_v<decltype(Op), decltype(&HostOps::write)> || std::is_same_v<decltype(Op), decltype(&HostOps::pwrite)>;

// A HostOps operation Op made through a layer L: L::before(moves data,
// &status) runs first (true: the call ends there with that status), then
// the call below.
template <typename L, auto Op>
struct Through;
template <typename L, typename... A, HostStatus (*HostOps::*Op)(A...)>
struct Through<L, Op> {
    static HostStatus call(A... a) {
        HostStatus st = HOST_OK;
        if (L::before(moves_data<Op>, &st)) return st;
        return (L::below->*Op)(a...);
    }
};
