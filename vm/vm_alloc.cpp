// Block allocation: choosing and making pages, placing blocks, freeing them,
// compacting movable-block pages and releasing empty pages.
//
// The fixed pages that can take a block (not full) are also kept in a size
// index, resident and out apart, keyed by block size and serial number. The
// lists run newest first, that is in decreasing serial number, so the highest
// serial number of a size in the index is the page a walk of pFixList would
// meet first: the choice stays the walk's, in logarithmic time.
#include <cstring>
#include <set>
#include "platform/dos/farheap.h"
#include <initializer_list>
#include "vm/vm_internal.h"

namespace {
std::set<uint32_t> fixResident;  // (block size << 16) | wSN of resident, not full fixed pages
std::set<uint32_t> fixOut;       // the same for pages that are out (they have a store copy)

uint32_t FixKey(const VmIndex* p) { return (uint32_t(p->wFreeSize) << 16) | p->wSN; }

// Highest serial number of block size s in one half of the index.
VmIndex* NewestOfSize(const std::set<uint32_t>& index, uint16_t s) {
    auto it = index.upper_bound((uint32_t(s) << 16) | 0xFFFF);
    if (it == index.begin()) return nullptr;
    --it;
    if ((*it >> 16) != s) return nullptr;
    return apBySN[*it & 0xFFFF];
}

uint16_t SlotLink(const VmIndex* p, uint16_t slot) {
    uint16_t link;
    std::memcpy(&link, p->pPage + slot, sizeof link);
    return link;
}
void SetSlotLink(VmIndex* p, uint16_t slot, uint16_t link) {
    std::memcpy(p->pPage + slot, &link, sizeof link);
}

void ListPush(VmIndex** list, VmIndex* p) {
    p->pPrev = nullptr;
    p->pNext = *list;
    if (*list) (*list)->pPrev = p;
    *list = p;
}
void ListUnlink(VmIndex** list, VmIndex* p) {
    if (p->pPrev) p->pPrev->pNext = p->pNext;
    else *list = p->pNext;
    if (p->pNext) p->pNext->pPrev = p->pPrev;
}

// A new page record, within the ceiling or by pushing a page out to make room
// on the heap.
VmIndex* TakeRecord() {
    VmIndex* rec = nullptr;
    if (dwMemUsed + VM_INDEX_COST < dwMemLimit) {
        rec = static_cast<VmIndex*>(far_alloc(sizeof(VmIndex)));
        if (rec) dwMemUsed += VM_INDEX_COST;
    }
    if (rec) return rec;
    VmIndex* victim = FindSwapPage();
    if (!victim || !PageSwapOut(victim, 1)) return nullptr;
    rec = static_cast<VmIndex*>(far_alloc(sizeof(VmIndex)));
    if (rec) dwMemUsed += VM_INDEX_COST;
    return rec;
}

// Cuts a fresh fixed page into slots of size s. The chain hands out the
// highest slot first and ends with the slot at offset 12.
void MakeSlots(VmIndex* p, uint16_t s) {
    uint16_t prev = 0;
    for (uint32_t off = VM_HEAD_SIZE; off < uint32_t(wPageSize - s); off += s) {
        SetSlotLink(p, uint16_t(off), prev);
        prev = uint16_t(off);
    }
    Head(p)->wUsed = 0;
    Head(p)->wFreeSlot = prev;
    p->wFlag |= IX_UNFREED;
}
}  // namespace

void TrackFixPage(VmIndex* p) {
    if (!(p->wFlag & IX_FIX) || (p->wFlag & IX_FULL)) return;
    if (p->wFlag & IX_RESIDENT) fixResident.insert(FixKey(p));
    else if (p->wFlag & IX_STORE) fixOut.insert(FixKey(p));
}

void UntrackFixPage(VmIndex* p) {
    if (!(p->wFlag & IX_FIX)) return;
    fixResident.erase(FixKey(p));
    fixOut.erase(FixKey(p));
}

void ClearFixTracking() {
    fixResident.clear();
    fixOut.clear();
}

uint16_t FixSlotCount(uint16_t s) { return uint16_t((wPageSize - VM_HEAD_SIZE - 1) / s); }

VmIndex* AllocIndex(uint16_t blockSize) {
    if (wInit == 0) return nullptr;
    // A serial number must fit in bits 30-16 of a handle: no page beyond.
    if (wLastSN >= VM_MAX_SN) return nullptr;
    VmIndex* p = TakeRecord();
    if (!p) return nullptr;
    uint8_t* buffer = AllocPage();
    if (!buffer) {
        far_free(p);
        dwMemUsed -= VM_INDEX_COST;
        return nullptr;
    }
    p->pPage = buffer;
    p->pUsePrev = p->pUseNext = nullptr;
    p->wSlot = 0;
    p->wSN = ++wLastSN;
    p->wFlag = IX_RESIDENT;
    apBySN[p->wSN] = p;
    StampPage(p);
    Head(p)->dwLock = 0;
    if (blockSize == 0) {
        p->wFreeSize = uint16_t(wPageSize - (VM_HEAD_SIZE + VM_ENTRY_SIZE));
        ListPush(&pMoveList, p);
        Head(p)->wTop = wPageSize;
        Head(p)->wBlkCnt = 0;
    } else {
        p->wFreeSize = blockSize;
        p->wFlag |= IX_FIX;
        ListPush(&pFixList, p);
        MakeSlots(p, blockSize);
        TrackFixPage(p);
    }
    return p;
}

