// The software expanded-memory driver: LIM EMS 4.0 functions 40h-46h, 4Bh,
// 4Ch, 51h, 53h, 54h (subfunction 1) and 58h over host memory that each
// handle takes only as it grows. Handle 0 is the operating system's and
// holds no pages. The page frame is real memory of its own: mapping copies
// the logical page into its physical page after copying back (what changed
// of) the page that physical page showed, so writes through the frame reach
// the logical page; a mapping already in place copies nothing.
#include "platform/drivers/ems_driver.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/drivers/drivers_setup.h"

EmsDriverState ems_driver;

namespace {

constexpr char EMS_DEVICE_NAME[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};
constexpr uint16_t EMS_UNMAP = 0xFFFF;  // logical page that unmaps a physical page
constexpr int16_t EMS_OS_HANDLE = 0;
constexpr uint32_t EMS_COMPARE_CHUNK = 1024;  // bytes compared, and written if changed, at once
static_assert(EMS_PAGE_SIZE % EMS_COMPARE_CHUNK == 0);

EmsDriverState& d = ems_driver;

uint16_t page_count(const EmsHandleRec& h) { return static_cast<uint16_t>(h.data.size() / EMS_PAGE_SIZE); }

bool valid_handle(uint16_t handle) { return handle < EMS_MAX_HANDLES && d.handle[handle].used; }

uint32_t allocated_pages() {
    uint32_t n = 0;
    for (const EmsHandleRec& h : d.handle)
        if (h.used) n += page_count(h);
    return n;
}

bool null_name(const char* name) {
    return std::all_of(name, name + 8, [](char c) { return c == 0; });
}

bool same_mapping(const EmsMapping& a, const EmsMapping& b) {
    return a.handle == b.handle && (a.handle < 0 || a.logical == b.logical);
}

// Copies physical page p back to the logical page it shows, if any. Only the
// parts that differ are written: the logical page still holds what was
// copied in, so a part the caller did not change compares equal (a compare
// of memory just read costs less than a write to memory not touched since).
void save_physical(int p) {
    const EmsMapping& m = d.mapped[p];
    if (m.handle < 0) return;
    EmsHandleRec& h = d.handle[m.handle];
    assert(h.used && m.logical < page_count(h));
    uint8_t* logical = h.data.data() + size_t(m.logical) * EMS_PAGE_SIZE;
    for (uint32_t at = 0; at < EMS_PAGE_SIZE; at += EMS_COMPARE_CHUNK)
        if (std::memcmp(logical + at, d.frame[p] + at, EMS_COMPARE_CHUNK) != 0)
            std::memcpy(logical + at, d.frame[p] + at, EMS_COMPARE_CHUNK);
}

// Copies every mapped physical page back to its logical page.
void sync_frame() {
    for (int p = 0; p < EMS_FRAME_PAGES; ++p) save_physical(p);
}

// Forgets the mappings of a handle's pages from `first` on (they are going).
void unmap_from(uint16_t handle, uint16_t first) {
    for (EmsMapping& m : d.mapped)
        if (m.handle == static_cast<int16_t>(handle) && m.logical >= first) m = EmsMapping{};
}

EmsStatus set_pages(uint16_t handle, uint16_t pages) {
    EmsHandleRec& h = d.handle[handle];
    uint16_t now = page_count(h);
    if (pages > d.total_pages) return EmsStatus::NotEnoughTotalPages;
    if (pages > now && uint32_t(pages - now) > emsdrv_free_pages()) return EmsStatus::NotEnoughFreePages;
    if (pages < now) {
        sync_frame();
        unmap_from(handle, pages);
    }
    // Address room for all of expanded memory at once: a growing handle is
    // never copied, and host memory is taken only as its pages are touched.
    if (h.data.capacity() < size_t(d.total_pages) * EMS_PAGE_SIZE)
        h.data.reserve(size_t(d.total_pages) * EMS_PAGE_SIZE);
    h.data.resize(size_t(pages) * EMS_PAGE_SIZE);
    if (pages == 0) h.data.shrink_to_fit();
    return EmsStatus::Ok;
}

// 40h Get Status.
EmsStatus get_status(Regs*) { return EmsStatus::Ok; }

// 41h Get Page Frame Address: BX = segment, ptr_out = its host address.
EmsStatus get_frame(Regs* r) {
    r->bx = EMS_FRAME_SEGMENT;
    r->ptr_out = d.frame;
    return EmsStatus::Ok;
}

// 42h Get Unallocated Page Count: BX = free pages, DX = total pages.
EmsStatus get_page_count(Regs* r) {
    r->bx = static_cast<uint16_t>(emsdrv_free_pages());
    r->dx = static_cast<uint16_t>(d.total_pages);
    return EmsStatus::Ok;
}

// 43h Allocate Pages: BX = pages; DX = the new handle.
EmsStatus allocate(Regs* r) {
    uint16_t pages = r->bx;
    if (pages == 0) return EmsStatus::ZeroPages;
    if (pages > d.total_pages) return EmsStatus::NotEnoughTotalPages;
    if (pages > emsdrv_free_pages()) return EmsStatus::NotEnoughFreePages;
    for (uint16_t h = 1; h < EMS_MAX_HANDLES; ++h) {
        if (d.handle[h].used) continue;
        d.handle[h].used = true;
        std::memset(d.handle[h].name, 0, sizeof d.handle[h].name);
        set_pages(h, pages);
        r->dx = h;
        return EmsStatus::Ok;
    }
    return EmsStatus::NoMoreHandles;
}

// 44h Map/Unmap Handle Page: AL = physical page, BX = logical page
// (FFFFh unmaps), DX = handle.
EmsStatus map_page(Regs* r) {
    uint16_t handle = r->dx, logical = r->bx;
    uint8_t physical = r->al;
    if (!valid_handle(handle)) return EmsStatus::InvalidHandle;
    if (physical >= EMS_FRAME_PAGES) return EmsStatus::PhysicalPageOutOfRange;
    if (logical != EMS_UNMAP && logical >= page_count(d.handle[handle]))
        return EmsStatus::LogicalPageOutOfRange;
    EmsMapping wanted{static_cast<int16_t>(handle), static_cast<int16_t>(logical)};
    if (logical == EMS_UNMAP) wanted = EmsMapping{};
    EmsMapping& m = d.mapped[physical];
    if (same_mapping(m, wanted)) return EmsStatus::Ok;  // already in place: nothing to copy
    save_physical(physical);
    m = wanted;
    if (logical == EMS_UNMAP) return EmsStatus::Ok;
    // Another physical page showing the same logical page holds its latest
    // bytes.
    for (int p = 0; p < EMS_FRAME_PAGES; ++p)
        if (p != physical && same_mapping(d.mapped[p], wanted)) save_physical(p);
    std::memcpy(d.frame[physical], d.handle[handle].data.data() + size_t(logical) * EMS_PAGE_SIZE,
                EMS_PAGE_SIZE);
    return EmsStatus::Ok;
}

// 45h Deallocate Pages: DX = handle. The operating system's handle keeps
// existing with no pages.
EmsStatus deallocate(Regs* r) {
    uint16_t handle = r->dx;
    if (!valid_handle(handle)) return EmsStatus::InvalidHandle;
    set_pages(handle, 0);
    if (handle != EMS_OS_HANDLE) {
        d.handle[handle].used = false;
        std::memset(d.handle[handle].name, 0, sizeof d.handle[handle].name);
    }
    return EmsStatus::Ok;
}

// 46h Get Version: AL = version in BCD.
EmsStatus get_version(Regs* r) {
    r->al = d.version;
    return EmsStatus::Ok;
}

// 4Bh Get Handle Count: BX = open handles, the operating system's included.
EmsStatus get_handle_count(Regs* r) {
    r->bx = static_cast<uint16_t>(std::count_if(std::begin(d.handle), std::end(d.handle),
                                                [](const EmsHandleRec& h) { return h.used; }));
    return EmsStatus::Ok;
}

// 4Ch Get Handle Pages: DX = handle; BX = its pages.
EmsStatus get_handle_pages(Regs* r) {
    if (!valid_handle(r->dx)) return EmsStatus::InvalidHandle;
    r->bx = page_count(d.handle[r->dx]);
    return EmsStatus::Ok;
}

// 51h Reallocate Pages: DX = handle, BX = new count (0 allowed); BX = the
// count the handle holds afterwards.
EmsStatus reallocate(Regs* r) {
    uint16_t handle = r->dx, pages = r->bx;
    if (!valid_handle(handle)) return EmsStatus::InvalidHandle;
    if (d.resize_answer >= 0) {
        pages = static_cast<uint16_t>(d.resize_answer);
        d.resize_answer = -1;
    }
    EmsStatus s = set_pages(handle, pages);
    if (s == EmsStatus::Ok) r->bx = pages;
    return s;
}

// 53h Get/Set Handle Name: DX = handle; the 8-byte field at ptr (ES:DI to
// get, DS:SI to set).
EmsStatus handle_name(Regs* r) {
    uint16_t handle = r->dx;
    if (r->al > 1) return EmsStatus::InvalidSubfunction;
    if (!valid_handle(handle)) return EmsStatus::InvalidHandle;
    if (r->ptr == nullptr) return EmsStatus::InternalError;
    char* field = static_cast<char*>(r->ptr);
    if (r->al == 0) {
        std::memcpy(field, d.handle[handle].name, 8);
        return EmsStatus::Ok;
    }
    if (!null_name(field))
        for (uint16_t h = 0; h < EMS_MAX_HANDLES; ++h)
            if (h != handle && d.handle[h].used && std::memcmp(d.handle[h].name, field, 8) == 0)
                return EmsStatus::NameExists;
    std::memcpy(d.handle[handle].name, field, 8);
    return EmsStatus::Ok;
}

// 5401h Search For Named Handle: DS:SI (ptr) = 8-byte name; DX = handle.
EmsStatus search_name(Regs* r) {
    if (r->al != 1) return EmsStatus::InvalidSubfunction;
    if (r->ptr == nullptr) return EmsStatus::InternalError;
    const char* field = static_cast<const char*>(r->ptr);
    if (null_name(field)) return EmsStatus::NameExists;
    for (uint16_t h = 0; h < EMS_MAX_HANDLES; ++h)
        if (d.handle[h].used && std::memcmp(d.handle[h].name, field, 8) == 0) {
            r->dx = h;
            return EmsStatus::Ok;
        }
    return EmsStatus::NameNotFound;
}

// 58h Get Mappable Physical Address Array: subfunction 0 fills the array of
// (segment, physical page) word pairs at ES:DI (ptr); both give CX = entries.
EmsStatus mappable_pages(Regs* r) {
    if (r->al > 1) return EmsStatus::InvalidSubfunction;
    if (r->al == 0) {
        if (r->ptr == nullptr) return EmsStatus::InternalError;
        uint16_t* entry = static_cast<uint16_t*>(r->ptr);
        for (int p = 0; p < EMS_FRAME_PAGES; ++p) {
            entry[2 * p] = static_cast<uint16_t>(EMS_FRAME_SEGMENT + p * (EMS_PAGE_SIZE / 16));
            entry[2 * p + 1] = static_cast<uint16_t>(p);
        }
    }
    r->cx = EMS_FRAME_PAGES;
    return EmsStatus::Ok;
}

EmsStatus dispatch(Regs* r) {
    switch (r->ah) {
    case 0x40:
        return get_status(r);
    case 0x41:
        return get_frame(r);
    case 0x42:
        return get_page_count(r);
    case 0x43:
        return allocate(r);
    case 0x44:
        return map_page(r);
    case 0x45:
        return deallocate(r);
    case 0x46:
        return get_version(r);
    case 0x4B:
        return get_handle_count(r);
    case 0x4C:
        return get_handle_pages(r);
    case 0x51:
        return reallocate(r);
    case 0x53:
        return handle_name(r);
    case 0x54:
        return search_name(r);
    case 0x58:
        return mappable_pages(r);
    default:
        return EmsStatus::UndefinedFunction;
    }
}

bool has_subfunction(uint8_t ah) { return ah == 0x53 || ah == 0x54 || ah == 0x58; }

}  // namespace

