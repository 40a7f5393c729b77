// Message ordering: relinks the index in place into message-number order, the
// latest copy of a repeated message first. Natural merge sort of the linked
// list: the list is cut into runs (stretches already in order, or in reverse
// order, which are turned round), and adjacent runs are merged depth first,
// as a binary counter adds, so that small merges happen while their pages are
// still in memory and every merge stays within the pages of its two runs.
// n log n at worst, one read-only pass for a log in order.
//
// Nothing of the index leaves the manager: the sort holds copies of at most
// three entries, and the stack of pending runs lives in a manager block.
#include <cassert>
#include <cstdlib>
#include "app/console_texts.h"
#include "app/msgindex.h"
#include "platform/console.h"

int16_t entries_locked = 0;
int16_t entries_locked_peak = 0;
uint32_t dirty_unlocks = 0;

constexpr int16_t MAX_ENTRIES_LOCKED = 3;
constexpr int VM_FATAL_STATUS = 255;

MessageEntry* lock_entry(VmHandle handle) {
    auto* entry = static_cast<MessageEntry*>(vm_lock(handle));
    if (!entry) {
        // A list that cannot be read cannot be ordered or written out; the
        // program's exit leaves the log as it was.
        con_out("vm_lock error!\n");
        std::exit(VM_FATAL_STATUS);
    }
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
    auto percent = static_cast<int32_t>(int64_t{step} * 100 / int64_t{entry_count});
    if (percent == *last_shown) return;
    show_message(msg_format(" %2ld%%\r", static_cast<long>(percent)));
    *last_shown = percent;
}

