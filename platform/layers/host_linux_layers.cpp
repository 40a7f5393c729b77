// Linux side of the interruption layer: SIGINT sent to the process, so that
// it comes through the real signal path (a thread that holds interruptions
// leaves it to the main thread, as a user's Ctrl-C is left).
#include <signal.h>
#include <unistd.h>

#include "platform/layers/layers.h"

void host_layer_interrupt() { (void)::kill(::getpid(), SIGINT); }
