// Message ordering: relinks the index in place into message-number order, the
// latest copy of a repeated message first. The list is cut, in list order,
// into units of up to SORT_UNIT_ENTRIES entries, each ordered through a
// manager block that holds its keys. The units of a group of about
// sort_group_entries entries (consecutive in the list and so on few pages, as
// the scan allocates entries in list order) are merged while the group's
// pages stay in memory. The ordered groups, whose entries hop over their pages
// at random, are then merged up to sort_merge_ways at a time, so each entry is
// fetched from the swap stores once per such merge. A merge takes the rest of
// a run whole when its last entry goes before the next entry of every other
// run, so a log in order costs one read-only pass; n log n at worst.
//
// Nothing of the index leaves the manager: the sort locks at most three
// entries at once (an entry only read is looked at without a lock, its copy
// taken at once), and the keys of a unit, the runs waiting to be merged and
// the heads of the runs being merged live in manager blocks.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include "app/console_texts.h"
#include "app/msgindex.h"
#include "platform/console.h"

// About 36 pages of entries: a group's merge pages within the ceiling even
// when the page records of the largest index take their share of it, and the
// merges of groups need few ways (fewer ways, fewer run heads pushed out
// before they are linked).
constexpr uint32_t SORT_GROUP_ENTRIES = 3584;
constexpr uint16_t SORT_MERGE_WAYS = 64;  // a way is 28 bytes: the heap fits one block
uint32_t sort_group_entries = SORT_GROUP_ENTRIES;
uint16_t sort_merge_ways = SORT_MERGE_WAYS;