namespace {

// A copy of one entry, taken under a short lock.
struct Probe {
    VmHandle handle;  // 0: none
    MessageEntry entry;
};

Probe read_entry(VmHandle handle) {
    Probe p{handle, {}};
    if (handle) {
        p.entry = *lock_entry(handle);
        unlock_entry(handle, 0);
    }
    return p;
}

void set_next(VmHandle handle, VmHandle next) {
    if (!handle) {
        entry_head = next;
        return;
    }
    lock_entry(handle)->next = next;
    unlock_entry(handle, 1);
}

void set_prev(VmHandle handle, VmHandle prev) {
    if (!handle) return;
    lock_entry(handle)->prev = prev;
    unlock_entry(handle, 1);
}

// Progress: the percentages of the walk, one step per entry, spread over the
// work of the sort. Work is counted in entry visits; per_entry is the number
// of visits an entry costs in all (known once the runs are counted).
struct Progress {
    uint32_t step;       // entries counted as done
    int32_t last_shown;  // last percentage shown
    uint64_t work;       // visits made so far
    uint64_t per_entry;  // visits per entry, at least 1
};

void progress_add(Progress& p, uint64_t visits) {
    p.work += visits;
    uint64_t target = p.work / p.per_entry;
    if (target < 1) target = 1;
    if (target > entry_count) target = entry_count;
    while (p.step < target) show_percent(++p.step, &p.last_shown);
}

uint64_t ceil_log2(uint64_t x) {
    uint64_t levels = 0;
    while ((uint64_t{1} << levels) < x) levels++;
    return levels;
}

// Visits per entry of a list cut into runs: the count, the turning round and
// the cutting, then one merge per level of the binary counter.
uint64_t visits_per_entry(uint64_t runs, int reversed_run) {
    if (runs <= 1) return reversed_run ? 2 : 1;
    return 2 + ceil_log2(runs);
}

struct Run {
    VmHandle head;
    VmHandle tail;
    uint32_t length;
    int descending;  // 1: every entry goes before the one ahead of it
};

// Finds the run that begins with first: the longest stretch in which each
// entry goes after the one before it, or, when the second entry goes before
// the first, in which each goes before it. following receives the entry after
// the run (handle 0 at the end of the list).
void find_run(const Probe& first, Run& run, Probe& following, Progress& progress) {
    run = Run{first.handle, first.handle, 1, 0};
    Probe current = first;
    progress_add(progress, 1);
    following = read_entry(current.entry.next);
    if (!following.handle) return;
    run.descending = !entry_goes_after(&following.entry, &current.entry);
    while (following.handle &&
           entry_goes_after(&following.entry, &current.entry) != run.descending) {
        current = following;
        run.tail = current.handle;
        run.length++;
        progress_add(progress, 1);
        following = read_entry(current.entry.next);
    }
}

// Turns a run in reverse order round in place; returns its new head.
VmHandle reverse_run(const Run& run, VmHandle successor) {
    VmHandle before = 0;
    VmHandle new_next = successor;
    for (VmHandle at = run.head;;) {
        MessageEntry* entry = lock_entry(at);
        if (at == run.head) before = entry->prev;
        VmHandle old_next = entry->next;
        int last = at == run.tail;
        entry->next = new_next;
        entry->prev = last ? before : old_next;
        unlock_entry(at, 1);
        if (last) break;
        new_next = at;
        at = old_next;
    }
    set_next(before, run.tail);
    set_prev(successor, run.head);
    return run.tail;
}

// Links entry in after tail (0: at the front of the list), unless it follows
// tail already; tail_next is what tail's next names now.
void link_after(VmHandle tail, VmHandle tail_next, VmHandle entry) {
    if (tail_next == entry) return;
    set_next(tail, entry);
    set_prev(entry, tail);
}

// Merges run a (up to b_head) with run b (up to successor), both in order
// and adjacent in the list; returns the head of the merged run. Entries are
// taken in list order from each run; links change only where the merged
// order switches from one run to the other.
VmHandle merge_runs(VmHandle a_head, VmHandle b_head, VmHandle successor, Progress& progress) {
    Probe a = read_entry(a_head);
    Probe b = read_entry(b_head);
    VmHandle a_tail = b.entry.prev;
    VmHandle tail = a.entry.prev;  // last entry of the merged part; 0 at the front
    VmHandle tail_next = a_head;
    VmHandle merged_head = 0;

    while (a.handle && b.handle) {
        int take_b = entry_goes_after(&a.entry, &b.entry);
        Probe& taken = take_b ? b : a;
        link_after(tail, tail_next, taken.handle);
        if (!merged_head) merged_head = taken.handle;
        tail = taken.handle;
        tail_next = taken.entry.next;
        progress_add(progress, 1);
        VmHandle end = take_b ? successor : b_head;
        taken = tail_next == end ? Probe{0, {}} : read_entry(tail_next);
    }
    if (a.handle) {
        // The rest of run a closes the merged run: its tail now leads on to
        // the successor.
        link_after(tail, tail_next, a.handle);
        set_next(a_tail, successor);
        set_prev(successor, a_tail);
    } else {
        link_after(tail, tail_next, b.handle);
    }
    return merged_head;
}

// The runs waiting to be merged, oldest first, in a manager block. A binary
// counter over 32-bit run counts never holds more than 33 runs.
constexpr int RUN_STACK_DEPTH = 33;
struct RunStack {
    uint32_t depth;
    VmHandle head[RUN_STACK_DEPTH];
    uint32_t length[RUN_STACK_DEPTH];
};

VmHandle run_stack = 0;

RunStack* lock_stack() {
    auto* stack = static_cast<RunStack*>(vm_lock(run_stack));
    if (!stack) {
        con_out("vm_lock error!\n");
        std::exit(VM_FATAL_STATUS);
    }
    return stack;
}

void push_run(VmHandle head, uint32_t length) {
    RunStack* stack = lock_stack();
    assert(stack->depth < RUN_STACK_DEPTH);
    stack->head[stack->depth] = head;
    stack->length[stack->depth] = length;
    stack->depth++;
    vm_unlock(run_stack, 1);
}

uint32_t stack_depth() {
    uint32_t depth = lock_stack()->depth;
    vm_unlock(run_stack, 0);
    return depth;
}

// Merges the two newest runs; successor is the entry after the newer one.
void merge_top(VmHandle successor, Progress& progress) {
    RunStack* stack = lock_stack();
    assert(stack->depth >= 2);
    uint32_t top = stack->depth - 1;
    VmHandle a_head = stack->head[top - 1];
    VmHandle b_head = stack->head[top];
    uint32_t length = stack->length[top - 1] + stack->length[top];
    vm_unlock(run_stack, 0);

    uint64_t before = progress.work;
    VmHandle merged = merge_runs(a_head, b_head, successor, progress);
    // The entries of the rest that was linked as a whole count as visited.
    progress_add(progress, length - (progress.work - before));

    stack = lock_stack();
    stack->depth--;
    stack->head[top - 1] = merged;
    stack->length[top - 1] = length;
    vm_unlock(run_stack, 1);
}

// Counts the runs without changing anything; sets reversed_run when a run in
// reverse order was met.
uint64_t count_runs(Progress& progress, int& reversed_run) {
    uint64_t runs = 0;
    uint64_t seen = 0;
    reversed_run = 0;
    Run run;
    Probe following;
    for (Probe p = read_entry(entry_head); p.handle; p = following) {
        find_run(p, run, following, progress);
        runs++;
        seen += run.length;
        if (run.length > 1 && run.descending) reversed_run = 1;
        // Estimate the runs still to come from those met so far.
        uint64_t estimate = following.handle ? (runs * entry_count + seen - 1) / seen : runs;
        progress.per_entry = visits_per_entry(estimate, reversed_run);
    }
    return runs;
}

void cut_and_merge(Progress& progress) {
    uint32_t runs_pushed = 0;
    Run run;
    Probe following;
    for (Probe p = read_entry(entry_head); p.handle; p = following) {
        find_run(p, run, following, progress);
        VmHandle head = run.head;
        if (run.length > 1 && run.descending) head = reverse_run(run, following.handle);
        push_run(head, run.length);
        runs_pushed++;
        for (uint32_t count = runs_pushed; (count & 1) == 0; count >>= 1)
            merge_top(following.handle, progress);
    }
    while (stack_depth() > 1) merge_top(0, progress);
}

}  // namespace

void sort_entries() {
    if (!entry_head) {
        show_message(msg_format(sjis(" →処理完了\n")));
        return;
    }
    // The stack is taken before anything is shown: without it the walk
    // orders the list, with the same result and the same texts.
    run_stack = vm_alloc(sizeof(RunStack));
    if (!run_stack) {
        sort_entries_walk();
        return;
    }
    lock_stack()->depth = 0;
    vm_unlock(run_stack, 1);

    Progress progress{0, -1, 0, 1};
    progress_add(progress, 0);
    int reversed_run = 0;
    uint64_t runs = count_runs(progress, reversed_run);
    if (runs > 1 || reversed_run) {
        progress.per_entry = visits_per_entry(runs, reversed_run);
        cut_and_merge(progress);
    }
    progress_add(progress, uint64_t{entry_count} * progress.per_entry);
    vm_free(run_stack);
    run_stack = 0;
    assert(entries_locked == 0);
    show_message(msg_format(sjis(" →処理完了\n")));
}
