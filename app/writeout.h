// The ordered write-out: the messages of the ordered index, one copy of each
// number, from the source to the output.
#pragma once
#include <cstdint>

#include "app/msgindex.h"
#include "platform/streams/textstream.h"

// Copies the messages of the ordered list from source to output, skipping
// the repeated copies of a number, with its progress and its end shown.
void write_ordered(TextStream* source, TextStream* output);
// Logs joined: the write-out reads each range from the part of the index's
// offsets it lies in, [base, next part's base), offsets made the part's own
// (an `end` of 0 runs to the end of the part). None (count 0): every range
// is read from the source given.
struct SourcePart {
    TextStream* stream;  // a read stream over the part's file
    int32_t base;        // the part's first byte in the index's offsets
};
extern SourcePart* source_parts;
extern uint16_t source_part_count;
// Copies the lines of one range (end 0: to the end of the file). The file's
// last line, when no line end closes it, is written with one added.
void copy_range(TextStream* source, int32_t start, int32_t end, TextStream* output);
// Set when the write-out was cut short by "vm_lock error!": the output lacks
// messages and the driver must not let it replace the log.
extern int16_t write_aborted;
