// The log scan: reads the log line by line, copies it when asked, and builds
// the message index (msgindex.h) with the conference header the output
// begins with. The line buffer is shared with the write-out.
#pragma once
#include <cstdint>

#include "app/msgindex.h"
#include "platform/streams/textstream.h"

constexpr int LINE_BUFFER_SIZE = 4225;
constexpr int LINE_READ_MAX = 4223;       // bytes of one read, before its NUL
constexpr int CONFERENCE_FIELD = 82;      // 81 bytes and a NUL that is never written

extern char pending_conference[CONFERENCE_FIELD];  // the latest conference line, until a message follows it
extern char conference_header[CONFERENCE_FIELD];   // the one the output begins with
extern char line_buffer[LINE_BUFFER_SIZE];         // the line of the scan and the write-out
// Bytes of the log after the Ctrl-Z that ends its text, when any of them is
// not a Ctrl-Z; 0 otherwise, -1 when the file they were counted in could not
// be read. Set by the scan when it has read the whole text: those bytes
// reach neither the index nor the output, only the log's copy.
extern int32_t text_after_eof;
// Set when the log went past 2^31 - 1 bytes, where offsets no longer fit (a
// pipe has no length to refuse beforehand): the index is incomplete.
extern int16_t scan_too_big;

// Set when the scan was cut short by "vm_alloc error!" or "vm_lock error!":
// the index is then incomplete and the driver must not let it replace the log.
extern int16_t scan_aborted;

int is_message_header(const char* line);
int is_conference_header(const char* line);
void scan_log(TextStream* log, TextStream* copy);   // copy: a binary write stream, or null
// scan_log in parts, for logs joined (-J): every part read in turn as if the
// logs were one, except that each begins as a log does (its lines before its
// first header belong to no message; the message before them ends with its
// part, `end` 0). base: the part's first byte in the index's offsets.
void scan_begin();
void scan_part(TextStream* log, TextStream* copy, int32_t base, uint16_t part);
void scan_end();
