// The swap stores: one XMS block, one EMS handle and one disk swap file, each
// of VM_SLOTS page-sized slots. Slot s holds bytes s * wPageSize up to
// (s + 1) * wPageSize - 1 of its store; a slot map bit says it holds a page.
// A store grows only when a slot beyond its end is taken, by exactly what that
// slot needs, and shrinks only in vm_reset. The swap file loses its name as
// soon as it is made, where the host allows it, so that no way out of the
// program leaves it behind; every seek, read and write of it is checked, and
// a failed one ends the program as the internal error of its call site.
#include <bit>
#include <cstring>
#include <initializer_list>
#include "memsvc/ems.h"
#include "memsvc/xms.h"
#include "platform/dos/dos.h"
#include "vm/vm_internal.h"

namespace {
constexpr uint16_t XMS_MIN_VERSION = 0x0200;
constexpr int16_t EMS_STORE_PHYSICAL = 0;   // all copies go through physical page 0
constexpr uint16_t DISK_EXTEND_BYTES = 16;  // written at a new slot's end to grow the file
constexpr char EMS_HANDLE_NAME[] = "ded_Uva";
constexpr char SWAP_FIRST_NAME[] = "$AA.AAA";
constexpr size_t SWAP_NAME_LEN = sizeof SWAP_FIRST_NAME - 1;

uint16_t bSwapNameKept = 0;  // the swap file still has its name: CloseStores deletes it

uint16_t PageK() { return uint16_t(wPageSize / 1024); }
void ClearMap(uint16_t* map) { std::memset(map, 0, VM_MAP_WORDS * sizeof *map); }

// The next swap file name: the letters run A to Z, the last changing fastest.
bool NextSwapName(char* name) {
    for (int i = int(SWAP_NAME_LEN) - 1; i > 0; --i) {
        if (name[i] == '.') continue;
        if (name[i] != 'Z') {
            ++name[i];
            return true;
        }
        name[i] = 'A';
    }
    return false;
}

bool XmsCopy(int site) {
    if (XMS_move(&VMxms.move)) return true;
    (void)XMS_lastError();
    InternalError(site, "XMS move");
    return false;
}
}  // namespace

uint16_t FindFreeBit(const uint16_t* map, uint16_t count) {
    for (uint16_t w = 0; w < count / 16; ++w) {
        if (map[w] == 0xFFFF) continue;
        uint16_t slot = uint16_t(w * 16 + std::countr_one(map[w]));
        return slot < count ? slot : VM_NO_SLOT;
    }
    return VM_NO_SLOT;
}

void SetMapBit(uint16_t* map, uint16_t slot, uint16_t used) {
    assert(slot < VM_SLOTS);
    uint16_t bit = uint16_t(1u << (slot % 16));
    if (used) map[slot / 16] |= bit;
    else map[slot / 16] &= uint16_t(~bit);
}

void OpenXmsStore(uint16_t wFlags) {
    VMxms.wHandle = 0;
    if (!(wFlags & VMF_XMS)) return;
    if (XMS_installed() == 0 || XMS_version() < XMS_MIN_VERSION) return;
    VMxms.wSize = PageK();
    uint16_t handle = XMS_allocK(VMxms.wSize);
    if (handle == 0) {
        (void)XMS_lastError();
        return;
    }
    VMxms.wHandle = handle;
    VMxms.bUsable = 1;
    ClearMap(VMxms.map);
}

void OpenEmsStore(uint16_t wFlags) {
    VMems.wHandle = -1;
    if (!(wFlags & VMF_EMS)) return;
    if (ems_installed() != 0) return;
    int16_t total = 0, unallocated = 0;
    ems_stat(&total, &unallocated);
    if (unallocated <= 0) return;
    if (ems_frame(&VMems.pFrame[0]) < 1) return;
    for (uint16_t i = 1; i < wPagesPerEms; ++i) VMems.pFrame[i] = VMems.pFrame[i - 1] + wPageSize;
    char name[sizeof EMS_HANDLE_NAME];
    std::memcpy(name, EMS_HANDLE_NAME, sizeof name);
    int16_t handle = ems_name_handle(name);
    if (handle >= 0) {
        // Left by an earlier run: taken over at its start-up size, or given up.
        if (ems_resize(handle, 1) != 0) {
            ems_close(handle);
            return;
        }
    } else {
        handle = ems_open(1);
        if (handle < 0) return;
        (void)ems_name_set(handle, name);
    }
    VMems.wHandle = handle;
    VMems.wPages = 1;
    VMems.bRefused = 0;
    ClearMap(VMems.map);
}

