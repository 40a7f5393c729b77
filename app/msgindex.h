// The message index: one fixed 20-byte block per message, linked in a list.
// Built by the log scan (scan.h), ordered by the sort (ordering.h), read by
// the write-out (writeout.h).
#pragma once
#include <cstdint>
#include "vm/vm_dos.h"

struct MessageEntry {
    VmHandle next;   // following entry, 0 for the last
    VmHandle prev;   // preceding entry, 0 for the first
    int32_t number;  // message number of the header line
    int32_t start;   // offset of the header line's first byte
    int32_t end;     // offset where the range ends (excluded); 0 = end of file
};
static_assert(sizeof(MessageEntry) == 20, "MessageEntry is a 20-byte block");

extern VmHandle entry_head;   // the first entry of the list, 0 when the index is empty
extern uint32_t entry_count;  // entries in the list
