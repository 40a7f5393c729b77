// Block access and paging: handles to addresses, lock counts and stamps, page
// buffers within the ceiling, and the choice of the page to push out.
//
// Every stamp takes a new dwClock value, so stamps are distinct and the most
// recent is the largest. The resident pages are kept in a use list in stamp
// order (a stamped page moves to its newest end); the least recently used
// unlocked page, the one a walk of all records for the smallest stamp finds,
// is then the first unlocked page from the oldest end. Before dwClock would
// wrap, the resident pages are stamped afresh 1, 2, ... in that order. A page
// that is out gets a new stamp when it comes back, so its stored stamp orders
// nothing.
#include <bit>
#include <cstring>
#include "platform/dos/farheap.h"
#include <initializer_list>
#include "vm/vm_internal.h"

void UseListAppend(VmIndex* p) {
    p->pUseNext = nullptr;
    p->pUsePrev = pUseNewest;
    if (pUseNewest) pUseNewest->pUseNext = p;
    else pUseOldest = p;
    pUseNewest = p;
}

void UseListRemove(VmIndex* p) {
    if (p->pUsePrev) p->pUsePrev->pUseNext = p->pUseNext;
    else pUseOldest = p->pUseNext;
    if (p->pUseNext) p->pUseNext->pUsePrev = p->pUsePrev;
    else pUseNewest = p->pUsePrev;
    p->pUsePrev = p->pUseNext = nullptr;
}

static bool InUseList(const VmIndex* p) { return p->pUsePrev || pUseOldest == p; }

void RebaseStamps() {
    uint32_t n = 0;
    for (VmIndex* p = pUseOldest; p; p = p->pUseNext) Head(p)->dwStamp = ++n;
    dwClock = n;
}

uint32_t NextStamp() {
    if (dwClock == 0xFFFFFFFFu) RebaseStamps();
    return ++dwClock;
}

void StampPage(VmIndex* p) {
    assert(p->wFlag & IX_RESIDENT);
    uint32_t stamp = NextStamp();  // may rebase: the list must still hold p
    Head(p)->dwStamp = stamp;
    if (pUseNewest == p) return;  // already the newest: the order stays
    if (InUseList(p)) UseListRemove(p);
    UseListAppend(p);
}

uint8_t* AllocPage() {
    if (dwMemUsed + wPageSize < dwMemLimit) {
        uint8_t* buffer = static_cast<uint8_t*>(far_alloc(wPageSize));
        if (buffer) {
            dwMemUsed += wPageSize;
            return buffer;
        }
    }
    VmIndex* victim = FindSwapPage();
    if (!victim) return nullptr;
    uint8_t* buffer = victim->pPage;
    if (!PageSwapOut(victim, 0)) return nullptr;
    return buffer;
}

VmIndex* FindSwapPage() {
    for (VmIndex* p = pUseOldest; p; p = p->pUseNext)
        if (Head(p)->dwLock == 0) return p;
    return nullptr;
}

VmIndex* FindSwapPageByWalk() {
    VmIndex* best = nullptr;
    for (VmIndex* list : {pFixList, pMoveList}) {
        for (VmIndex* p = list; p; p = p->pNext) {
            if (!(p->wFlag & IX_RESIDENT) || Head(p)->dwLock != 0) continue;
            if (!best || Head(p)->dwStamp <= Head(best)->dwStamp) best = p;
        }
    }
    return best;
}

uint8_t PageSwapOut(VmIndex* p, uint16_t mode) {
    if (!PageSave(p)) return 0;
    if (p->wFlag & IX_RESIDENT) {
        assert(Head(p)->dwLock == 0);
        UntrackFixPage(p);
        UseListRemove(p);
        if (mode == 1) {
            far_free(p->pPage);
            p->pPage = nullptr;
            dwMemUsed -= wPageSize;
        }
        p->wFlag &= uint16_t(~IX_RESIDENT);
        TrackFixPage(p);
    }
    return 1;
}

void PageSwapIn(VmIndex* p) { PageLoad(p); }