int16_t CreateSwapFile(char* path, size_t dirLen, const char* firstName) {
    assert(dirLen + SWAP_NAME_LEN < VM_PATH_SIZE);
    char* name = path + dirLen;
    std::memcpy(name, firstName, SWAP_NAME_LEN + 1);
    do {
        if (dos_exists(path)) continue;
        int kept = 1;
        int handle = dos_create_temp(path, &kept);
        if (handle >= 0) {
            bSwapNameKept = uint16_t(kept);
            return int16_t(handle);
        }
        // Taken by another process since the test: try the next name.
        if (dos_last_error() != DOSERR_FILE_EXISTS) return -1;
    } while (NextSwapName(name));
    return -1;
}

void OpenDiskStore(uint16_t wFlags) {
    VMdisk.wHandle = -1;
    if (!(wFlags & VMF_DISK)) return;
    char* path = VMdisk.szPath;
    path[0] = '\0';
    const char* dir = dos_getenv("VMTMP");
    size_t len = 0;
    if (dir) {
        len = std::strlen(dir);
        bool slash = len > 0 && dir[len - 1] == '\\';
        // Directory, backslash, name and terminator must fit.
        if (len + (slash ? 0 : 1) + SWAP_NAME_LEN + 1 > VM_PATH_SIZE) {
            dos_perror("VM_DISK");
            return;
        }
        std::memcpy(path, dir, len);
        if (!slash) path[len++] = '\\';
        path[len] = '\0';
    }
    int16_t handle = CreateSwapFile(path, len, SWAP_FIRST_NAME);
    if (handle < 0) {
        dos_perror("VM_DISK");
        return;
    }
    VMdisk.wHandle = handle;
    ClearMap(VMdisk.map);
}

// Puts the swap file's position at offset; false when it did not get there.
static bool SeekSwap(uint32_t offset) {
    return dos_seek(VMdisk.wHandle, int32_t(offset), DOS_SEEK_SET) == int32_t(offset);
}

// A free XMS slot the block can hold, growing it by what the slot needs.
static uint16_t XmsSlot() {
    if (VMxms.wHandle == 0 || !VMxms.bUsable) return VM_NO_SLOT;
    uint16_t s = FindFreeBit(VMxms.map, VM_SLOTS);
    if (s == VM_NO_SLOT) return VM_NO_SLOT;
    uint16_t need = uint16_t(PageK() * (s + 1));
    if (VMxms.wSize < need) {
        if (XMS_resizeK(VMxms.wHandle, need)) {
            VMxms.wSize = need;
        } else {
            VMxms.bUsable = 0;
            (void)XMS_lastError();
        }
    }
    return need <= VMxms.wSize ? s : VM_NO_SLOT;
}

static uint16_t EmsSlot() {
    if (VMems.wHandle < 0) return VM_NO_SLOT;
    uint16_t s = FindFreeBit(VMems.map, VM_SLOTS);
    if (s == VM_NO_SLOT) return VM_NO_SLOT;
    int16_t need = int16_t(s / wPagesPerEms + 1);
    if (VMems.wPages < need) {
        VMems.bRefused = ems_resize(VMems.wHandle, need) != 0;
        if (!VMems.bRefused) VMems.wPages = need;
    }
    return need <= VMems.wPages ? s : VM_NO_SLOT;
}

