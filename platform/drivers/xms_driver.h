// The software extended-memory driver (XMS 3.00), found through INT 2Fh
// and called through its entry. Extended memory blocks are named by handles
// 1..XMS_MAX_HANDLES. Its whole state is the one structure xms_driver,
// which tests inspect and script; xmsdrv_setup(kb) (platform/drivers_setup.h)
// puts it back to a fresh driver.
#pragma once
#include <cstdint>
#include <vector>
#include "platform/drivers/interrupts.h"
#include "platform/drivers/xms_interface.h"

constexpr int XMS_MAX_HANDLES = 32;
constexpr uint16_t XMS_VERSION_300 = 0x0300;    // BCD
constexpr uint16_t XMS_REVISION = 0x0001;       // driver's internal revision (BX of 00h)
constexpr uint16_t XMS_ENTRY_SEGMENT = 0xC900;  // ES:BX reported by INT 2Fh 4310h
constexpr uint16_t XMS_ENTRY_OFFSET = 0x0000;

// Error codes returned in BL with AX = 0.
enum class XmsResult : uint8_t {
    Ok = 0x00,
    NotImplemented = XMS_NOT_IMPLEMENTED,
    OutOfMemory = 0xA0,  // all extended memory is allocated
    OutOfHandles = 0xA1,
    InvalidHandle = 0xA2,
    InvalidSourceHandle = 0xA3,
    InvalidSourceOffset = 0xA4,
    InvalidDestHandle = 0xA5,
    InvalidDestOffset = 0xA6,
    InvalidLength = 0xA7,
    BlockLocked = 0xAB,
};

struct XmsBlock {
    bool used = false;
    uint16_t kb = 0;            // size in KB
    uint8_t locks = 0;          // lock count; a locked block cannot move, grow or go
    std::vector<uint8_t> data;  // kb * 1024 bytes; grows with the block
};

struct XmsDriverState {
    bool installed = false;               // false: INT 2Fh 4300h does not answer 80h
    uint32_t total_kb = 0;                // extended memory managed
    XmsBlock block[XMS_MAX_HANDLES + 1];  // index = handle; 0 is never used

    // Scripting (one-shot fields are cleared when they fire).
    uint16_t version = XMS_VERSION_300;  // AX of function 00h
    uint8_t fail_function = 0;           // next call of this function (AH) answers
    uint8_t fail_code = 0;               //   AX = 0, BL = fail_code, changes nothing
    // Observation.
    uint32_t calls = 0;         // functions answered through the entry
    uint8_t last_function = 0;  // AH of the last call
};

extern XmsDriverState xms_driver;

// The driver's entry: one function, selected by AH.
void xmsdrv_entry(Regs* r);
// INT 2Fh functions 43h (installation check, entry address).
void xmsdrv_int2f(Regs* r);

// Helpers for tests and set-up.
uint16_t xmsdrv_alloc(uint16_t kb);           // a block held by another program, or 0
uint32_t xmsdrv_free_kb();                    // extended memory not allocated to a block
uint8_t* xmsdrv_block_data(uint16_t handle);  // host bytes of a block; null if no such block
void xmsdrv_fail_next(uint8_t function, XmsResult code);
inline void xmsdrv_refuse_next_resize() { xmsdrv_fail_next(XMS_REALLOCATE, XmsResult::OutOfMemory); }
