// The virtual memory manager: small blocks behind 32-bit handles, in pages
// held in conventional memory up to a ceiling and swapped out to XMS, EMS or
// a disk swap file beyond it. These are its entry points.
#pragma once
#include <cstdint>

typedef uint32_t VmHandle;  // bit 31 fixed, bits 30-16 page serial number, 15-0 entry or slot offset
typedef int16_t (*VmErrorHandler)(int16_t code, const char* text);

enum : uint16_t { VMF_XMS = 0x0001, VMF_EMS = 0x0002, VMF_DISK = 0x0004 };
enum : int16_t { VME_MEMORY = 0, VME_INTERNAL = 50, VME_PARAM = 51 };

// Every entry below reports its failures through the client's handler (one
// text "DED_Uva ERR=<code>:<message>"): error 0 (VME_MEMORY, no page buffer,
// page record or store slot to be had) lets the manager go on, the entry
// then returning its failure value, only when the handler returns nonzero;
// errors 50 (VME_INTERNAL, a store failed) and 51 (VME_PARAM, an argument
// out of range) always end the program with status 255 after the stores
// are released. A handle of 0 names no block; a handle whose page has been
// released names none either, and the calls that take one then do nothing.

// Starts the manager: no memory test when wMinPara x 16 does not exceed the
// page size, a ceiling of wMaxPara paragraphs (0: none), the stores that
// wFlags allows and that open, pages of bPageK KB (1, 2, 4, 8 or 16, else
// error 51). 0 when ready; 1 when it already was (nothing changes) or the
// memory test failed.
int16_t vm_init(uint16_t wMinPara, uint16_t wMaxPara, uint16_t wFlags, uint8_t bPageK,
                VmErrorHandler pfnError);
// Releases every page, buffer and record and closes the stores; nothing
// before vm_init or after a vm_term. Handles kept from before name nothing
// useful afterwards (serial numbers start again at the next vm_init).
void vm_term();
// Frees every block and empties the stores but stays ready; serial numbers
// go on counting, so no earlier handle finds a page.
void vm_reset();
// A new movable block of size bytes (1 to page size - 17), or 0. It may move
// within its page whenever the page is compacted: hold its address only
// between vm_lock and vm_unlock.
VmHandle vm_alloc(uint16_t size);
// A new fixed block (size 1 to page size - 13; 1 is taken as 2), zero on
// its first lock, or 0. It never moves within its page; the handle carries
// its offset.
VmHandle vm_allocFix(uint16_t size);
// A new movable block of size bytes holding the first bytes of the old
// block, which is freed; 0 when none could be had (the old block stays).
VmHandle vm_realloc(VmHandle handle, uint16_t size);
// Frees the block, compacts its page and releases the page (and its store
// slot) once it holds no live block; a locked page is compacted later.
void vm_free(VmHandle handle);
// Frees the block without compacting its page.
void vm_freeQuick(VmHandle handle);
// Compacts every unlocked page with freed blocks and releases the empty ones.
void vm_compact();
// The block's address, its page brought in and pinned (locks count; the page
// stays resident and in place until as many vm_unlock calls); null when the
// handle names no page.
void* vm_lock(VmHandle handle);
// Undoes one vm_lock of the block's page. dirty 1 marks the page changed, so
// that it is written to its store before its buffer is reused; any other
// value leaves the mark as it was: a change made under a lock and released
// with dirty 0 may be lost when the page goes out.
void vm_unlock(VmHandle handle, int16_t dirty);
// Every lock of every page undone; dirty 1 marks changed the pages that had locks.
void vm_unlockAll(int16_t dirty);
// The block's address with its page brought in but not pinned: valid only
// until the next call on the manager. dirty as for vm_unlock. Null when the
// handle names no page.
void* vm_load(VmHandle handle, int16_t dirty);
// The block's size in bytes (as allocated; 2 for a fixed block of 1), or 0
// when the handle names no page. Never brings a page in for a fixed block.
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
