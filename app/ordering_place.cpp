// Message ordering: puts the index into message-number order, the latest copy
// of a repeated message first. The list keeps the links the scan gave it;
// what moves is the entries' contents (number, start, end): the entry at the
// k-th place of the list receives the k-th message of the order. The scan
// allocated the entries one after another, so the list runs through its pages
// one after another, and every pass of the ordering, and the write-out after
// it, visits each page in one stretch, whatever the order of the log.
//
// The pieces, each a sequential pass or a few:
//  - a survey reads a stretch of the list without writing: whether it is in
//    order, a sample of its contents, its entry at every so many places and,
//    for the whole list, the lowest and highest content of each leaf-sized
//    chunk;
//  - a leaf: a stretch short enough for memory is read into manager blocks,
//    each block sorted, and the blocks merged back along the stretch, writing
//    only the entries whose content changes;
//  - a distribution: a longer stretch is cut into buckets of the order at
//    keys of its sample, the stretch counted by them, and the contents moved
//    in place, each straight to the next free place of its bucket, so that
//    every bucket becomes a stretch of its own, ordered in turn;
//  - a list nearly in order (each chunk overlapping only its neighbours) is
//    ordered chunk by chunk as leaves, then the seams between chunks merged.
// A list in order costs one read-only pass and no entry is written.
//
// Nothing of the index leaves the manager: the sort locks one entry at a time,
// to change it (an entry only read is looked at without a lock and its
// content copied at once), and its samples, counts, buckets, waiting
// stretches and leaf keys live in manager blocks; the key blocks exist only
// while leaves follow one another, locked, so they never take a swap slot. The starts of the entries
// differ (the scan's offsets rise along the list), so the order is total and
// any way of reaching it gives the walk's contents, place by place.
#include <algorithm>
#include <cassert>
#include <cstring>
#include "app/console_texts.h"
#include "app/msgindex.h"
#include "platform/dos/console.h"

uint32_t sort_leaf_entries = 0;
uint16_t sort_split_ways = 0;
uint16_t sort_stack_regions = 0;
SortCounts sort_counts;

