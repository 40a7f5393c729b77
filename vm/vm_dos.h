// The virtual memory manager: small blocks behind 32-bit handles, in pages
// held in conventional memory up to a ceiling and swapped out to XMS, EMS or
// a disk swap file beyond it. These are its entry points.
#pragma once
#include <cstdint>

typedef uint32_t VmHandle;  // bit 31 fixed, bits 30-16 page serial number, 15-0 entry or slot offset
typedef int16_t (*VmErrorHandler)(int16_t code, const char* text);

enum : uint16_t { VMF_XMS = 0x0001, VMF_EMS = 0x0002, VMF_DISK = 0x0004 };
enum : int16_t { VME_MEMORY = 0, VME_INTERNAL = 50, VME_PARAM = 51 };

int16_t vm_init(uint16_t wMinPara, uint16_t wMaxPara, uint16_t wFlags, uint8_t bPageK,
                VmErrorHandler pfnError);
void vm_term();
void vm_reset();
VmHandle vm_alloc(uint16_t size);
VmHandle vm_allocFix(uint16_t size);
VmHandle vm_realloc(VmHandle handle, uint16_t size);
void vm_free(VmHandle handle);
void vm_freeQuick(VmHandle handle);
void vm_compact();
void* vm_lock(VmHandle handle);
void vm_unlock(VmHandle handle, int16_t dirty);
void vm_unlockAll(int16_t dirty);
void* vm_load(VmHandle handle, int16_t dirty);
uint16_t vm_size(VmHandle handle);

// What a client that walks many blocks plans with: the page size in bytes,
// and how many page buffers conventional memory has room for beside the page
// records held now (at most 0xFFFF; 0 before vm_init).
uint16_t vm_pageSize();
uint16_t vm_pageRoom();

// What a client whose index nears the stores' end plans with.
// The stores open now, as VMF_* flags; and those of them whose room is
// their 720 slots rather than what their drivers give: the XMS store
// while its block may still grow, the EMS store unless its driver refused
// the last growth, the swap file. Where the manager has no more room and
// one of these is open, larger pages would hold more.
uint16_t vm_openStores();
uint16_t vm_slotBound();
// How many pages are out in the stores now (0: every page is in memory, and
// reading a block never pushes one out).
uint32_t vm_pagesOut();
// Makes sure that no later push-out needs a slot the stores may no longer
// have: while any page is out, every resident unlocked page that has no
// copy in a store is given one now. 0 when done; otherwise error 0 has gone
// to the handler, and 1 comes back when the handler let the program go on.
// After a 0, reading blocks (vm_lock, vm_load, vm_unlock) and freeing them
// never meets error 0 until the next block is allocated. A page locked at
// the time takes no slot: it is to stay locked until its blocks are freed.
int16_t vm_secure();