namespace {

constexpr uint32_t LARGEST_BLOCK = 2048 - 17;  // a movable block of a 2 KB page

// A copy of one entry, taken at a look.
struct Probe {
    VmHandle handle;  // 0: none
    MessageEntry entry;
};

Probe read_entry(VmHandle handle) {
    Probe p{handle, {}};
    if (handle) p.entry = *peek_entry(handle);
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

// Links entry in after tail (0: at the front of the list), unless it follows
// tail already; tail_next is what tail's next names now.
void link_after(VmHandle tail, VmHandle tail_next, VmHandle entry) {
    if (tail_next == entry) return;
    set_next(tail, entry);
    set_prev(entry, tail);
}

// Progress: the percentages of the walk, one step per entry, spread over the
// work of the sort. Work is counted in entry visits; per_entry is the number
// of visits an entry costs in all.
struct Progress {
    uint32_t step;       // entries counted as done
    int32_t last_shown;  // last percentage shown
    uint64_t work;       // visits made so far
    uint64_t per_entry;  // visits per entry, at least 1
    uint64_t next_at;    // the work at which the next step is done
};

void progress_add(Progress& p, uint64_t visits) {
    p.work += visits;
    if (p.work < p.next_at) return;
    uint64_t target = p.work / p.per_entry;
    if (target < 1) target = 1;
    if (target > entry_count) target = entry_count;
    while (p.step < target) show_percent(++p.step, &p.last_shown);
    p.next_at = p.step < entry_count ? (uint64_t{p.step} + 1) * p.per_entry : UINT64_MAX;
}

uint32_t group_entries() { return std::max<uint32_t>(sort_group_entries, 1); }

// The keys of one unit, in a block of their own.
struct Key {
    int32_t number;
    int32_t start;
    VmHandle handle;
    VmHandle next;  // the entry's next when its key was taken
};
constexpr uint32_t SORT_UNIT_ENTRIES = 126;
struct UnitKeys {
    Key key[SORT_UNIT_ENTRIES];
};
static_assert(sizeof(UnitKeys) <= LARGEST_BLOCK, "a unit's keys fit one block");

uint32_t unit_entries() { return std::min(SORT_UNIT_ENTRIES, group_entries()); }

// The order of the index on keys: a before b.
bool key_before(const Key& a, const Key& b) {
    return a.number < b.number || (a.number == b.number && a.start > b.start);
}

// Visits per entry: its key taken, the merge of its group's units, then one
// per many-way merge of the groups.
uint64_t visits_per_entry() {
    uint64_t groups = (uint64_t{entry_count} + group_entries() - 1) / group_entries();
    uint64_t visits = 1;
    if (std::min<uint64_t>(group_entries(), entry_count) > unit_entries()) visits++;
    for (uint64_t span = 1; span < groups; span *= sort_merge_ways) visits++;
    return visits;
}

// An ordered stretch of the list: its first and last entry, the last one's
// number, and its length.
struct Run {
    VmHandle head;
    VmHandle tail;
    int32_t tail_number;
    uint32_t length;
};

VmHandle unit_keys = 0;

// Links the entries of keys[0..n), which stood in the list from first on
// after before, in the order of the keys; following is the entry after them.
// Links change only where the new order differs from the old.
void relink(VmHandle before, VmHandle first, const Key* keys, uint32_t n, VmHandle following) {
    VmHandle tail = before;
    VmHandle tail_next = first;
    for (uint32_t i = 0; i < n; i++) {
        link_after(tail, tail_next, keys[i].handle);
        tail = keys[i].handle;
        tail_next = keys[i].next;  // no link of this entry has changed yet
    }
    if (tail_next != following) {
        set_next(tail, following);
        set_prev(following, tail);
    }
}

// Orders the unit that begins with first: up to `limit` entries. run receives
// the ordered unit, following the entry after it (0 at the end of the list).
void order_unit(VmHandle first, uint32_t limit, Run& run, VmHandle& following, Progress& progress) {
    Key* keys = static_cast<UnitKeys*>(lock_or_end(unit_keys))->key;
    VmHandle before = 0;
    uint32_t n = 0;
    bool in_order = true;
    for (VmHandle at = first; at && n < limit; n++) {
        const MessageEntry* entry = peek_entry(at);
        if (n == 0) before = entry->prev;
        keys[n] = Key{entry->number, entry->start, at, entry->next};
        if (n > 0 && key_before(keys[n], keys[n - 1])) in_order = false;
        at = keys[n].next;
        progress_add(progress, 1);
    }
    following = keys[n - 1].next;
    if (!in_order) {
        std::sort(keys, keys + n, key_before);
        relink(before, first, keys, n, following);
    }
    run = Run{keys[0].handle, keys[n - 1].handle, keys[n - 1].number, n};
    vm_unlock(unit_keys, 1);
}

// The units of the group being ordered, oldest first, in a manager block.
struct UnitStack {
    uint32_t depth;
    Run run[SORT_MERGE_WAYS];
};
static_assert(sizeof(UnitStack) <= LARGEST_BLOCK, "the unit stack fits one block");

// The ordered groups waiting to be merged, oldest first, each with its level
// of a counter in base sort_merge_ways: that many runs of one level are
// merged into one of the next.
constexpr int GROUP_STACK_DEPTH = 96;
struct GroupStack {
    uint32_t depth;
    Run run[GROUP_STACK_DEPTH];
    uint8_t level[GROUP_STACK_DEPTH];
};
static_assert(sizeof(GroupStack) <= LARGEST_BLOCK, "the group stack fits one block");

// One run of a many-way merge: a copy of its next entry's key and links, the
// entry the run stops at, and its last entry. The runs form a heap, the one
// whose entry goes first on top.
struct Way {
    int32_t number;
    int32_t start;
    VmHandle handle;
    VmHandle next;
    VmHandle end;
    VmHandle tail;
    int32_t tail_number;
};
struct MergeHeap {
    uint32_t size;
    Way way[SORT_MERGE_WAYS];
};
static_assert(sizeof(MergeHeap) <= LARGEST_BLOCK, "the heap fits one block");

VmHandle unit_stack = 0;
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

Way way_from(const Probe& p, VmHandle end, VmHandle tail, int32_t tail_number) {
    return Way{p.entry.number, p.entry.start, p.handle, p.entry.next, end, tail, tail_number};
}

// Whether the rest of the top way may be taken whole: its last entry goes
// before the next entry of every other way.
bool top_goes_whole(const MergeHeap* heap) {
    const Way& top = heap->way[0];
    for (uint32_t child = 1; child <= 2 && child < heap->size; child++)
        if (top.tail_number >= heap->way[child].number) return false;
    return true;
}

// Merges the runs[0..count), adjacent in the list in that order, the last
// followed by successor; returns the merged run. Entries are taken in order
// from the heap of the runs' next entries; links change only where the merged
// order leaves a run's own order.
Run merge_ways(const Run* runs, uint32_t count, VmHandle successor, Progress& progress) {
    assert(count >= 2 && count <= sort_merge_ways && count <= SORT_MERGE_WAYS);
    uint64_t before = progress.work;
    uint64_t length = 0;
    auto* heap = static_cast<MergeHeap*>(lock_or_end(merge_heap));
    heap->size = 0;
    VmHandle tail = 0;  // last entry of the merged part; 0 at the front of the list
    for (uint32_t i = 0; i < count; i++) {
        Probe head = read_entry(runs[i].head);
        if (i == 0) tail = head.entry.prev;
        heap->way[heap->size++] =
            way_from(head, i + 1 < count ? runs[i + 1].head : successor, runs[i].tail, runs[i].tail_number);
        length += runs[i].length;
    }
    for (uint32_t i = heap->size / 2; i-- > 0;) sift_down(heap, i);

    VmHandle tail_next = runs[0].head;
    int32_t tail_number = 0;
    VmHandle merged_head = 0;
    while (heap->size > 0) {
        Way taken = heap->way[0];
        link_after(tail, tail_next, taken.handle);
        if (!merged_head) merged_head = taken.handle;
        progress_add(progress, 1);
        if (top_goes_whole(heap)) {
            // The rest of the run is in order and leads on to its end.
            tail = taken.tail;
            tail_number = taken.tail_number;
            tail_next = taken.end;
            heap->way[0] = heap->way[--heap->size];
        } else {
            tail = taken.handle;
            tail_number = taken.number;
            tail_next = taken.next;
            if (taken.next == taken.end)
                heap->way[0] = heap->way[--heap->size];
            else
                heap->way[0] = way_from(read_entry(taken.next), taken.end, taken.tail, taken.tail_number);
        }
        if (heap->size > 0) sift_down(heap, 0);
    }
    vm_unlock(merge_heap, 0);
    if (tail_next != successor) {
        set_next(tail, successor);
        set_prev(successor, tail);
    }
    // The entries of the rest that was left linked count as visited.
    progress_add(progress, length - (progress.work - before));
    return Run{merged_head, tail, tail_number, static_cast<uint32_t>(length)};
}

// Merges the newest count groups into one of the given level.
void merge_groups(uint32_t count, uint8_t level, VmHandle successor, Progress& progress) {
    Run runs[SORT_MERGE_WAYS];
    auto* stack = static_cast<GroupStack*>(lock_or_end(group_stack));
    assert(count >= 2 && count <= stack->depth);
    uint32_t first = stack->depth - count;
    std::copy(stack->run + first, stack->run + stack->depth, runs);
    vm_unlock(group_stack, 0);

    Run merged = merge_ways(runs, count, successor, progress);

    stack = static_cast<GroupStack*>(lock_or_end(group_stack));
    stack->depth = first + 1;
    stack->run[first] = merged;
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

void push_group(const Run& group, VmHandle successor, Progress& progress) {
    auto* stack = static_cast<GroupStack*>(lock_or_end(group_stack));
    assert(stack->depth < GROUP_STACK_DEPTH);
    stack->run[stack->depth] = group;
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

// Ends the group of the units on the unit stack: merges them, and pushes the
// group for the merges of groups.
void close_group(VmHandle following, Progress& progress) {
    Run runs[SORT_MERGE_WAYS];
    auto* units = static_cast<UnitStack*>(lock_or_end(unit_stack));
    uint32_t count = units->depth;
    std::copy(units->run, units->run + count, runs);
    units->depth = 0;
    vm_unlock(unit_stack, 1);
    Run group = count == 1 ? runs[0] : merge_ways(runs, count, following, progress);
    push_group(group, following, progress);
}

void cut_and_merge(Progress& progress) {
    uint32_t group_length = 0;
    VmHandle following = 0;
    for (VmHandle at = entry_head; at; at = following) {
        Run unit;
        order_unit(at, unit_entries(), unit, following, progress);
        auto* units = static_cast<UnitStack*>(lock_or_end(unit_stack));
        units->run[units->depth++] = unit;
        bool full = units->depth == std::min<uint32_t>(sort_merge_ways, SORT_MERGE_WAYS);
        vm_unlock(unit_stack, 1);
        group_length += unit.length;
        if (group_length >= group_entries() || full || !following) {
            close_group(following, progress);
            group_length = 0;
        }
    }
    for (uint32_t depth = group_depth(); depth > 1; depth = group_depth()) {
        uint32_t count = std::min<uint32_t>(depth, sort_merge_ways);
        merge_groups(count, 0, 0, progress);
    }
}

void free_sort_blocks() {
    for (VmHandle* block : {&unit_keys, &unit_stack, &group_stack, &merge_heap}) {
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
    // The blocks are taken before anything is shown: without them the walk
    // orders the list, with the same result and the same texts.
    unit_keys = vm_alloc(sizeof(UnitKeys));
    unit_stack = unit_keys ? vm_alloc(sizeof(UnitStack)) : 0;
    group_stack = unit_stack ? vm_alloc(sizeof(GroupStack)) : 0;
    merge_heap = group_stack ? vm_alloc(sizeof(MergeHeap)) : 0;
    if (!merge_heap) {
        free_sort_blocks();
        sort_entries_walk();
        return;
    }
    static_cast<GroupStack*>(lock_or_end(group_stack))->depth = 0;
    vm_unlock(group_stack, 1);
    static_cast<UnitStack*>(lock_or_end(unit_stack))->depth = 0;
    vm_unlock(unit_stack, 1);

    Progress progress{0, -1, 0, visits_per_entry(), 0};
    progress_add(progress, 0);
    cut_and_merge(progress);
    progress_add(progress, uint64_t{entry_count} * progress.per_entry);
    free_sort_blocks();
    assert(entries_locked == 0);
    show_message(msg_format(sjis(" →処理完了\n")));
}
