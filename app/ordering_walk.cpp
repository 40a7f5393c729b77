// Ordering by one walk over the list: an entry that belongs before the end of
// the ordered part is moved backwards to its place. A log in order costs one
// pass; a log in reverse order costs time quadratic in its messages, so the
// run orders with sort_entries, and this walk is the reference it must match.
#include "app/console_texts.h"
#include "app/msgindex.h"
#include "platform/dos/console.h"

namespace {

// Moves the locked, out-of-place entry backwards to its place, searching from
// the end of the ordered part towards the front.
void move_backwards(VmHandle handle, MessageEntry* entry) {
    unlink_entry(entry);
    VmHandle candidate = entry->prev;
    while (true) {
        MessageEntry* place = lock_entry(candidate);
        if (entry_goes_after(entry, place)) {
            insert_entry_after(candidate, place, handle, entry);
            unlock_entry(candidate, 1);
            return;
        }
        VmHandle earlier = place->prev;
        unlock_entry(candidate, 0);
        if (!earlier) {
            insert_entry_after(0, nullptr, handle, entry);
            return;
        }
        candidate = earlier;
    }
}

}  // namespace

void sort_entries_walk() {
    uint32_t step = 0;
    int32_t last_shown = -1;
    MessageEntry last_in_order{};  // copy of the entry ending the ordered part
    int have_last = 0;

    VmHandle current = entry_head;
    while (current) {
        show_percent(++step, &last_shown);
        MessageEntry* entry = lock_entry(current);
        VmHandle following = entry->next;
        if (have_last && entry_goes_after(&last_in_order, entry)) {
            move_backwards(current, entry);
            unlock_entry(current, 1);
        } else {
            last_in_order = *entry;
            have_last = 1;
            unlock_entry(current, 0);
        }
        current = following;
    }
    show_message(msg_format(sjis(" →処理完了\n")));
}