void emsdrv_int67(Regs* r) {
    ++d.calls;
    d.last_function = r->ax;
    uint16_t key = has_subfunction(r->ah) ? r->ax : r->ah;
    if (d.fail_function != 0 && d.fail_function == key) {
        d.fail_function = 0;
        r->ah = static_cast<uint8_t>(d.fail_status);
        return;
    }
    r->ah = static_cast<uint8_t>(dispatch(r));
}

void emsdrv_setup(uint32_t kb) {
    d.installed = kb > 0;
    std::memset(d.device_segment, 0, sizeof d.device_segment);
    if (d.installed)
        std::memcpy(d.device_segment + EMS_DEVICE_NAME_OFFSET, EMS_DEVICE_NAME, sizeof EMS_DEVICE_NAME);
    // Page counts travel in 16-bit registers; more than a LIM 4.0 system
    // can address is not offered.
    d.total_pages = std::min<uint32_t>(kb / (EMS_PAGE_SIZE / 1024), EMS_MAX_PAGES);
    for (EmsHandleRec& h : d.handle) {
        h.used = false;
        std::memset(h.name, 0, sizeof h.name);
        std::vector<uint8_t>().swap(h.data);
    }
    d.handle[EMS_OS_HANDLE].used = d.installed;
    std::memset(d.frame, 0, sizeof d.frame);
    for (EmsMapping& m : d.mapped) m = EmsMapping{};
    d.version = EMS_VERSION_40;
    d.fail_function = 0;
    d.fail_status = 0;
    d.resize_answer = -1;
    d.calls = 0;
    d.last_function = 0;
}

int16_t emsdrv_alloc(int16_t pages, const char* name) {
    Regs r{};
    r.bx = static_cast<uint16_t>(pages);
    if (allocate(&r) != EmsStatus::Ok) return -1;
    if (name != nullptr) std::strncpy(d.handle[r.dx].name, name, 8);
    return static_cast<int16_t>(r.dx);
}

uint32_t emsdrv_free_pages() { return d.total_pages - allocated_pages(); }

int16_t emsdrv_handle_pages(int16_t handle) {
    if (handle < 0 || !valid_handle(static_cast<uint16_t>(handle))) return -1;
    return static_cast<int16_t>(page_count(d.handle[handle]));
}

uint8_t* emsdrv_page_data(int16_t handle, int16_t logical) {
    if (emsdrv_handle_pages(handle) <= logical || logical < 0) return nullptr;
    sync_frame();
    return d.handle[handle].data.data() + size_t(logical) * EMS_PAGE_SIZE;
}

void emsdrv_fail_next(uint16_t function, EmsStatus status) {
    d.fail_function = function;
    d.fail_status = static_cast<uint8_t>(status);
}
