// What a way out of the middle of a run must undo, so that no failure costs
// the log: the manager and the EMS layer end the program with exit() on a
// fatal error, wherever the run stands, and the exit hook set here tidies up.
#pragma once
#include "platform/textstream.h"

void guard_install();                                      // the exit hook, once
void guard_copying(TextStream* copy, const char* copy_path);  // the copy is being written
void guard_replacing(const char* copy_path);               // from the open of the output over the input
void guard_output(TextStream* output);                     // the output being written over the input
void guard_clear();                                        // nothing to undo

// After the output over the input was cut short: puts the former log back
// from its byte-for-byte copy; a work file goes only once that has worked,
// otherwise the user is told where the log is.
void put_back_input(const char* copy_path);
void show_log_kept(const char* copy_path);                 // "the former log is kept in ..."
