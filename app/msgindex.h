// The message index: one fixed 20-byte block per message, linked in a list.
// Built by the log scan, ordered by the sort, read by the write-out.
#pragma once
#include <cstdint>
#include "platform/streams/textstream.h"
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
// Bytes of the log after the Ctrl-Z that ends its text, when any of them is
// not a Ctrl-Z; 0 otherwise, -1 when the file they were counted in could not
// be read. Set by the scan when it has read the whole text: those bytes
// reach neither the index nor the output, only the log's copy.
extern int32_t text_after_eof;
// Set when the log went past 2^31 - 1 bytes, where offsets no longer fit (a
// pipe has no length to refuse beforehand): the index is incomplete.
extern int16_t scan_too_big;

// Set when a phase was cut short by "vm_alloc error!" or "vm_lock error!":
// the index or the output is then incomplete and the driver must not let it
// replace the log.
extern int16_t scan_aborted;
extern int16_t write_aborted;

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

// The order of the index: a goes after b when its number is higher, or, for
// equal numbers, when it stands earlier in the log (the latest copy first).
int entry_goes_after(const MessageEntry* a, const MessageEntry* b);
// Takes a locked entry out of the list; its own links are left as they are.
void unlink_entry(MessageEntry* entry);
// Links the locked entry (handle, entry), not in the list, in after the locked
// entry (place, place_entry), or at the front of the list when place is 0.
void insert_entry_after(VmHandle place, MessageEntry* place_entry, VmHandle handle,
                        MessageEntry* entry);
// Orders the index in n log n with sequential passes over its pages (one
// read-only pass when it is already in order). The list keeps its links: the
// entries' contents (number, start, end) are placed along it in order. Its
// working blocks are taken only where the manager has room for them: with
// fewer, or none (by the walk), it orders all the same, unless
// sort_may_give_up is 1: an index that leaves no room for all of them is
// then left as it is, with sort_gave_up set, for the driver to index again
// with larger pages.
extern int16_t sort_may_give_up;
extern int16_t sort_gave_up;
void sort_entries();
// Whether the manager has room for the fewest blocks the ordering works
// with (taken, secured and given back): 1, or 0 when the ordering would have
// to fall back to the walk, whose time is quadratic in the messages. For an
// index held in memory alone that is cheap; with pages out in the stores the
// driver takes an index without that room as one that outgrew them.
int sort_has_room();
// The same order by one walk that moves each out-of-place entry backwards by
// relinking it: quadratic, kept as the reference the fast ordering must match
// (the same contents in the same order along the list).
void sort_entries_walk();

// Progress of the sort and the write-out: step of entry_count, shown as
// " %2ld%\r" whenever the percentage differs from the last one shown.
void show_percent(uint32_t step, int32_t* last_shown);

// Every lock and unlock of an entry by the sort goes through these, which keep
// the count of entries held locked (never above three) and of dirty unlocks.
// A lock that gives no address shows "vm_lock error!" and ends the program
// with status 255.
MessageEntry* lock_entry(VmHandle handle);
// A look at an entry that is only read, without holding it: valid until the
// next call on the manager. Fails as lock_or_end does.
const MessageEntry* peek_entry(VmHandle handle);
void* lock_or_end(VmHandle handle);  // any block of the sort: locked, or the program ends
// Any block of the sort, not locked (vm_load): valid until the next call on the
// manager; dirty 1 marks its page changed. Fails as lock_or_end does.
void* load_or_end(VmHandle handle, int16_t dirty);
void unlock_entry(VmHandle handle, int16_t dirty);
extern int16_t entries_locked;       // entries locked now
extern int16_t entries_locked_peak;  // most entries locked at once so far
extern uint32_t dirty_unlocks;       // entries unlocked with dirty 1 so far

// How the ordering cuts the list, 0 meaning as far as memory allows: entries
// ordered whole in memory, buckets of one distribution pass, and stretches
// waiting to be ordered (below 2 they are ordered one entry at a time).
extern uint32_t sort_leaf_entries;
extern uint16_t sort_split_ways;
extern uint16_t sort_stack_regions;
// What the last sort_entries did: stretches ordered whole in memory,
// distribution passes, seams merged after ordering chunk by chunk (nearly:
// times that way was taken), stretches ordered one entry at a time.
struct SortCounts {
    uint32_t leaves, distributions, nearly, seams, insertions;
};
extern SortCounts sort_counts;
