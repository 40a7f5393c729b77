// The message index: one fixed 20-byte block per message, linked in a list.
// Built by the log scan, ordered by the sort, read by the write-out.
#pragma once
#include <cstdint>
#include "platform/textstream.h"
#include "vm/vm_dos.h"

struct MessageEntry {
    VmHandle next;   // following entry, 0 for the last
    VmHandle prev;   // preceding entry, 0 for the first
    int32_t number;  // message number of the header line
    int32_t start;   // offset of the header line's first byte
    int32_t end;     // offset where the range ends (excluded); 0 = end of file
};
static_assert(sizeof(MessageEntry) == 20, "MessageEntry is a 20-byte block");

constexpr int LINE_BUFFER_SIZE = 4225;
constexpr int LINE_READ_MAX = 4223;       // bytes of one read, before its NUL
constexpr int CONFERENCE_FIELD = 82;      // 81 bytes and a NUL that is never written

extern VmHandle entry_head;
extern uint32_t entry_count;
extern char pending_conference[CONFERENCE_FIELD];
extern char conference_header[CONFERENCE_FIELD];
extern char line_buffer[LINE_BUFFER_SIZE];

// Set when a phase was cut short by "vm_alloc error!" or "vm_lock error!":
// the index or the output is then incomplete and the driver must not let it
// replace the log.
extern int16_t scan_aborted;
extern int16_t write_aborted;

int is_message_header(const char* line);
int is_conference_header(const char* line);
void scan_log(TextStream* log, TextStream* copy);   // copy: a binary write stream, or null
void sort_entries();
void write_ordered(TextStream* source, TextStream* output);
