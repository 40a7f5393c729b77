// Windows side of the test layers: a Ctrl-C given to the platform's break
// entry, as the console's control handler gives it (a real console event
// would reach every process of the console, the test's own too); the call
// it meets ends before it starts, as the handler's cancel ends it. No crash
// layer: its states are made by removing and making anew names whose files
// the process holds open, which Windows refuses for files open without
// delete sharing.
#include "platform/dos/dos.h"
#include "platform/host/layers/layers.h"

void host_layer_interrupt() { plat_break_raised(DOS_BREAK_CTRL_C); }

const char* host_layer_crash_refused() {
    return "QUILVEX_TEST_CRASH: no crash layer on Windows (open files cannot be removed under the run)";
}
