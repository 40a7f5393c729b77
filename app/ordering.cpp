// Message ordering, the pieces every ordering of the index is made of: the
// order relation (by number; of equal numbers the copy that stands later in
// the log first), locking an entry (at most three at a time), taking an
// entry out of the list and linking it in, and the percentages shown.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include "app/console_texts.h"
#include "app/msgindex.h"
#include "platform/dos/console.h"
#include "platform/dos/dos.h"

int16_t entries_locked = 0;
int16_t entries_locked_peak = 0;
uint32_t dirty_unlocks = 0;

constexpr int16_t MAX_ENTRIES_LOCKED = 3;
constexpr int VM_FATAL_STATUS = 255;

namespace {

// A list that cannot be read cannot be ordered or written out; the
// program's exit leaves the log as it was.
[[noreturn]] void end_unreadable() {
    con_out("vm_lock error!\n");
    std::exit(VM_FATAL_STATUS);
}

}  // namespace

void* lock_or_end(VmHandle handle) {
    void* block = vm_lock(handle);
    if (!block) end_unreadable();
    return block;
}

void* load_or_end(VmHandle handle, int16_t dirty) {
    void* block = vm_load(handle, dirty);
    if (!block) end_unreadable();
    return block;
}

const MessageEntry* peek_entry(VmHandle handle) {
    const void* entry = vm_load(handle, 0);
    if (!entry) end_unreadable();
    return static_cast<const MessageEntry*>(entry);
}

MessageEntry* lock_entry(VmHandle handle) {
    auto* entry = static_cast<MessageEntry*>(lock_or_end(handle));
    entries_locked++;
    assert(entries_locked <= MAX_ENTRIES_LOCKED);
    if (entries_locked > entries_locked_peak) entries_locked_peak = entries_locked;
    return entry;
}

void unlock_entry(VmHandle handle, int16_t dirty) {
    assert(entries_locked > 0);
    entries_locked--;
    if (dirty == 1) dirty_unlocks++;
    vm_unlock(handle, dirty);
}

int entry_goes_after(const MessageEntry* a, const MessageEntry* b) {
    return a->number > b->number || (a->number == b->number && a->start < b->start);
}

void unlink_entry(MessageEntry* entry) {
    if (entry->prev) {
        MessageEntry* before = lock_entry(entry->prev);
        before->next = entry->next;
        unlock_entry(entry->prev, 1);
    } else {
        entry_head = entry->next;
    }
    if (entry->next) {
        MessageEntry* after = lock_entry(entry->next);
        after->prev = entry->prev;
        unlock_entry(entry->next, 1);
    }
}

void insert_entry_after(VmHandle place, MessageEntry* place_entry, VmHandle handle,
                        MessageEntry* entry) {
    VmHandle successor = place ? place_entry->next : entry_head;
    if (successor) {
        MessageEntry* after = lock_entry(successor);
        after->prev = handle;
        unlock_entry(successor, 1);
    }
    if (place)
        place_entry->next = handle;
    else
        entry_head = handle;
    entry->next = successor;
    entry->prev = place;
}

void show_percent(uint32_t step, int32_t* last_shown) {
    dos_check_break();  // an interruption is answered in the long phases too
    auto percent = static_cast<int32_t>(int64_t{step} * 100 / int64_t{entry_count});
    if (percent == *last_shown) return;
    show_message(msg_format(" %2ld%%\r", static_cast<long>(percent)));
    *last_shown = percent;
}

