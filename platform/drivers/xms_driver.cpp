// The software extended-memory driver: XMS functions 00h, 08h, 09h, 0Ah,
// 0Bh and 0Fh over host memory that each block takes only as it grows,
// and the INT 2Fh installation check (4300h) and entry query (4310h).
// Every other function answers "not implemented".
#include "platform/drivers/xms_driver.h"

#include <cstring>

#include "platform/drivers/drivers_setup.h"
#include "platform/drivers/xms_interface.h"

XmsDriverState xms_driver;

namespace {

constexpr uint16_t XMS_HMA_PRESENT = 1;

XmsDriverState& d = xms_driver;

bool valid_handle(uint16_t handle) {
    return handle >= 1 && handle <= XMS_MAX_HANDLES && d.block[handle].used;
}

uint32_t allocated_kb() {
    uint32_t n = 0;
    for (const XmsBlock& b : d.block)
        if (b.used) n += b.kb;
    return n;
}

void set_size(XmsBlock& b, uint16_t kb) {
    b.kb = kb;
    // The address room for the whole of extended memory is reserved at once,
    // so a growing block is never copied (old and new both resident); host
    // memory is still taken only as the block's pages are touched.
    if (b.data.capacity() < size_t(xms_driver.total_kb) * 1024)
        b.data.reserve(size_t(xms_driver.total_kb) * 1024);
    b.data.resize(size_t(kb) * 1024);
    if (kb == 0) b.data.shrink_to_fit();
}

// 00h Get XMS Version Number: AX = version, BX = revision, DX = HMA present.
XmsResult get_version(Regs* r) {
    r->ax = d.version;
    r->bx = XMS_REVISION;
    r->dx = XMS_HMA_PRESENT;
    return XmsResult::Ok;
}

// 08h Query Free Extended Memory: AX = largest free block, DX = total free,
// both in KB (all free memory is one run on the host).
XmsResult query_free(Regs* r) {
    uint32_t free = xmsdrv_free_kb();
    r->ax = static_cast<uint16_t>(free > 0xFFFF ? 0xFFFF : free);
    r->dx = r->ax;
    return free == 0 ? XmsResult::OutOfMemory : XmsResult::Ok;
}

// 09h Allocate Extended Memory Block: DX = size in KB; DX = handle.
XmsResult allocate(Regs* r) {
    uint16_t kb = r->dx;
    if (kb > xmsdrv_free_kb()) return XmsResult::OutOfMemory;
    for (uint16_t h = 1; h <= XMS_MAX_HANDLES; ++h) {
        XmsBlock& b = d.block[h];
        if (b.used) continue;
        b.used = true;
        b.locks = 0;
        set_size(b, kb);
        r->dx = h;
        return XmsResult::Ok;
    }
    return XmsResult::OutOfHandles;
}

// 0Ah Free Extended Memory Block: DX = handle.
XmsResult free_block(Regs* r) {
    if (!valid_handle(r->dx)) return XmsResult::InvalidHandle;
    XmsBlock& b = d.block[r->dx];
    if (b.locks > 0) return XmsResult::BlockLocked;
    set_size(b, 0);
    b.used = false;
    return XmsResult::Ok;
}

// One end of a move: a block and an offset in it, or a host address.
uint8_t* move_end(uint16_t handle, uint32_t offset, void* host, uint32_t length, bool* bad_handle) {
    *bad_handle = false;
    if (handle == 0) return static_cast<uint8_t*>(host);
    if (!valid_handle(handle)) {
        *bad_handle = true;
        return nullptr;
    }
    XmsBlock& b = d.block[handle];
    if (offset > b.data.size() || length > b.data.size() - offset) return nullptr;
    return b.data.data() + offset;
}

// 0Bh Move Extended Memory Block: DS:SI (ptr) = the move structure.
// Overlapping ranges are copied as if through a buffer.
XmsResult move(Regs* r) {
    const XMSMOVE* m = static_cast<const XMSMOVE*>(r->ptr);
    if (m == nullptr) return XmsResult::InvalidLength;
    if (m->dwLength % 2 != 0) return XmsResult::InvalidLength;
    bool bad = false;
    uint8_t* src = move_end(m->wSrcHandle, m->dwSrcOffset, m->pSrc, m->dwLength, &bad);
    if (bad) return XmsResult::InvalidSourceHandle;
    if (src == nullptr) return XmsResult::InvalidSourceOffset;
    uint8_t* dst = move_end(m->wDstHandle, m->dwDstOffset, m->pDst, m->dwLength, &bad);
    if (bad) return XmsResult::InvalidDestHandle;
    if (dst == nullptr) return XmsResult::InvalidDestOffset;
    if (m->dwLength > 0) std::memmove(dst, src, m->dwLength);
    return XmsResult::Ok;
}

// 0Fh Reallocate Extended Memory Block: DX = handle, BX = new size in KB.
// The bytes the block keeps stay as they were.
XmsResult reallocate(Regs* r) {
    uint16_t kb = r->bx;
    if (!valid_handle(r->dx)) return XmsResult::InvalidHandle;
    XmsBlock& b = d.block[r->dx];
    if (b.locks > 0) return XmsResult::BlockLocked;
    if (kb > b.kb && uint32_t(kb - b.kb) > xmsdrv_free_kb()) return XmsResult::OutOfMemory;
    set_size(b, kb);
    return XmsResult::Ok;
}

XmsResult dispatch(Regs* r) {
    switch (r->ah) {
    case XMS_GET_VERSION:
        return get_version(r);
    case XMS_QUERY_FREE:
        return query_free(r);
    case XMS_ALLOCATE:
        return allocate(r);
    case XMS_FREE:
        return free_block(r);
    case XMS_MOVE:
        return move(r);
    case XMS_REALLOCATE:
        return reallocate(r);
    default:
        return XmsResult::NotImplemented;
    }
}

// Functions that answer in AX themselves rather than with a success flag.
bool answers_in_ax(uint8_t ah) { return ah == XMS_GET_VERSION || ah == XMS_QUERY_FREE; }

}  // namespace

