// Windows side of the interruption layer: a Ctrl-C given to the platform's
// break entry, as the console's control handler gives it (a real console
// event would reach every process of the console, the test's own too). The
// call it meets ends before it starts, as the handler's cancel ends it.
#include "platform/dos.h"
#include "platform/layers/layers.h"

void host_layer_interrupt() { plat_break_raised(DOS_BREAK_CTRL_C); }