namespace {

// What the ordering moves: an entry's content.
struct Record {
    int32_t number;
    int32_t start;
    int32_t end;
};

// The order of the index on contents: by number, of equal numbers the copy
// that stands later in the log first; one 64-bit key says both. (Two
// contents at one offset, which the scan never makes, have one key and keep
// no particular order between them.)
uint64_t key_of(const Record& r) {
    return (uint64_t{static_cast<uint32_t>(r.number) ^ 0x80000000u} << 32) |
           (static_cast<uint32_t>(r.start) ^ 0x7FFFFFFFu);
}

bool before(const Record& a, const Record& b) { return key_of(a) < key_of(b); }

bool same(const Record& a, const Record& b) {
    return a.number == b.number && a.start == b.start && a.end == b.end;
}

// Keys stand in the ordering's blocks as 8 bytes each, read and written
// whole whatever the alignment of the block.
uint64_t key_at(const void* keys, uint32_t i) {
    uint64_t k;
    std::memcpy(&k, static_cast<const char*>(keys) + size_t{i} * sizeof k, sizeof k);
    return k;
}
void set_key(void* keys, uint32_t i, uint64_t k) {
    std::memcpy(static_cast<char*>(keys) + size_t{i} * sizeof k, &k, sizeof k);
}

// The first of n ordered keys that the key does not exceed (n when it
// exceeds them all): a binary search without branches on the data.
uint32_t first_not_below(const void* keys, uint32_t n, uint64_t key) {
    if (n == 0) return 0;
    uint32_t base = 0;
    while (n > 1) {
        uint32_t half = n / 2;
        base = key_at(keys, base + half) < key ? base + half : base;
        n -= half;
    }
    return base + (key_at(keys, base) < key ? 1 : 0);
}

Record record_of(const MessageEntry* e) { return Record{e->number, e->start, e->end}; }

// One entry looked at: its content and its neighbours in the list.
struct Look {
    Record rec;
    VmHandle next;
    VmHandle prev;
};

Look look_at(VmHandle handle) {
    const MessageEntry* e = peek_entry(handle);
    return Look{record_of(e), e->next, e->prev};
}

// Gives the entry the content rec.
void place(VmHandle handle, const Record& rec) {
    MessageEntry* e = lock_entry(handle);
    e->number = rec.number;
    e->start = rec.start;
    e->end = rec.end;
    unlock_entry(handle, 1);
}

// Progress: the percentages of the walk, one step per entry, spread over the
// work of the sort. Work is counted in entry visits; per_entry is the number
// of visits an entry is expected to cost in all.
struct Progress {
    uint32_t step;       // entries counted as done
    int32_t last_shown;  // last percentage shown
    uint64_t work;       // visits made so far
    uint64_t per_entry;  // visits per entry, at least 1
    uint64_t next_at;    // the work at which the next step is done
};

Progress progress;

void progress_add(uint64_t visits) {
    Progress& p = progress;
    p.work += visits;
    if (p.work < p.next_at) return;
    uint64_t target = p.work / p.per_entry;
    if (target < 1) target = 1;
    if (target > entry_count) target = entry_count;
    while (p.step < target) show_percent(++p.step, &p.last_shown);
    p.next_at = p.step < entry_count ? (uint64_t{p.step} + 1) * p.per_entry : UINT64_MAX;
}

// ------------------------------------------------------------------ blocks

// A movable block is at most the page less 17 bytes; the ordering's blocks
// keep to multiples of 4, so every array in them lies 4-aligned in its page.
constexpr uint32_t MOVABLE_OVERHEAD = 17;
constexpr uint32_t MAX_LEAF_BLOCKS = 128;

struct Region {
    VmHandle first;  // first entry of a stretch of the list
    uint32_t count;  // its entries
};

// One bucket of a distribution.
struct Bucket {
    VmHandle start;  // first entry of its stretch
    uint32_t count;  // entries of the stretch
    VmHandle at;     // the next place of the stretch not yet filled
    uint32_t left;   // places not yet filled
};

// One chunk of the whole list, for the test of near order.
struct Chunk {
    VmHandle first;  // its first entry
    Record low;      // its lowest content
    Record high;     // and its highest
};

// One block of a leaf being merged back.
struct Cursor {
    Record rec;      // the block's next content
    uint16_t block;  // which key block
    uint16_t pos;    // the place of rec in it
};

// A block is a count (two for the marks) followed by its array.
template <class T>
T* items(void* block, size_t header = sizeof(uint32_t)) {
    return reinterpret_cast<T*>(static_cast<char*>(block) + header);
}
uint32_t& count_of(void* block) { return *static_cast<uint32_t*>(block); }
template <class T>
const T* items(const void* block, size_t header = sizeof(uint32_t)) {
    return reinterpret_cast<const T*>(static_cast<const char*>(block) + header);
}
uint32_t count_of(const void* block) { return *static_cast<const uint32_t*>(block); }

constexpr size_t MARKS_HEADER = 2 * sizeof(uint32_t);  // count, then the stride

// How the ordering cuts the list, from the page size and the memory room.
// The marks, the region stack, the buckets and the leaf heap share one page
// of 2 KB; the samples, their counts and the chunks take a page each.
struct Plan {
    uint32_t unit;         // contents of one leaf block
    uint32_t leaf_blocks;  // blocks of a leaf
    uint32_t leaf;         // entries a leaf orders
    uint32_t ways;         // buckets of a distribution at most
    uint32_t samples;      // sample capacity
    uint32_t marks;        // marked places at most
    uint32_t chunks;       // chunks of the whole list at most
    uint32_t stack;        // waiting stretches at most
    bool pin_keys;         // a leaf keeps its key blocks locked
};

Plan plan;

struct Blocks {
    VmHandle stack;    // Region[stack]
    VmHandle buckets;  // Bucket[ways], then the keys of their highest contents
    VmHandle samples;  // Record[samples], sorted when the buckets are made
    VmHandle fine;     // the samples' keys, then uint32_t[samples + 1]: entries between them
    VmHandle marks;    // VmHandle[marks] after the count and the stride
    VmHandle chunks;   // Chunk[chunks]
    VmHandle heap;     // Cursor[leaf_blocks]
    VmHandle keys[MAX_LEAF_BLOCKS];  // Record[unit] each
};

Blocks blk;

uint32_t capacity(uint32_t bytes, size_t header, size_t item, uint32_t most) {
    return std::min<uint32_t>(static_cast<uint32_t>((bytes - header) / item), most);
}

uint32_t block_bytes(size_t header, size_t item, uint32_t count) {
    return static_cast<uint32_t>(header + item * count + 3) & ~3u;
}

// The plan for an index of entry_count entries. A leaf keeps its blocks, the
// cursor block and two entry pages in memory at once; a distribution its
// bucket heads' pages, the bucket block and one page more.
void make_plan(uint32_t room) {
    uint32_t largest = (uint32_t{vm_pageSize()} - MOVABLE_OVERHEAD) & ~3u;
    plan.unit = static_cast<uint32_t>(largest / sizeof(Record));
    // The fine block holds a key and a count per sample and one count more.
    plan.samples = std::min(capacity(largest, sizeof(uint32_t), sizeof(Record), 512),
                            capacity(largest, sizeof(uint32_t), sizeof(uint64_t) + sizeof(uint32_t), 512));
    plan.marks = capacity(largest, MARKS_HEADER, sizeof(VmHandle), 256);
    plan.chunks = capacity(largest, sizeof(uint32_t), sizeof(Chunk), 256);
    plan.stack = capacity(largest, sizeof(uint32_t), sizeof(Region), 64);
    if (sort_stack_regions) plan.stack = std::min<uint32_t>(sort_stack_regions, plan.stack);
    uint32_t most_ways = capacity(largest, sizeof(uint32_t), sizeof(Bucket) + sizeof(uint64_t), 64);
    uint32_t most_blocks = std::min(MAX_LEAF_BLOCKS, capacity(largest, sizeof(uint32_t), sizeof(Cursor), 128));

    plan.ways = sort_split_ways ? sort_split_ways : (room > 2 ? room - 2 : 2);
    plan.ways = std::clamp<uint32_t>(plan.ways, 2, most_ways);
    // As many blocks as memory keeps beside them, but no more than the index
    // needs: one leaf for all of it, or else leaves a quarter larger than
    // their share of one distribution.
    uint32_t blocks = room > 3 ? room - 3 : 1;
    uint64_t whole = (uint64_t{entry_count} + plan.unit - 1) / plan.unit;
    uint64_t share = (uint64_t{entry_count} * 5 / 4) / (uint64_t{plan.ways} * plan.unit) + 1;
    if (whole > blocks) blocks = static_cast<uint32_t>(std::min<uint64_t>(blocks, std::max<uint64_t>(share, 2)));
    else blocks = static_cast<uint32_t>(std::max<uint64_t>(whole, 1));
    plan.leaf_blocks = std::clamp<uint32_t>(blocks, 1, most_blocks);
    plan.leaf = plan.leaf_blocks * plan.unit;
    if (sort_leaf_entries) {
        plan.leaf = std::max<uint32_t>(sort_leaf_entries, 2);
        plan.leaf = std::min(plan.leaf, most_blocks * plan.unit);
        plan.leaf_blocks = (plan.leaf + plan.unit - 1) / plan.unit;
    }
    plan.pin_keys = plan.leaf_blocks + 3 <= room;
}

// The key blocks of the leaves are taken when a leaf needs them and given
// back before any distribution pass. With room for them beside two entry
// pages they stay locked all that while: none is pushed out and read back
// while the entries stream past, and none ever needs a slot of a swap store
// (an index that nearly fills the stores leaves few).
Record* held[MAX_LEAF_BLOCKS];  // their addresses while they stay locked

// Every block of the ordering is taken this way: where the manager has no
// room, the allocation gives 0 instead of ending the program, and the pages
// taken are secured, so that reading the index afterwards never needs a
// slot that the stores no longer have. False when the blocks cannot be had.
template <class Take>
bool take_secured(Take take) {
    int16_t was = vm_room_recoverable;
    vm_room_recoverable = 1;
    vm_no_room = 0;
    bool got = take() && vm_secure() == 0;
    vm_room_recoverable = was;
    vm_no_room = 0;
    return got;
}

bool take_keys() {
    if (blk.keys[0]) return true;
    return take_secured([] {
        for (uint32_t b = 0; b < plan.leaf_blocks; b++) {
            blk.keys[b] = vm_alloc(static_cast<uint16_t>(block_bytes(0, sizeof(Record), plan.unit)));
            if (!blk.keys[b]) return false;
            if (plan.pin_keys) held[b] = static_cast<Record*>(lock_or_end(blk.keys[b]));
        }
        return true;
    });
}

void drop_keys() {
    for (uint32_t b = 0; b < MAX_LEAF_BLOCKS; b++) {
        if (held[b]) vm_unlock(blk.keys[b], 0);
        held[b] = nullptr;
        if (blk.keys[b]) vm_free(blk.keys[b]);
        blk.keys[b] = 0;
    }
}

void free_blocks() {
    for (VmHandle* b : {&blk.stack, &blk.buckets, &blk.samples, &blk.fine, &blk.marks, &blk.chunks,
                        &blk.heap}) {
        if (*b) vm_free(*b);
        *b = 0;
    }
    drop_keys();
}

// Takes the blocks every pass uses, before anything is shown; false when the
// manager gives one of them no room.
bool take_blocks() {
    struct Want {
        VmHandle* block;
        uint32_t bytes;
    } wants[] = {
        {&blk.stack, block_bytes(sizeof(uint32_t), sizeof(Region), plan.stack)},
        {&blk.buckets, block_bytes(sizeof(uint32_t), sizeof(Bucket) + sizeof(uint64_t), plan.ways)},
        {&blk.samples, block_bytes(sizeof(uint32_t), sizeof(Record), plan.samples)},
        {&blk.fine, block_bytes(sizeof(uint32_t), sizeof(uint64_t) + sizeof(uint32_t), plan.samples)},
        {&blk.marks, block_bytes(MARKS_HEADER, sizeof(VmHandle), plan.marks)},
        {&blk.chunks, block_bytes(sizeof(uint32_t), sizeof(Chunk), plan.chunks)},
        {&blk.heap, block_bytes(sizeof(uint32_t), sizeof(Cursor), plan.leaf_blocks)},
    };
    return take_secured([&] {
        for (const Want& w : wants)
            if (!(*w.block = vm_alloc(static_cast<uint16_t>(w.bytes)))) return false;
        return true;
    });
}

// ------------------------------------------------------------------ survey

// A small generator for the places of the samples: a stride of places gives
// one sample at a place chosen within it, so that no regular pattern of the
// log lines up with the samples.
uint32_t jitter_state = 0;
uint32_t jitter(uint32_t range) {
    jitter_state = jitter_state * 1103515245u + 12345u;
    return range ? (jitter_state >> 8) % range : 0;
}

// Reads the stretch of n entries from first. Keeps the samples (one in every
// stride of places), the entry at every marks stride, and with chunks set
// the chunks of plan.leaf entries. True when the stretch is in order.
bool survey(VmHandle first, uint32_t n, bool chunks) {
    uint32_t sample_count = std::min(plan.samples, n);
    uint32_t sample_stride = n / sample_count;
    uint32_t mark_stride = (n + plan.marks - 1) / plan.marks;
    jitter_state = n;
    uint32_t next_sample = jitter(sample_stride);
    uint32_t samples = 0, marks = 0, chunk_count = 0;
    Record low{}, high{}, previous{};
    bool in_order = true;
    VmHandle at = first;
    for (uint32_t i = 0; i < n; i++) {
        assert(at);
        Look l = look_at(at);
        if (i > 0 && before(l.rec, previous)) in_order = false;
        previous = l.rec;
        if (i % mark_stride == 0) items<VmHandle>(load_or_end(blk.marks, 1), MARKS_HEADER)[marks++] = at;
        if (i == next_sample && samples < sample_count) {
            items<Record>(load_or_end(blk.samples, 1))[samples++] = l.rec;
            next_sample = samples * sample_stride + jitter(sample_stride);
        }
        if (chunks) {
            if (i % plan.leaf == 0) {
                low = high = l.rec;
                items<Chunk>(load_or_end(blk.chunks, 1))[chunk_count++].first = at;
            }
            if (before(l.rec, low)) low = l.rec;
            if (before(high, l.rec)) high = l.rec;
            if (i % plan.leaf == plan.leaf - 1 || i == n - 1) {
                Chunk& c = items<Chunk>(load_or_end(blk.chunks, 1))[chunk_count - 1];
                c.low = low;
                c.high = high;
            }
        }
        at = l.next;
    }
    void* s = load_or_end(blk.samples, 1);
    count_of(s) = samples;
    void* m = load_or_end(blk.marks, 1);
    count_of(m) = marks;
    items<uint32_t>(m, sizeof(uint32_t))[0] = mark_stride;
    if (chunks) count_of(load_or_end(blk.chunks, 1)) = chunk_count;
    progress_add(n);
    return in_order;
}

// The entry `steps` places after the place of the marks at or before it.
VmHandle entry_at(uint32_t place) {
    void* m = load_or_end(blk.marks, 0);
    uint32_t stride = items<uint32_t>(m, sizeof(uint32_t))[0];
    VmHandle at = items<VmHandle>(m, MARKS_HEADER)[place / stride];
    for (uint32_t k = place % stride; k > 0; k--) at = peek_entry(at)->next;
    return at;
}

// ------------------------------------------------------------------ leaf

// Restores the heap below place at: each cursor no later than its children.
void sift_down(Cursor* heap, uint32_t size, uint32_t at) {
    Cursor moving = heap[at];
    uint64_t key = key_of(moving.rec);
    while (true) {
        uint32_t child = 2 * at + 1;
        if (child >= size) break;
        uint64_t child_key = key_of(heap[child].rec);
        if (child + 1 < size) {
            uint64_t right = key_of(heap[child + 1].rec);
            if (right < child_key) {
                child++;
                child_key = right;
            }
        }
        if (key <= child_key) break;
        heap[at] = heap[child];
        at = child;
    }
    heap[at] = moving;
}

// Orders the stretch of n entries from first (n at most plan.leaf): its
// contents are read into the key blocks, each block sorted, and the blocks
// merged back along the stretch.
void order_by_insertion(VmHandle first, uint32_t n);

void order_leaf(VmHandle first, uint32_t n) {
    assert(n <= plan.leaf);
    if (!take_keys()) {  // the manager had no room for them
        drop_keys();
        order_by_insertion(first, n);
        return;
    }
    sort_counts.leaves++;
    uint32_t nblocks = (n + plan.unit - 1) / plan.unit;
    VmHandle at = first;
    bool in_order = true;
    Record previous{};
    for (uint32_t b = 0; b < nblocks; b++) {
        uint32_t len = std::min(plan.unit, n - b * plan.unit);
        auto* keys = held[b] ? held[b] : static_cast<Record*>(lock_or_end(blk.keys[b]));
        for (uint32_t i = 0; i < len; i++) {
            Look l = look_at(at);
            if ((b > 0 || i > 0) && before(l.rec, previous)) in_order = false;
            keys[i] = previous = l.rec;
            at = l.next;
        }
        if (!in_order) std::sort(keys, keys + len, before);
        if (!held[b]) vm_unlock(blk.keys[b], 1);
    }
    progress_add(n);
    if (in_order) {
        progress_add(n);
        return;
    }
    auto key_block = [&](uint32_t b) {
        return held[b] ? held[b] : static_cast<const Record*>(load_or_end(blk.keys[b], 0));
    };
    // The blocks' contents one after another in order: a heap of the blocks'
    // next contents, the lowest on top, which moves on in its block in place.
    auto* heap = static_cast<Cursor*>(lock_or_end(blk.heap));
    uint32_t size = 0;
    for (uint32_t b = 0; b < nblocks; b++) heap[size++] = Cursor{key_block(b)[0], static_cast<uint16_t>(b), 0};
    for (uint32_t i = size / 2; i-- > 0;) sift_down(heap, size, i);
    at = first;
    for (uint32_t i = 0; i < n; i++) {
        Cursor& top = heap[0];
        Look l = look_at(at);
        if (!same(l.rec, top.rec)) place(at, top.rec);
        at = l.next;
        uint32_t len = std::min(plan.unit, n - top.block * plan.unit);
        if (++top.pos < len)
            top.rec = key_block(top.block)[top.pos];
        else
            top = heap[--size];
        if (size > 1) sift_down(heap, size, 0);
    }
    vm_unlock(blk.heap, 0);
    progress_add(n);
}

// Orders a stretch by moving each content backwards to its place, one place
// at a time: quadratic, for a stretch that no distribution can cut (its
// samples all alike) or that finds no room left on the region stack.
void order_by_insertion(VmHandle first, uint32_t n) {
    sort_counts.insertions++;
    VmHandle at = first;
    for (uint32_t i = 0; i < n; i++) {
        Look l = look_at(at);
        VmHandle hole = at;
        VmHandle p = l.prev;
        for (uint32_t back = i; back > 0; back--) {
            Look earlier = look_at(p);
            if (!before(l.rec, earlier.rec)) break;
            place(hole, earlier.rec);
            hole = p;
            p = earlier.prev;
        }
        if (hole != at) place(hole, l.rec);
        at = l.next;
    }
    progress_add(uint64_t{n} * 2);
}

// ------------------------------------------------------------------ distribution

// The bucket of a content: the first whose bound, the key of its highest
// content, is not below the content's key. The bounds stand in order after
// the buckets.
void* bounds_of(Bucket* buckets, uint32_t ways) { return buckets + ways; }
uint32_t bucket_of(const void* bounds, uint32_t k, const Record& r) {
    return first_not_below(bounds, k - 1, key_of(r));
}

// Cuts the surveyed stretch (first, n) into at most `ways` buckets of about
// plan.leaf entries: the distinct samples are sorted, the stretch counted
// between them, and consecutive counts grouped. Fills the bucket block and
// returns the number of buckets (below 2 when the stretch cannot be cut).
uint32_t make_buckets(VmHandle first, uint32_t n, uint32_t ways) {
    auto* sblock = lock_or_end(blk.samples);
    Record* samples = items<Record>(sblock);
    uint32_t s = count_of(sblock);
    std::sort(samples, samples + s, before);
    auto same_key = [](const Record& a, const Record& b) { return key_of(a) == key_of(b); };
    s = static_cast<uint32_t>(std::unique(samples, samples + s, same_key) - samples);
    void* keys = lock_or_end(blk.fine);
    for (uint32_t j = 0; j < s; j++) set_key(keys, j, key_of(samples[j]));
    vm_unlock(blk.samples, 0);
    auto* counts = reinterpret_cast<uint32_t*>(static_cast<char*>(keys) + sizeof(uint64_t) * s);
    std::fill(counts, counts + s + 1, 0u);
    VmHandle at = first;
    for (uint32_t i = 0; i < n; i++) {
        Look l = look_at(at);
        counts[first_not_below(keys, s, key_of(l.rec))]++;
        at = l.next;
    }
    progress_add(n);

    // Groups of consecutive counts of at most `target` entries (a single
    // count may exceed it); the target grows until the groups are few
    // enough, at most to n - 1, where two groups are left. Every group holds
    // an entry, so a cut into two or more leaves each piece shorter.
    auto closes = [&](uint32_t j, uint32_t in_group, uint32_t target) {
        return counts[j] > 0 && in_group > 0 && in_group + counts[j] > target;
    };
    uint32_t target = std::min(std::max<uint32_t>(plan.leaf, 1), n - 1);
    uint32_t groups;
    while (true) {
        groups = 1;
        uint32_t in_group = 0;
        for (uint32_t j = 0; j <= s; j++) {
            if (closes(j, in_group, target)) {
                groups++;
                in_group = 0;
            }
            in_group += counts[j];
        }
        if (groups <= ways || target >= n - 1) break;
        target = std::min(target + target / 4 + 1, n - 1);
    }
    auto* buckets = items<Bucket>(lock_or_end(blk.buckets));
    void* bounds = bounds_of(buckets, plan.ways);
    uint32_t k = 0, in_group = 0;
    for (uint32_t j = 0; j <= s; j++) {
        if (closes(j, in_group, target)) {
            set_key(bounds, k, key_at(keys, j - 1));
            buckets[k++].count = in_group;
            in_group = 0;
        }
        in_group += counts[j];
    }
    buckets[k++].count = in_group;
    assert(k == groups && k <= ways);
    vm_unlock(blk.fine, 1);
    uint32_t place_at = 0;
    for (uint32_t c = 0; c < k; c++) {
        buckets[c].start = buckets[c].at = entry_at(place_at);
        buckets[c].left = buckets[c].count;
        place_at += buckets[c].count;
    }
    vm_unlock(blk.buckets, 1);
    assert(place_at == n);
    return k;
}

// Moves every content of the stretch into its bucket's stretch. Bucket by
// bucket, the next place not yet filled is looked at: a content of that
// bucket stays, any other is carried to the next free place of its own
// bucket, whose content is carried on in turn, until a content of the first
// bucket comes back to fill the place. Each content is written at most once.
void permute(uint32_t k) {
    auto* buckets = items<Bucket>(lock_or_end(blk.buckets));
    const void* bounds = bounds_of(buckets, plan.ways);
    for (uint32_t b = 0; b < k; b++) {
        Bucket& home = buckets[b];
        while (home.left > 0) {
            Look l = look_at(home.at);
            uint32_t d = bucket_of(bounds, k, l.rec);
            progress_add(1);
            if (d != b) {
                Record carried = l.rec;
                while (d != b) {
                    Bucket& to = buckets[d];
                    assert(to.left > 0);
                    Look there = look_at(to.at);
                    uint32_t e = bucket_of(bounds, k, there.rec);
                    if (e != d) {
                        place(to.at, carried);
                        carried = there.rec;
                    }
                    to.at = there.next;
                    to.left--;
                    progress_add(1);
                    if (e != d) d = e;
                }
                place(home.at, carried);
            }
            home.at = l.next;
            home.left--;
        }
    }
    vm_unlock(blk.buckets, 1);
}

// Orders the stretch (first, n), surveyed or not, through distributions until
// every piece is a leaf. Pieces wait on the region stack, the first piece of
// each cut being ordered at once.
void order_by_distribution(VmHandle first, uint32_t n, bool surveyed) {
    count_of(lock_or_end(blk.stack)) = 0;
    vm_unlock(blk.stack, 1);
    Region r{first, n};
    while (true) {
        if (r.count <= plan.leaf) {
            if (r.count) order_leaf(r.first, r.count);
        } else {
            drop_keys();  // a distribution streams the whole stretch through memory
            if (surveyed || !survey(r.first, r.count, false)) {
                uint32_t depth = count_of(load_or_end(blk.stack, 0));
                uint32_t ways = std::min(plan.ways, plan.stack - depth + 1);
                uint32_t k = ways >= 2 ? make_buckets(r.first, r.count, ways) : 0;
                if (k >= 2) {
                    sort_counts.distributions++;
                    permute(k);
                    void* stack = lock_or_end(blk.stack);
                    const Bucket* buckets = items<Bucket>(static_cast<const void*>(load_or_end(blk.buckets, 0)));
                    Region* waiting = items<Region>(stack);
                    uint32_t& top = count_of(stack);
                    for (uint32_t c = k - 1; c >= 1; c--) waiting[top++] = Region{buckets[c].start, buckets[c].count};
                    r = Region{buckets[0].start, buckets[0].count};
                    assert(top <= plan.stack);
                    vm_unlock(blk.stack, 1);
                    surveyed = false;
                    continue;
                }
                order_by_insertion(r.first, r.count);
            }
        }
        surveyed = false;
        void* stack = lock_or_end(blk.stack);
        uint32_t& top = count_of(stack);
        bool more = top > 0;
        if (more) r = items<Region>(stack)[--top];
        vm_unlock(blk.stack, 1);
        if (!more) return;
    }
}

// ------------------------------------------------------------------ near order

// Whether the surveyed chunks suggest a list nearly in order: the chunks rise
// and each lies above every chunk but the one before it.
bool nearly_in_order() {
    const void* block = load_or_end(blk.chunks, 0);
    uint32_t c = count_of(block);
    const Chunk* chunks = items<Chunk>(block);
    for (uint32_t i = 1; i < c; i++) {
        if (!before(chunks[i - 1].low, chunks[i].low) || !before(chunks[i - 1].high, chunks[i].high))
            return false;
        if (i >= 2 && !before(chunks[i - 2].high, chunks[i].low)) return false;
    }
    return true;
}

// Merges the seam before the ordered chunk at first, the list before it being
// in order: the contents above the chunk's lowest, at the end of what
// precedes, and the contents of the chunk below the highest of them are
// ordered together as one leaf. False when they are more than a leaf holds.
bool merge_seam(VmHandle first) {
    Look lowest = look_at(first);
    if (!lowest.prev) return true;
    Look highest = look_at(lowest.prev);
    if (before(highest.rec, lowest.rec)) return true;
    uint32_t above = 0, below = 0;
    VmHandle start = first;
    for (VmHandle at = lowest.prev; at; ) {
        Look l = look_at(at);
        if (!before(lowest.rec, l.rec)) break;
        if (++above > plan.leaf) return false;
        start = at;
        at = l.prev;
    }
    for (VmHandle at = first; at; ) {
        Look l = look_at(at);
        if (!before(l.rec, highest.rec)) break;
        if (above + ++below > plan.leaf) return false;
        at = l.next;
    }
    sort_counts.seams++;
    order_leaf(start, above + below);
    return true;
}

// Orders a list nearly in order: each chunk as a leaf, then the seams. False
// (with the list only partly ordered) when a seam is too wide for a leaf.
bool order_nearly() {
    sort_counts.nearly++;
    uint32_t c = count_of(load_or_end(blk.chunks, 0));
    for (uint32_t i = 0; i < c; i++) {
        VmHandle first = items<Chunk>(load_or_end(blk.chunks, 0))[i].first;
        uint32_t n = std::min(plan.leaf, entry_count - i * plan.leaf);
        order_leaf(first, n);
    }
    for (uint32_t i = 1; i < c; i++)
        if (!merge_seam(items<Chunk>(load_or_end(blk.chunks, 0))[i].first)) return false;
    return true;
}

// Visits an entry is expected to cost: the survey, three per distribution
// level, two for its leaf.
uint64_t visits_per_entry() {
    uint64_t visits = 3;
    for (uint64_t span = plan.leaf; span < entry_count; span *= plan.ways) visits += 3;
    return visits;
}

void order_list() {
    uint32_t n = entry_count;
    if (n <= plan.leaf) {
        order_leaf(entry_head, n);
        return;
    }
    bool chunks = (n + plan.leaf - 1) / plan.leaf <= plan.chunks;
    if (survey(entry_head, n, chunks)) return;
    if (chunks && nearly_in_order() && order_nearly()) return;
    order_by_distribution(entry_head, n, true);
}

}  // namespace

int16_t sort_may_give_up = 0;
int16_t sort_gave_up = 0;

int sort_has_room() {
    make_plan(0);
    bool got = take_blocks() && take_keys();
    free_blocks();
    return got ? 1 : 0;
}

void sort_entries() {
    sort_gave_up = 0;
    if (!entry_head) {
        show_message(msg_format(sjis(" →処理完了\n")));
        return;
    }
    // The blocks are taken before anything is shown: without them the
    // fewest that a distribution needs, and without those the walk orders
    // the list, which needs nothing of the manager beyond the index itself;
    // the result and the texts are the same.
    sort_counts = SortCounts{};
    make_plan(vm_pageRoom());
    if (!take_blocks()) {
        free_blocks();
        if (sort_may_give_up) {
            sort_gave_up = 1;
            return;
        }
        make_plan(0);
        if (!take_blocks()) {
            free_blocks();
            sort_entries_walk();
            return;
        }
    }
    progress = Progress{0, -1, 0, visits_per_entry(), 0};
    progress_add(0);
    order_list();
    progress_add(uint64_t{entry_count} * progress.per_entry);
    free_blocks();
    assert(entries_locked == 0);
    show_message(msg_format(sjis(" →処理完了\n")));
}
