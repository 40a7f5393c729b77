// Windows side of the test layers: a Ctrl-C given to the platform's break
// entry, as the console's control handler gives it (a real console event
// would reach every process of the console, the test's own too); the call
// it meets ends before it starts, as the handler's cancel ends it. The
// crash layer makes its states once the run's handles of the names it
// remakes are closed: a file open without delete sharing can be neither
// removed nor renamed.
#include "platform/dos/dos.h"
#include "platform/host/layers/layers.h"

void host_layer_interrupt() { plat_break_raised(DOS_BREAK_CTRL_C); }

const char* host_layer_crash_refused() { return nullptr; }

bool host_layer_crash_closes() { return true; }