void FreeIndex(VmIndex* p) {
    if (p->wFlag & IX_RESIDENT) {
        UseListRemove(p);
        far_free(p->pPage);
        p->pPage = nullptr;
        dwMemUsed -= wPageSize;
    }
    UntrackFixPage(p);
    ListUnlink((p->wFlag & IX_FIX) ? &pFixList : &pMoveList, p);
    if (p->wFlag & IX_XMS) SetMapBit(VMxms.map, p->wSlot, 0);
    if (p->wFlag & IX_EMS) SetMapBit(VMems.map, p->wSlot, 0);
    if (p->wFlag & IX_DISK) SetMapBit(VMdisk.map, p->wSlot, 0);
    apBySN[p->wSN] = nullptr;
    far_free(p);
    dwMemUsed -= VM_INDEX_COST;
}

VmIndex* FindFreePage(uint16_t size) {
    VmIndex* noted = nullptr;
    for (VmIndex* p = pMoveList; p; p = p->pNext) {
        if (p->wFreeSize < size) continue;
        if (p->wFlag & IX_RESIDENT) return p;
        if (!noted && (p->wFlag & IX_STORE)) noted = p;
    }
    if (!noted) return AllocIndex(0);
    PageSwapIn(noted);
    PageCompaction(noted, 0);
    return noted;
}

VmIndex* FixPageChoice(uint16_t s) {
    VmIndex* p = NewestOfSize(fixResident, s);
    return p ? p : NewestOfSize(fixOut, s);
}

VmIndex* FixPageChoiceByWalk(uint16_t s) {
    VmIndex* noted = nullptr;
    for (VmIndex* p = pFixList; p; p = p->pNext) {
        if (!(p->wFlag & IX_FIX) || (p->wFlag & IX_FULL) || p->wFreeSize != s) continue;
        if (p->wFlag & IX_RESIDENT) return p;
        if (!noted && (p->wFlag & IX_STORE)) noted = p;
    }
    return noted;
}

VmIndex* FindFixPage(uint16_t s) {
    VmIndex* p = FixPageChoice(s);
    if (!p) return AllocIndex(s);
    PageSwapIn(p);
    return p;
}

VmHandle vm_alloc(uint16_t size) {
    if (size == 0 || size >= wPageSize - (VM_HEAD_SIZE + VM_ENTRY_SIZE)) {
        ReportError(VME_PARAM, nullptr);
        return 0;
    }
    VmIndex* p = FindFreePage(size);
    if (!p) {
        ReportError(VME_MEMORY, nullptr);
        return 0;
    }
    assert(p->wFlag & IX_RESIDENT);
    VmPageHead* head = Head(p);
    VmBlockEntry* dir = Directory(p);
    p->wFreeSize = p->wFreeSize > size ? uint16_t(p->wFreeSize - size) : 0;
    uint16_t no = 0;
    while (no < head->wBlkCnt && dir[no].wOffs != 0) ++no;
    if (no == head->wBlkCnt) {
        ++head->wBlkCnt;
        p->wFreeSize = p->wFreeSize > VM_ENTRY_SIZE ? uint16_t(p->wFreeSize - VM_ENTRY_SIZE) : 0;
    }
    head->wTop = uint16_t(head->wTop - size);
    assert(head->wTop >= VM_HEAD_SIZE + VM_ENTRY_SIZE * head->wBlkCnt);
    dir[no].wOffs = head->wTop;
    dir[no].wSize = size;
    p->wFlag |= IX_DIRTY;
    return (VmHandle(p->wSN) << 16) + no;
}

VmHandle vm_allocFix(uint16_t size) {
    if (size == 0 || size >= wPageSize - VM_HEAD_SIZE) {
        ReportError(VME_PARAM, nullptr);
        return 0;
    }
    if (size == 1) size = 2;
    VmIndex* p = FindFixPage(size);
    if (!p) {
        ReportError(VME_MEMORY, nullptr);
        return 0;
    }
    assert((p->wFlag & IX_RESIDENT) && !(p->wFlag & IX_FULL));
    VmPageHead* head = Head(p);
    uint16_t slot = head->wFreeSlot;
    assert(slot >= VM_HEAD_SIZE);
    head->wFreeSlot = SlotLink(p, slot);
    if (head->wFreeSlot == 0) {
        UntrackFixPage(p);
        p->wFlag |= IX_FULL;
    }
    ++head->wUsed;
    p->wFlag |= IX_DIRTY;
    return VM_FIX_BIT + (VmHandle(p->wSN) << 16) + slot;
}

