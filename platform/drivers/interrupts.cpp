// The dispatcher of software interrupts: INT 21h function 35h (interrupt
// vectors), INT 2Fh (the XMS driver's multiplex functions) and INT 67h (the
// EMS driver). A vector that names no driver behaves as an IRET: the
// registers come back unchanged.
#include "platform/drivers/interrupts.h"

#include "platform/drivers/ems_driver.h"
#include "platform/drivers/xms_driver.h"

uint32_t int86_calls[256];
uint32_t far_calls;

namespace {

constexpr uint8_t DOS_GET_VECTOR = 0x35;
constexpr uint16_t BIOS_SEGMENT = 0xF000;  // where vectors without a driver point
constexpr uint16_t BIOS_IRET = 0xFF53;     // offset of an IRET there

// The bytes of the segment an unused vector names: no device header.
uint8_t bios_segment[0x20];

void get_vector(Regs* r) {
    if (r->al == 0x67) {
        r->es = EMS_DRIVER_SEGMENT;
        r->bx = EMS_DRIVER_ENTRY;
        r->ptr_out = ems_driver.device_segment;
    } else {
        r->es = BIOS_SEGMENT;
        r->bx = BIOS_IRET;
        r->ptr_out = bios_segment;
    }
}

}  // namespace

void int86(uint8_t intno, Regs* r) {
    ++int86_calls[intno];
    switch (intno) {
    case 0x21:
        if (r->ah == DOS_GET_VECTOR) get_vector(r);
        break;
    case 0x2F:
        xmsdrv_int2f(r);
        break;
    case 0x67:
        if (ems_driver.installed) emsdrv_int67(r);
        break;
    default:
        break;
    }
}

void far_call(FarProc entry, Regs* r) {
    ++far_calls;
    entry(r);
}
