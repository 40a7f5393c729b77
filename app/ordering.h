// Message ordering: the order relation of the index, the list operations and
// entry locks the sort is made of, the sort itself (fast, and the walk kept
// as its reference) and how it cuts the list.
#pragma once
#include <cstdint>

#include "app/msgindex.h"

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
