// Internal state and routines of the virtual memory manager (module vm_dos).
// Shared by its source files and by its tests; nothing here is part of the
// manager's public interface (vm/vm_dos.h).
//
// A page is wPageSize bytes (1, 2, 4, 8 or 16 KB). Its image, byte for byte
// what the swap stores hold, little-endian:
//
//   movable-block page                      fixed-block page (block size s)
//   +--------------------------+ 0          +--------------------------+ 0
//   | dwStamp      (32)        |            | dwStamp      (32)        |
//   | dwLock       (32)        | 4          | dwLock       (32)        |
//   | wTop         (16)        | 8          | wUsed        (16)        |
//   | wBlkCnt      (16)        | 10         | wFreeSlot    (16)        |
//   +--------------------------+ 12         +--------------------------+ 12
//   | directory: wBlkCnt       |            | slot 0: s bytes          |
//   | entries wOffs,wSize      |            | slot 1 at 12 + s         |
//   |   (bit 15 of wOffs: freed)|           | ...  a slot k exists when|
//   +--------------------------+            |  12 + k*s < wPageSize - s|
//   | free run                 |            | a free slot's first 16   |
//   +--------------------------+ wTop       | bits: next free slot, 0  |
//   | blocks, newest lowest    |            | ends the chain           |
//   +--------------------------+ wPageSize  +--------------------------+
//
// A page record VmIndex lives outside the page, on the far heap; it is
// counted as VM_INDEX_COST bytes against the ceiling whatever its host size.
//
// Invariants:
//   dwMemUsed == wPageSize * (buffers held) + VM_INDEX_COST * (records held)
//   every record is in exactly one of pMoveList / pFixList, the one IX_FIX names;
//   serial numbers are distinct; apBySN[wSN] is the record of serial number wSN
//   a page with dwLock != 0 is resident
//   the resident pages form the use list in increasing dwStamp order
//   at most one store flag is set; a page that is out has one
#pragma once
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include "memsvc/xms.h"
#include "vm/vm_dos.h"

static_assert(std::endian::native == std::endian::little,
              "page images are little-endian and are read in place");

// Sizes and limits.
constexpr uint16_t VM_SLOTS = 720;          // slots per swap store
constexpr uint16_t VM_MAP_WORDS = VM_SLOTS / 16;  // 16-bit words of a slot map
constexpr uint16_t VM_HEAD_SIZE = 12;       // page header bytes
constexpr uint16_t VM_ENTRY_SIZE = 4;       // movable directory entry bytes
constexpr uint32_t VM_INDEX_COST = 16;      // ceiling cost of one page record
constexpr uint16_t VM_MAX_SN = 32767;       // highest serial number a handle can carry
constexpr uint32_t VM_LOCK_MAX = 0xFFFFFFFEu;  // a lock count stops here
constexpr uint32_t VM_NO_LIMIT = 0xFFFFFFFFu;  // dwMemLimit without a ceiling
constexpr uint32_t VM_FIX_BIT = 0x80000000u;   // handle bit of a fixed block
constexpr uint16_t VM_FREED_BIT = 0x8000;      // wOffs bit of a freed movable block
constexpr uint16_t VM_NO_SLOT = 0xFFFF;        // FindFreeBit: no free slot

// Flags of VmIndex::wFlag.
enum : uint16_t {
    IX_RESIDENT = 0x0001,  // image in the buffer at pPage
    IX_XMS = 0x0002,       // owns slot wSlot of the XMS store
    IX_EMS = 0x0004,       // owns slot wSlot of the EMS store
    IX_DISK = 0x0008,      // owns slot wSlot of the disk store
    IX_DIRTY = 0x0010,     // image changed since it was last written to its slot
    IX_FREED = 0x0040,     // blocks freed, not compacted since
    IX_UNFREED = 0x0080,   // fixed-block page none of whose slots was ever freed
    IX_FIX = 0x0100,       // fixed-block page (pFixList)
    IX_FULL = 0x0200,      // fixed-block page with no free slot
    IX_STORE = IX_XMS | IX_EMS | IX_DISK,
};

// Store codes: equal to the store flags.
enum : uint16_t { VM_STORE_NONE = 0, VM_STORE_XMS = IX_XMS, VM_STORE_EMS = IX_EMS,
                  VM_STORE_DISK = IX_DISK };