void xmsdrv_entry(Regs* r) {
    ++d.calls;
    d.last_function = r->ah;
    XmsResult res;
    if (d.fail_function != 0 && d.fail_function == r->ah) {
        d.fail_function = 0;
        res = static_cast<XmsResult>(d.fail_code);
    } else {
        bool ax_answer = answers_in_ax(r->ah);
        res = dispatch(r);
        if (ax_answer && res == XmsResult::Ok) return;
    }
    if (res == XmsResult::Ok) {
        r->ax = 1;
    } else {
        r->ax = 0;
        r->bl = static_cast<uint8_t>(res);
    }
}

void xmsdrv_int2f(Regs* r) {
    if (!d.installed) return;
    if (r->ax == XMS_INSTALL_CHECK) {
        r->al = XMS_PRESENT;
    } else if (r->ax == XMS_GET_ENTRY) {
        r->es = XMS_ENTRY_SEGMENT;
        r->bx = XMS_ENTRY_OFFSET;
        r->ptr_out = reinterpret_cast<void*>(&xmsdrv_entry);
    }
}

void xmsdrv_setup(uint32_t kb) {
    d.installed = kb > 0;
    d.total_kb = kb;
    for (XmsBlock& b : d.block) {
        b.used = false;
        b.kb = 0;
        b.locks = 0;
        std::vector<uint8_t>().swap(b.data);
    }
    d.version = XMS_VERSION_300;
    d.fail_function = 0;
    d.fail_code = 0;
    d.calls = 0;
    d.last_function = 0;
}

uint16_t xmsdrv_alloc(uint16_t kb) {
    Regs r{};
    r.dx = kb;
    return allocate(&r) == XmsResult::Ok ? r.dx : 0;
}

uint32_t xmsdrv_free_kb() { return d.total_kb - allocated_kb(); }

uint8_t* xmsdrv_block_data(uint16_t handle) {
    return valid_handle(handle) ? d.block[handle].data.data() : nullptr;
}

void xmsdrv_fail_next(uint8_t function, XmsResult code) {
    d.fail_function = function;
    d.fail_code = static_cast<uint8_t>(code);
}
