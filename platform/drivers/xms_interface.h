// The XMS interface as the extended-memory driver and its caller both see
// it: how the driver is found (INT 2Fh), its function numbers (AH), the
// error codes it answers in BL, and the move structure of function 0Bh.
#pragma once
#include <cstdint>

// INT 2Fh, AH = 43h: AL = 00h answers AL = 80h when a driver is there;
// AL = 10h answers the driver's entry in ES:BX.
constexpr uint8_t XMS_MULTIPLEX_INT = 0x2F;
constexpr uint16_t XMS_INSTALL_CHECK = 0x4300;
constexpr uint16_t XMS_GET_ENTRY = 0x4310;
constexpr uint8_t XMS_PRESENT = 0x80;  // AL of the installation check

// Driver functions (AH).
constexpr uint8_t XMS_GET_VERSION = 0x00;
constexpr uint8_t XMS_QUERY_FREE = 0x08;
constexpr uint8_t XMS_ALLOCATE = 0x09;
constexpr uint8_t XMS_FREE = 0x0A;
constexpr uint8_t XMS_MOVE = 0x0B;
constexpr uint8_t XMS_REALLOCATE = 0x0F;

// Error code (BL with AX = 0) of a function the driver does not have.
constexpr uint8_t XMS_NOT_IMPLEMENTED = 0x80;

// Extended Memory Move Structure. A handle of 0 makes its offset an address
// in conventional memory; on the host that address travels in the pointer
// beside it (pSrc, pDst), the 32-bit offset then being unused.
struct XMSMOVE {
    uint32_t dwLength;     // bytes to move (even)
    uint16_t wSrcHandle;   // 0: conventional memory at pSrc
    uint32_t dwSrcOffset;  // offset in the source block
    uint16_t wDstHandle;   // 0: conventional memory at pDst
    uint32_t dwDstOffset;  // offset in the destination block
    void* pSrc;            // host address when wSrcHandle is 0
    void* pDst;            // host address when wDstHandle is 0
};