// Call sites of the internal errors.
enum : int {
    VM_SITE_LOAD_HEAP = 843,     // "Heap Over": no buffer for a page coming in
    VM_SITE_LOAD_EMS = 881,      // "EMS mapping" while reading a page
    VM_SITE_LOAD_READ = 897,     // "read()": short read of the swap file
    VM_SITE_LOAD_NOSTORE = 902,  // "swap memory": a page out with no store
    VM_SITE_SAVE_EMS = 1007,     // "EMS mapping" while writing a page
    VM_SITE_SAVE_WRITE = 1024,   // "write()": short write of the swap file
    VM_SITE_LOAD_XMS = 886,      // "XMS move" while reading a page
    VM_SITE_SAVE_XMS = 1012,     // "XMS move" while writing a page
};

// Page record: one per page.
struct VmIndex {
    VmIndex* pNext;      // next record of the same list (newer pages first)
    VmIndex* pPrev;      // record before it in that list, for release in constant time
    uint8_t* pPage;      // page buffer; meaningful only while IX_RESIDENT
    uint16_t wSlot;      // slot in the store named by the store flag
    uint16_t wSN;        // serial number, bits 30-16 of every handle into the page
    uint16_t wFreeSize;  // movable: bytes one more block may take; fixed: block size
    uint16_t wFlag;      // IX_* bits
    VmIndex* pUsePrev;   // use list of resident pages: the one stamped before
    VmIndex* pUseNext;   //   and the one stamped after
};

// Page header: the first 12 bytes of a page image.
struct VmPageHead {
    uint32_t dwStamp;  // dwClock at creation, last load or last access
    uint32_t dwLock;   // lock count of the page's blocks together
    union {
        uint16_t wTop;   // movable: offset of the lowest block byte
        uint16_t wUsed;  // fixed: slots in use
    };
    union {
        uint16_t wBlkCnt;    // movable: directory entries
        uint16_t wFreeSlot;  // fixed: first free slot, 0 when none
    };
};
static_assert(sizeof(VmPageHead) == VM_HEAD_SIZE);

// Directory entry of a movable-block page.
struct VmBlockEntry {
    uint16_t wOffs;  // block offset; 0 free; bit 15: freed, awaiting compaction
    uint16_t wSize;  // block size as requested
};
static_assert(sizeof(VmBlockEntry) == VM_ENTRY_SIZE);

// Swap stores.
struct VMxmsStore {
    XMSMOVE move;                 // filled before each page copy
    uint16_t wHandle;             // XMS handle, 0 = no store
    uint8_t bUsable;              // 1 while it takes pages that have no slot yet
    uint16_t wSize;               // block size in KB
    uint16_t map[VM_MAP_WORDS];   // slot map, 1 = slot holds a page
};
struct VMemsStore {
    int16_t wHandle;              // EMS handle, -1 = no store
    uint8_t* pFrame[16];          // page-sized windows into physical page 0
    int16_t wPages;               // 16 KB EMS pages the handle holds
    uint16_t map[VM_MAP_WORDS];
    uint8_t bRefused;             // 1 while the driver's last answer to a growth was no
};
constexpr int VM_PATH_SIZE = 66;
struct VMdiskStore {
    int16_t wHandle;              // swap file handle, -1 = no store
    char szPath[VM_PATH_SIZE];    // swap file path, zero-terminated
    uint16_t map[VM_MAP_WORDS];
};

// Manager state.
extern uint16_t wInit;          // 1 while the manager is ready
extern uint16_t wPageSize;      // page size in bytes
extern uint16_t wPagesPerEms;   // pages per 16 KB EMS page
extern uint32_t dwMemLimit;     // ceiling in bytes, VM_NO_LIMIT for none
extern uint32_t dwMemUsed;      // bytes held in buffers and records
extern uint16_t wLastSN;        // last serial number given out
extern uint32_t dwClock;        // access clock
extern VmIndex* pMoveList;      // movable-block pages, newest first
extern VmIndex* pFixList;       // fixed-block pages, newest first
extern VmErrorHandler pfnError; // client's handler, or null
extern VMxmsStore VMxms;
extern VMemsStore VMems;
extern VMdiskStore VMdisk;
extern VmIndex* apBySN[VM_MAX_SN + 1];  // record of each live serial number
extern VmIndex* pUseOldest;     // use list: least recently stamped resident page
extern VmIndex* pUseNewest;     //   and the most recently stamped one

