// Message ordering: relinks the index in place into message-number order, the
// latest copy of a repeated message first. Natural merge sort of the linked
// list: the list is cut into runs (stretches already in order, or in reverse
// order, which are turned round). The runs are ordered in groups of about
// sort_group_entries entries, consecutive in the list and so on few pages
// (the scan allocates entries in list order): within a group adjacent runs
// are merged depth first, as a binary counter adds, while the group's pages
// stay in memory. The ordered groups, whose entries hop over their pages at
// random, are then merged many at a time (up to sort_merge_ways), so each
// entry is fetched from the swap stores once per such merge rather than once
// per level of a binary merge. n log n at worst, one read-only pass for a log
// in order.
//
// Nothing of the index leaves the manager: the sort locks at most three
// entries at once, and the stacks of pending runs and the heads of the runs
// being merged live in manager blocks.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include "app/console_texts.h"
#include "app/msgindex.h"
#include "platform/console.h"

// About twenty pages of entries: a group's merges page within the ceiling.
constexpr uint32_t SORT_GROUP_ENTRIES = 2048;
constexpr uint16_t SORT_MERGE_WAYS = 64;  // a way is 20 bytes: the heap fits one block
uint32_t sort_group_entries = SORT_GROUP_ENTRIES;
uint16_t sort_merge_ways = SORT_MERGE_WAYS;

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
// the cutting, one merge per level of the binary counter within a group, then
// one per many-way merge of the groups.
uint64_t visits_per_entry(uint64_t runs, int reversed_run) {
    if (runs <= 1) return reversed_run ? 2 : 1;
    uint64_t groups = (uint64_t{entry_count} + sort_group_entries - 1) / sort_group_entries;
    uint64_t group_runs = groups > 1 ? (runs + groups - 1) / groups : runs;
    uint64_t group_levels = 0;
    for (uint64_t span = 1; span < groups; span *= sort_merge_ways) group_levels++;
    return 2 + ceil_log2(group_runs) + group_levels;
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

RunStack* lock_stack() { return static_cast<RunStack*>(lock_or_end(run_stack)); }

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

// The ordered groups waiting to be merged, oldest first, each with its level
// of a counter in base sort_merge_ways: that many runs of one level are
// merged into one of the next.
constexpr int GROUP_STACK_DEPTH = 128;
struct GroupStack {
    uint32_t depth;
    VmHandle head[GROUP_STACK_DEPTH];
    uint32_t length[GROUP_STACK_DEPTH];
    uint8_t level[GROUP_STACK_DEPTH];
};

// One run of a many-way merge: a copy of its next entry's key and links, and
// the entry its run stops at. The runs form a heap, the one whose entry goes
// first on top.
struct Way {
    int32_t number;
    int32_t start;
    VmHandle handle;
    VmHandle next;
    VmHandle end;
};
struct MergeHeap {
    uint32_t size;
    Way way[SORT_MERGE_WAYS];
};

VmHandle group_stack = 0;
VmHandle merge_heap = 0;

int way_first(const Way& a, const Way& b) {
    return b.number > a.number || (b.number == a.number && b.start < a.start);
}

void sift_down(MergeHeap* heap, uint32_t at) {
    while (true) {
        uint32_t first = at;
        for (uint32_t child = 2 * at + 1; child <= 2 * at + 2 && child < heap->size; child++)
            if (way_first(heap->way[child], heap->way[first])) first = child;
        if (first == at) return;
        std::swap(heap->way[at], heap->way[first]);
        at = first;
    }
}

Way way_at(VmHandle handle, VmHandle end) {
    Probe p = read_entry(handle);
    return Way{p.entry.number, p.entry.start, handle, p.entry.next, end};
}

// Merges the runs starting at heads[0..count), adjacent in the list in that
// order, the last followed by successor; returns the head of the merged run.
// Entries are taken in order from the heap of the runs' next entries; links
// change only where the merged order leaves a run's own order.
VmHandle merge_ways(const VmHandle* heads, uint32_t count, VmHandle successor, Progress& progress) {
    assert(count >= 2 && count <= sort_merge_ways && count <= SORT_MERGE_WAYS);
    auto* heap = static_cast<MergeHeap*>(lock_or_end(merge_heap));
    heap->size = 0;
    for (uint32_t i = 0; i < count; i++)
        heap->way[heap->size++] = way_at(heads[i], i + 1 < count ? heads[i + 1] : successor);
    for (uint32_t i = heap->size / 2; i-- > 0;) sift_down(heap, i);

    VmHandle tail = read_entry(heads[0]).entry.prev;  // 0 at the front of the list
    VmHandle tail_next = heads[0];
    VmHandle merged_head = 0;
    while (heap->size > 0) {
        Way taken = heap->way[0];
        link_after(tail, tail_next, taken.handle);
        if (!merged_head) merged_head = taken.handle;
        tail = taken.handle;
        tail_next = taken.next;
        progress_add(progress, 1);
        if (heap->size == 1 && taken.end == successor) {
            // The rest of the last run in the list already leads on to the
            // successor.
            tail_next = successor;
            break;
        }
        if (taken.next == taken.end) heap->way[0] = heap->way[--heap->size];
        else heap->way[0] = way_at(taken.next, taken.end);
        sift_down(heap, 0);
    }
    vm_unlock(merge_heap, 0);
    if (tail_next != successor) {
        set_next(tail, successor);
        set_prev(successor, tail);
    }
    return merged_head;
}

// Merges the newest count groups into one of the given level.
void merge_groups(uint32_t count, uint8_t level, VmHandle successor, Progress& progress) {
    VmHandle heads[SORT_MERGE_WAYS];
    auto* stack = static_cast<GroupStack*>(lock_or_end(group_stack));
    assert(count >= 2 && count <= stack->depth);
    uint32_t first = stack->depth - count;
    uint64_t length = 0;
    for (uint32_t i = 0; i < count; i++) {
        heads[i] = stack->head[first + i];
        length += stack->length[first + i];
    }
    vm_unlock(group_stack, 0);

    uint64_t before = progress.work;
    VmHandle merged = merge_ways(heads, count, successor, progress);
    // The entries of the rest that was left linked count as visited.
    progress_add(progress, length - (progress.work - before));

    stack = static_cast<GroupStack*>(lock_or_end(group_stack));
    stack->depth = first + 1;
    stack->head[first] = merged;
    stack->length[first] = static_cast<uint32_t>(length);
    stack->level[first] = level;
    vm_unlock(group_stack, 1);
}

// Whether the newest sort_merge_ways groups are due to be merged: they are of
// one level, or the stack is full. Sets level to the merged group's level.
bool groups_due(uint8_t& level) {
    auto* stack = static_cast<const GroupStack*>(lock_or_end(group_stack));
    uint32_t ways = sort_merge_ways;
    bool due = false;
    if (stack->depth >= ways) {
        due = stack->depth == GROUP_STACK_DEPTH;
        uint8_t top = stack->level[stack->depth - 1];
        uint8_t highest = top;
        bool same = true;
        for (uint32_t i = stack->depth - ways; i < stack->depth; i++) {
            same = same && stack->level[i] == top;
            highest = std::max(highest, stack->level[i]);
        }
        due = due || same;
        level = static_cast<uint8_t>(highest + 1);
    }
    vm_unlock(group_stack, 0);
    return due;
}

// Takes the one run left on the run stack as an ordered group.
void push_group(VmHandle successor, Progress& progress) {
    RunStack* runs = lock_stack();
    assert(runs->depth == 1);
    runs->depth = 0;
    VmHandle head = runs->head[0];
    uint32_t length = runs->length[0];
    vm_unlock(run_stack, 1);

    auto* stack = static_cast<GroupStack*>(lock_or_end(group_stack));
    assert(stack->depth < GROUP_STACK_DEPTH);
    stack->head[stack->depth] = head;
    stack->length[stack->depth] = length;
    stack->level[stack->depth] = 0;
    stack->depth++;
    vm_unlock(group_stack, 1);

    uint8_t level = 0;
    while (groups_due(level)) merge_groups(sort_merge_ways, level, successor, progress);
}

uint32_t group_depth() {
    uint32_t depth = static_cast<const GroupStack*>(lock_or_end(group_stack))->depth;
    vm_unlock(group_stack, 0);
    return depth;
}

void cut_and_merge(Progress& progress) {
    uint32_t runs_pushed = 0;    // runs of the group being ordered
    uint32_t group_length = 0;   // its entries
    Run run;
    Probe following;
    for (Probe p = read_entry(entry_head); p.handle; p = following) {
        find_run(p, run, following, progress);
        VmHandle head = run.head;
        if (run.length > 1 && run.descending) head = reverse_run(run, following.handle);
        push_run(head, run.length);
        runs_pushed++;
        group_length += run.length;
        for (uint32_t count = runs_pushed; (count & 1) == 0; count >>= 1)
            merge_top(following.handle, progress);
        if (group_length >= sort_group_entries || !following.handle) {
            while (stack_depth() > 1) merge_top(following.handle, progress);
            push_group(following.handle, progress);
            runs_pushed = 0;
            group_length = 0;
        }
    }
    for (uint32_t depth = group_depth(); depth > 1; depth = group_depth()) {
        uint32_t count = std::min<uint32_t>(depth, sort_merge_ways);
        merge_groups(count, 0, 0, progress);
    }
}

void free_sort_blocks() {
    for (VmHandle* block : {&run_stack, &group_stack, &merge_heap}) {
        if (*block) vm_free(*block);
        *block = 0;
    }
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
    group_stack = run_stack ? vm_alloc(sizeof(GroupStack)) : 0;
    merge_heap = group_stack ? vm_alloc(sizeof(MergeHeap)) : 0;
    if (!merge_heap) {
        free_sort_blocks();
        sort_entries_walk();
        return;
    }
    static_cast<GroupStack*>(lock_or_end(group_stack))->depth = 0;
    vm_unlock(group_stack, 1);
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
    free_sort_blocks();
    assert(entries_locked == 0);
    show_message(msg_format(sjis(" →処理完了\n")));
}