static uint16_t DiskSlot() {
    if (VMdisk.wHandle < 0) return VM_NO_SLOT;
    uint16_t s = FindFreeBit(VMdisk.map, VM_SLOTS);
    if (s == VM_NO_SLOT) return VM_NO_SLOT;
    static const uint8_t filler[DISK_EXTEND_BYTES] = {};
    // A write anywhere but at the slot's end could land on another page.
    if (!SeekSwap(uint32_t(s + 1) * wPageSize - DISK_EXTEND_BYTES) ||
        dos_write(VMdisk.wHandle, filler, DISK_EXTEND_BYTES) != DISK_EXTEND_BYTES)
        InternalError(VM_SITE_SAVE_WRITE, "write()");
    return s;
}

uint16_t FindVMPage(uint16_t* kind) {
    uint16_t s;
    if ((s = XmsSlot()) != VM_NO_SLOT) {
        *kind = VM_STORE_XMS;
        return s;
    }
    if ((s = EmsSlot()) != VM_NO_SLOT) {
        *kind = VM_STORE_EMS;
        return s;
    }
    if ((s = DiskSlot()) != VM_NO_SLOT) {
        *kind = VM_STORE_DISK;
        return s;
    }
    *kind = VM_STORE_NONE;
    ReportError(VME_MEMORY, nullptr);
    return 0;
}

static void WriteXms(const VmIndex* p, uint16_t s) {
    XMSMOVE& m = VMxms.move;
    m = {};
    m.dwLength = wPageSize;
    m.wSrcHandle = 0;
    m.pSrc = p->pPage;
    m.wDstHandle = VMxms.wHandle;
    m.dwDstOffset = uint32_t(s) * wPageSize;
    XmsCopy(VM_SITE_SAVE_XMS);
    SetMapBit(VMxms.map, s, 1);
}

static void WriteEms(const VmIndex* p, uint16_t s) {
    if (ems_mapping(VMems.wHandle, EMS_STORE_PHYSICAL, int16_t(s / wPagesPerEms)) != 0)
        InternalError(VM_SITE_SAVE_EMS, "EMS mapping");
    std::memcpy(VMems.pFrame[s % wPagesPerEms], p->pPage, wPageSize);
    SetMapBit(VMems.map, s, 1);
}

static void WriteDisk(const VmIndex* p, uint16_t s) {
    if (!SeekSwap(uint32_t(s) * wPageSize) || dos_write(VMdisk.wHandle, p->pPage, wPageSize) != wPageSize)
        InternalError(VM_SITE_SAVE_WRITE, "write()");
    SetMapBit(VMdisk.map, s, 1);
}

uint8_t PageSave(VmIndex* p) {
    if (!(p->wFlag & IX_RESIDENT)) return 1;
    uint16_t kind, s;
    if (p->wFlag & IX_STORE) {
        if (!(p->wFlag & IX_DIRTY)) return 1;  // the copy is current
        kind = uint16_t(p->wFlag & IX_STORE);
        s = p->wSlot;
    } else {
        s = FindVMPage(&kind);
        if (kind == VM_STORE_NONE) return 0;
    }
    if (kind == VM_STORE_XMS) WriteXms(p, s);
    else if (kind == VM_STORE_EMS) WriteEms(p, s);
    else WriteDisk(p, s);
    p->wFlag = uint16_t((p->wFlag & ~IX_STORE) | kind);
    p->wSlot = s;
    p->wFlag &= uint16_t(~IX_DIRTY);
    return 1;
}

static void ReadPage(const VmIndex* p, uint8_t* buffer) {
    uint16_t s = p->wSlot;
    if (p->wFlag & IX_XMS) {
        XMSMOVE& m = VMxms.move;
        m = {};
        m.dwLength = wPageSize;
        m.wSrcHandle = VMxms.wHandle;
        m.dwSrcOffset = uint32_t(s) * wPageSize;
        m.wDstHandle = 0;
        m.pDst = buffer;
        XmsCopy(VM_SITE_LOAD_XMS);
    } else if (p->wFlag & IX_EMS) {
        if (ems_mapping(VMems.wHandle, EMS_STORE_PHYSICAL, int16_t(s / wPagesPerEms)) != 0)
            InternalError(VM_SITE_LOAD_EMS, "EMS mapping");
        std::memcpy(buffer, VMems.pFrame[s % wPagesPerEms], wPageSize);
    } else if (p->wFlag & IX_DISK) {
        if (!SeekSwap(uint32_t(s) * wPageSize) || dos_read(VMdisk.wHandle, buffer, wPageSize) != wPageSize)
            InternalError(VM_SITE_LOAD_READ, "read()");
    } else {
        InternalError(VM_SITE_LOAD_NOSTORE, "swap memory");
    }
}