inline VmPageHead* Head(const VmIndex* p) { return reinterpret_cast<VmPageHead*>(p->pPage); }
inline VmBlockEntry* Directory(const VmIndex* p) {
    return reinterpret_cast<VmBlockEntry*>(p->pPage + VM_HEAD_SIZE);
}
inline uint16_t HandleSN(VmHandle h) { return uint16_t((h >> 16) & 0x7FFF); }
inline bool IsFixHandle(VmHandle h) { return (h & VM_FIX_BIT) != 0; }

// Model and lifecycle (vm_model.cpp).
// The record of a handle's page, or null: apBySN by serial number, of the
// kind bit 31 names. Every handle passes here, so it is inline.
inline VmIndex* FindIndex(VmHandle handle) {
    uint16_t sn = HandleSN(handle);
    VmIndex* p = apBySN[sn];
    if (!p || IsFixHandle(handle) != ((p->wFlag & IX_FIX) != 0)) return nullptr;
    assert(p->wSN == sn);
    return p;
}
int16_t ReportError(int16_t code, const char* message);
[[noreturn]] void FatalEnd();
void InternalError(int site, const char* text);  // error 50; does not return
void FreeHeap();
void CloseStores();
VmIndex* FindIndexByWalk(VmHandle handle);  // the list walk that apBySN stands for

// Allocation (vm_alloc.cpp).
VmIndex* AllocIndex(uint16_t blockSize);
void FreeIndex(VmIndex* page);
VmIndex* FindFreePage(uint16_t size);
VmIndex* FindFixPage(uint16_t size);
VmIndex* FixPageChoice(uint16_t size);        // the page FindFixPage takes, or null
VmIndex* FixPageChoiceByWalk(uint16_t size);  // the list walk the size index stands for
VmIndex* freeQuick(VmHandle handle);
void PageCompaction(VmIndex* page, uint8_t release);
uint16_t FixSlotCount(uint16_t size);
void TrackFixPage(VmIndex* page);    // enter a qualifying fixed page in the size index
void UntrackFixPage(VmIndex* page);  // take it out
void ClearFixTracking();

// Access and paging (vm_access.cpp).
// Whether x is a multiple of s, without a division: s is 2^k times an odd d,
// and x is a multiple of an odd d exactly when x times the inverse of d
// (mod 2^32) is at most (2^32 - 1) / d. The factors of the last size asked
// about are kept; a run asks about one size (its entries') all the time.
inline bool MultipleOf(uint32_t x, uint32_t s) {
    static uint32_t size = 0, shift = 0, inverse = 0, limit = 0;
    if (s != size) {
        shift = uint32_t(std::countr_zero(s));
        uint32_t d = s >> shift;
        uint32_t inv = d;  // Newton's steps double the bits of the inverse that are right
        for (int i = 0; i < 5; ++i) inv *= 2 - d * inv;
        size = s;
        inverse = inv;
        limit = 0xFFFFFFFFu / d;
    }
    return (x & ((1u << shift) - 1)) == 0 && (x >> shift) * inverse <= limit;
}

uint8_t* AllocPage();
VmIndex* FindSwapPage();
VmIndex* FindSwapPageByWalk();  // the full walk the use list stands for
uint8_t PageSwapOut(VmIndex* page, uint16_t mode);
void PageSwapIn(VmIndex* page);
uint32_t NextStamp();                // next dwClock value, rebasing before a wrap
void StampPage(VmIndex* page);       // new stamp, page becomes the newest in use order
void UseListAppend(VmIndex* page);
void UseListRemove(VmIndex* page);
void RebaseStamps();
int32_t BlockOffset(const VmIndex* page, VmHandle handle);  // offset of a live block, or -1

// Swap stores (vm_stores.cpp).
uint16_t FindFreeBit(const uint16_t* map, uint16_t count);
void SetMapBit(uint16_t* map, uint16_t slot, uint16_t used);
uint16_t FindVMPage(uint16_t* kind);
uint8_t PageSave(VmIndex* index);
void PageLoad(VmIndex* index);
void OpenXmsStore(uint16_t wFlags);
void OpenEmsStore(uint16_t wFlags);
void OpenDiskStore(uint16_t wFlags);
// Creates the swap file path (directory part dirLen bytes long, then a name)
// under the first free name from firstName on; the file handle, or -1.
int16_t CreateSwapFile(char* path, size_t dirLen, const char* firstName);
void EmptyStores();
void ReleaseStores();
