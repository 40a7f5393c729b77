// Logs joined (-J): several inputs read in the order given as one log, each
// beginning as a log does, into one new output. The index's offsets are one
// space over the inputs: input k holds the offsets [base, base + length),
// so an entry's start names its input and the order of starts is the order
// of the joined log (a later file's copy of a number is the latest).
#pragma once
#include <cstdint>

#include "app/cmdline.h"
#include "platform/streams/textstream.h"

struct JoinInput {
    PathRecord file;    // as the command line read it; size and stamp again once locked
    int handle;         // open for reading from the command line on; -1 once closed
    int16_t is_stream;  // standard input: read once, copied into the work file
    int32_t base;       // its first byte in the index's offsets
    int32_t length;     // its bytes (standard input's known once it is read)
    uint32_t kept;      // messages of the sorted log whose copy is this input's
};

extern int16_t opt_join;         // -J
extern JoinInput* join_inputs;   // in the order given
extern uint16_t join_count;

// The command line: one more input, as take_input left it in input_file and
// input_handle; is_stream: it is standard input, a pipe or a device. 0, or
// -1 when no room is left for it.
int join_add_input(int16_t is_stream);

// A disk log, single or joined: locked for the whole run (no second run
// reads or replaces it meanwhile), its stamp and length read again from the
// locked handle into file. 0, or 1 after the usage text with the message.
int lock_input(int handle, PathRecord* file);
// Analyse: every input locked as a single input is, its length read again.
// 0, or 1 after the usage text with the message.
int join_open_inputs();
// Every input scanned in turn (standard input copied into copy as it is
// read). 0, or -1 when a read failed: input_file.path then names that input.
int join_scan(TextStream* copy);
// The sum of the inputs' lengths, standard input's included once it is read.
int32_t join_length();
// From the scan: a copy of number in the input being read (the latest so far).
void join_note_message(uint16_t part, int32_t number);
// After the scan: every input's `kept`, the messages whose latest copy it holds.
void join_count_kept();

// Write: a read stream over every input (standard input's over the work file,
// copy_handle) given to the write-out; the first input's is returned, null
// when one cannot be had. join_end_sources lets the others go: 0, or -1 when
// a read of one failed (input_file.path then names it).
TextStream* join_sources(int copy_handle);
int join_end_sources(TextStream* first);
