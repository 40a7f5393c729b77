// The software expanded-memory driver (LIM EMS 4.0) behind INT 67h.
// Logical pages of 16 KB belong to handles; four physical pages of 16 KB
// form the page frame through which the caller sees them. Its whole state
// is the one structure ems_driver, which tests inspect and script.
// emsdrv_setup(kb) (platform/drivers_setup.h) puts it back to a fresh driver.
#pragma once
#include <cstdint>
#include <vector>
#include "platform/drivers/interrupts.h"

constexpr uint32_t EMS_PAGE_SIZE = 16384;        // bytes of a logical or physical page
constexpr int EMS_FRAME_PAGES = 4;               // physical pages in the page frame
constexpr int EMS_MAX_HANDLES = 255;             // handle 0 belongs to the operating system
constexpr uint32_t EMS_MAX_PAGES = 2048;         // 32 MB, the most a LIM 4.0 system addresses
constexpr uint16_t EMS_FRAME_SEGMENT = 0xE000;   // segment the page frame is reported at
constexpr uint16_t EMS_DRIVER_SEGMENT = 0xC800;  // segment the INT 67h vector names
constexpr uint16_t EMS_DRIVER_ENTRY = 0x0012;    // offset of the handler in that segment
constexpr int EMS_DEVICE_NAME_OFFSET = 0x0A;     // device header's name field
constexpr uint8_t EMS_VERSION_40 = 0x40;         // BCD, major in the high nibble

// Status codes returned in AH.
enum class EmsStatus : uint8_t {
    Ok = 0x00,
    InternalError = 0x80,
    HardwareError = 0x81,
    InvalidHandle = 0x83,
    UndefinedFunction = 0x84,
    NoMoreHandles = 0x85,
    NotEnoughTotalPages = 0x87,  // more pages asked for than the system has
    NotEnoughFreePages = 0x88,   // more pages asked for than are unallocated
    ZeroPages = 0x89,
    LogicalPageOutOfRange = 0x8A,
    PhysicalPageOutOfRange = 0x8B,
    InvalidSubfunction = 0x8F,
    NameNotFound = 0xA0,
    NameExists = 0xA1,  // also: a search for the null name
};

struct EmsHandleRec {
    bool used = false;
    char name[8] = {};          // 8 bytes, zero-padded; all zero = no name
    std::vector<uint8_t> data;  // pages * EMS_PAGE_SIZE bytes; grows with the handle
};

struct EmsMapping {
    int16_t handle = -1;  // -1: nothing mapped in this physical page
    int16_t logical = 0;
};

struct EmsDriverState {
    bool installed = false;             // false: the vector names no EMS device
    uint8_t device_segment[0x20] = {};  // memory at the vector's segment (device header)
    uint32_t total_pages = 0;           // expanded memory managed, in 16 KB pages
                                        //   (the setting, at most EMS_MAX_PAGES)
    EmsHandleRec handle[EMS_MAX_HANDLES];
    // The page frame. Mapping copies a logical page in; unmapping or
    // remapping copies the physical page back to its logical page.
    uint8_t frame[EMS_FRAME_PAGES][EMS_PAGE_SIZE] = {};
    EmsMapping mapped[EMS_FRAME_PAGES];

    // Scripting (one-shot fields are cleared when they fire).
    uint8_t version = EMS_VERSION_40;  // AL of function 46h, BCD
    uint16_t fail_function = 0;        // next call of this function (AH, or AX for
    uint8_t fail_status = 0;           //   53h/54h/58h) answers fail_status, changes nothing
    int16_t resize_answer = -1;        // >= 0: the next 51h leaves the handle this many
                                       //   pages and reports success with that count
    // Observation.
    uint32_t calls = 0;          // functions answered since set-up
    uint16_t last_function = 0;  // AX as the last call came in
};

extern EmsDriverState ems_driver;

// INT 67h: one driver function, selected by AH (and AL for subfunctions).
void emsdrv_int67(Regs* r);

// Helpers for tests and set-up; they act as a caller of the driver would.
int16_t emsdrv_alloc(int16_t pages, const char* name);  // a handle (named when name is not
                                                        // null, e.g. left by an earlier run), or -1
uint32_t emsdrv_free_pages();                           // pages not allocated to any handle
int16_t emsdrv_handle_pages(int16_t handle);            // page count, -1 for no such handle
// Host address of a logical page's 16 KB, up to date with the frame (for
// reading: a mapped page is copied back from the frame at the next mapping
// change, over anything written here); null
// when the handle or page does not exist.
uint8_t* emsdrv_page_data(int16_t handle, int16_t logical);
void emsdrv_fail_next(uint16_t function, EmsStatus status);
inline void emsdrv_refuse_next_resize() { emsdrv_fail_next(0x51, EmsStatus::NotEnoughFreePages); }
inline void emsdrv_fail_next_dealloc() { emsdrv_fail_next(0x45, EmsStatus::HardwareError); }