// A fixed slot is live when it lies on a slot of the page and is not on the
// free chain; a movable entry when it is below wBlkCnt, neither free nor freed.
static bool FixSlotLive(const VmIndex* p, uint16_t off) {
    uint32_t s = p->wFreeSize;
    if (off < VM_HEAD_SIZE || !MultipleOf(uint32_t(off - VM_HEAD_SIZE), s)) return false;
    // A slot on the grid is one of the page's when it ends before the page's last byte.
    if (off + s >= wPageSize) return false;
    assert(uint32_t(off - VM_HEAD_SIZE) / s < FixSlotCount(uint16_t(s)));
    uint16_t free = Head(p)->wFreeSlot;
    // Until a slot is freed, the chain is every slot from its first down to
    // the lowest, as the slots were cut and handed out from the top.
    if (p->wFlag & IX_UNFREED) return free == 0 || off > free;
    uint16_t count = FixSlotCount(uint16_t(s));
    for (uint16_t steps = 0; free != 0 && steps < count; ++steps) {
        if (free == off) return false;
        uint16_t next;
        std::memcpy(&next, p->pPage + free, sizeof next);
        free = next;
    }
    return true;
}

int32_t BlockOffset(const VmIndex* p, VmHandle handle) {
    assert(p->wFlag & IX_RESIDENT);
    uint16_t low = uint16_t(handle & 0xFFFF);
    if (IsFixHandle(handle)) return FixSlotLive(p, low) ? low : -1;
    if (low >= Head(p)->wBlkCnt) return -1;
    const VmBlockEntry& e = Directory(p)[low];
    if (e.wOffs == 0 || (e.wOffs & VM_FREED_BIT)) return -1;
    assert(uint32_t(e.wOffs) + e.wSize <= wPageSize);
    return e.wOffs;
}

// Steps shared by vm_lock and vm_load: find, bring in, offset, stamp. Every
// access of a client passes here, so the common case stays inline: a fixed
// slot of a page none of whose slots was ever freed is live when it lies on
// the slot grid above the first free slot, and a page stamped last keeps
// its place in the use list.
static inline uint8_t* TouchBlock(VmHandle handle, VmIndex** page) {
    VmIndex* p = FindIndex(handle);
    if (!p) return nullptr;
    if (!(p->wFlag & IX_RESIDENT)) PageSwapIn(p);
    uint16_t low = uint16_t(handle & 0xFFFF);
    int32_t off;
    if (IsFixHandle(handle) && (p->wFlag & IX_UNFREED)) {
        uint32_t s = p->wFreeSize;
        uint16_t free = Head(p)->wFreeSlot;
        bool live = low >= VM_HEAD_SIZE && MultipleOf(uint32_t(low - VM_HEAD_SIZE), s) &&
                    low + s < wPageSize && (free == 0 || low > free);
        off = live ? low : -1;
    } else {
        off = BlockOffset(p, handle);
    }
    if (off < 0) return nullptr;
    if (dwClock != 0xFFFFFFFFu && pUseNewest == p) Head(p)->dwStamp = ++dwClock;
    else StampPage(p);
    *page = p;
    return p->pPage + off;
}

void* vm_lock(VmHandle handle) {
    VmIndex* p = nullptr;
    uint8_t* address = TouchBlock(handle, &p);
    if (!address) return nullptr;
    if (Head(p)->dwLock < VM_LOCK_MAX) ++Head(p)->dwLock;
    return address;
}

void vm_unlock(VmHandle handle, int16_t dirty) {
    VmIndex* p = FindIndex(handle);
    if (!p || !(p->wFlag & IX_RESIDENT)) return;
    if (dirty == 1) p->wFlag |= IX_DIRTY;
    if (Head(p)->dwLock > 0) --Head(p)->dwLock;
}

void vm_unlockAll(int16_t dirty) {
    // The use list holds exactly the resident pages.
    for (VmIndex* p = pUseOldest; p; p = p->pUseNext) {
        if (Head(p)->dwLock == 0) continue;
        if (dirty == 1) p->wFlag |= IX_DIRTY;
        Head(p)->dwLock = 0;
    }
}

void* vm_load(VmHandle handle, int16_t dirty) {
    VmIndex* p = nullptr;
    uint8_t* address = TouchBlock(handle, &p);
    if (!address) return nullptr;
    if (dirty == 1) p->wFlag |= IX_DIRTY;
    return address;
}

uint16_t vm_size(VmHandle handle) {
    VmIndex* p = FindIndex(handle);
    if (!p) return 0;
    uint16_t low = uint16_t(handle & 0xFFFF);
    if (IsFixHandle(handle)) {
        // Without bringing the page in: the offset must lie on one of its slots.
        uint16_t s = p->wFreeSize;
        bool onSlot = low >= VM_HEAD_SIZE && (low - VM_HEAD_SIZE) % s == 0 &&
                      (low - VM_HEAD_SIZE) / s < FixSlotCount(s);
        return onSlot ? s : 0;
    }
    if (!(p->wFlag & IX_RESIDENT)) PageSwapIn(p);
    if (BlockOffset(p, handle) < 0) return 0;
    return Directory(p)[low].wSize;
}