VmIndex* freeQuick(VmHandle handle) {
    VmIndex* p = FindIndex(handle);
    if (!p) return nullptr;
    if (!(p->wFlag & IX_RESIDENT)) PageSwapIn(p);
    if (BlockOffset(p, handle) < 0) return nullptr;  // no live block: nothing to free
    uint16_t low = uint16_t(handle & 0xFFFF);
    if (IsFixHandle(handle)) {
        VmPageHead* head = Head(p);
        --head->wUsed;
        if (p->wFlag & IX_FULL) {
            p->wFlag &= uint16_t(~IX_FULL);
            TrackFixPage(p);
        }
        SetSlotLink(p, low, head->wFreeSlot);
        head->wFreeSlot = low;
        p->wFlag &= uint16_t(~IX_UNFREED);
    } else {
        Directory(p)[low].wOffs |= VM_FREED_BIT;
    }
    p->wFlag |= IX_DIRTY | IX_FREED;
    return p;
}

void vm_freeQuick(VmHandle handle) { freeQuick(handle); }

void vm_free(VmHandle handle) {
    VmIndex* p = freeQuick(handle);
    if (p) PageCompaction(p, 1);
}

void vm_compact() {
    for (VmIndex* list : {pMoveList, pFixList}) {
        for (VmIndex* p = list; p;) {
            VmIndex* next = p->pNext;
            if (p->wFlag & IX_FREED) {
                if (!(p->wFlag & IX_RESIDENT)) PageSwapIn(p);
                PageCompaction(p, 1);
            }
            p = next;
        }
    }
}

// Moves the blocks below a freed one up over it, one overlapping move, and
// shifts the offsets of the entries that moved. Returns the new top.
static uint16_t SqueezeOut(VmIndex* p, uint16_t top, uint16_t k) {
    VmBlockEntry* dir = Directory(p);
    uint16_t off = uint16_t(dir[k].wOffs & ~VM_FREED_BIT);
    uint16_t sz = dir[k].wSize;
    if (top < off) {
        std::memmove(p->pPage + top + sz, p->pPage + top, off - top);
        for (uint16_t j = 0; j < Head(p)->wBlkCnt; ++j) {
            uint16_t o = uint16_t(dir[j].wOffs & ~VM_FREED_BIT);
            if (o != 0 && o < off) dir[j].wOffs = uint16_t(dir[j].wOffs + sz);
        }
    }
    dir[k].wOffs = 0;
    return uint16_t(top + sz);
}

void PageCompaction(VmIndex* p, uint8_t release) {
    if (!(p->wFlag & IX_RESIDENT) || !(p->wFlag & IX_FREED) || Head(p)->dwLock != 0) return;
    VmPageHead* head = Head(p);
    if (p->wFlag & IX_FIX) {
        p->wFlag &= uint16_t(~IX_FREED);
        if (release && head->wUsed == 0) FreeIndex(p);
        return;
    }
    VmBlockEntry* dir = Directory(p);
    uint16_t top = head->wTop;
    for (uint16_t k = 0; k < head->wBlkCnt; ++k)
        if (dir[k].wOffs & VM_FREED_BIT) top = SqueezeOut(p, top, k);
    while (head->wBlkCnt > 0 && dir[head->wBlkCnt - 1].wOffs == 0) --head->wBlkCnt;
    if (release && top >= wPageSize) {
        FreeIndex(p);
        return;
    }
    head->wTop = top;
    int room = int(top) - int(VM_HEAD_SIZE + VM_ENTRY_SIZE + VM_ENTRY_SIZE * head->wBlkCnt);
    p->wFreeSize = room > 0 ? uint16_t(room) : 0;
    p->wFlag |= IX_DIRTY;
    p->wFlag &= uint16_t(~IX_FREED);
}

VmHandle vm_realloc(VmHandle handle, uint16_t size) {
    if (size == 0) {
        ReportError(VME_PARAM, nullptr);
        return 0;
    }
    VmHandle fresh = vm_alloc(size);
    if (fresh == 0) return 0;
    uint16_t oldSize = vm_size(handle);
    uint8_t* source = static_cast<uint8_t*>(vm_lock(handle));
    uint8_t* target = static_cast<uint8_t*>(vm_lock(fresh));
    uint16_t count = oldSize < size ? oldSize : size;
    if (source && target && count) std::memcpy(target, source, count);
    vm_unlock(fresh, 1);
    vm_unlock(handle, 0);
    vm_free(handle);
    return fresh;
}