void PageLoad(VmIndex* p) {
    if (p->wFlag & IX_RESIDENT) return;
    uint8_t* buffer = AllocPage();
    if (!buffer) {
        InternalError(VM_SITE_LOAD_HEAP, "Heap Over");
        return;
    }
    ReadPage(p, buffer);
    UntrackFixPage(p);
    p->pPage = buffer;
    p->wFlag |= IX_RESIDENT;
    StampPage(p);
    Head(p)->dwLock = 0;
    TrackFixPage(p);
}

uint16_t vm_openStores() {
    uint16_t open = 0;
    if (VMxms.wHandle != 0) open |= VMF_XMS;
    if (VMems.wHandle >= 0) open |= VMF_EMS;
    if (VMdisk.wHandle >= 0) open |= VMF_DISK;
    return open;
}

uint16_t vm_slotBound() {
    uint16_t bound = 0;
    if (VMxms.wHandle != 0 && VMxms.bUsable) bound |= VMF_XMS;
    if (VMems.wHandle >= 0 && !VMems.bRefused) bound |= VMF_EMS;
    if (VMdisk.wHandle >= 0) bound |= VMF_DISK;  // a swap file that cannot grow is an internal error
    return bound;
}

// A page pushed out keeps its slot, so once every resident page has one, a
// push-out only ever writes a page back to its own slot. A locked page
// cannot be pushed out and takes no slot now.
uint32_t vm_pagesOut() {
    uint32_t out = 0;
    if (wInit == 0) return 0;
    for (VmIndex* list : {pMoveList, pFixList})
        for (VmIndex* p = list; p; p = p->pNext)
            if (!(p->wFlag & IX_RESIDENT)) ++out;
    return out;
}

int16_t vm_secure() {
    if (vm_pagesOut() == 0) return 0;  // nothing is read back, so nothing is pushed out for it
    for (VmIndex* p = pUseOldest; p; p = p->pUseNext)
        if (!(p->wFlag & IX_STORE) && Head(p)->dwLock == 0 && !PageSave(p)) return 1;
    return 0;
}

void EmptyStores() {
    if (VMxms.wHandle != 0) {
        VMxms.wSize = PageK();
        if (XMS_resizeK(VMxms.wHandle, VMxms.wSize)) {
            VMxms.bUsable = 1;
            ClearMap(VMxms.map);
        } else {
            VMxms.bUsable = 0;
            (void)XMS_lastError();
        }
    }
    if (VMems.wHandle != -1) {
        if (ems_resize(VMems.wHandle, 1) != 0) {
            ems_close(VMems.wHandle);
            VMems.wHandle = -1;
        }
        VMems.wPages = 1;
        VMems.bRefused = 0;
        ClearMap(VMems.map);
    }
    if (VMdisk.wHandle != -1) ClearMap(VMdisk.map);
}

void ReleaseStores() {
    if (VMxms.wHandle != 0) {
        if (!XMS_free(VMxms.wHandle)) (void)XMS_lastError();
        VMxms.wHandle = 0;
    }
    if (VMems.wHandle >= 0) {
        ems_close(VMems.wHandle);
        VMems.wHandle = -1;
    }
    if (VMdisk.wHandle >= 0) {
        // The pages are gone: a failure to close or delete loses nothing, and
        // a name left behind is one that the host would not let go at once.
        (void)dos_close(VMdisk.wHandle);
        if (bSwapNameKept) (void)dos_delete(VMdisk.szPath);
        bSwapNameKept = 0;
        VMdisk.wHandle = -1;
    }
}
