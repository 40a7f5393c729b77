// Linux side of the test layers: SIGINT sent to the process, so that it
// comes through the real signal path (a thread that holds interruptions
// leaves it to the main thread, as a user's Ctrl-C is left); the crash
// layer's states made by removing and making names of open files.
#include <signal.h>
#include <unistd.h>

#include "platform/host/layers/layers.h"

void host_layer_interrupt() { (void)::kill(::getpid(), SIGINT); }

const char* host_layer_crash_refused() { return nullptr; }

// A name goes while its file is open: the run's handles stay as they are.
bool host_layer_crash_closes() { return false; }
