// XMS service layer: the only code that talks to the extended-memory driver
// (XMS 2.00 or later, found through INT 2Fh, called through its entry).
// No routine shows anything; failures return 0 and keep the driver's code.
#pragma once
#include <cstdint>
#include "platform/drivers/interrupts.h"
#include "platform/drivers/xms_interface.h"

extern FarProc XMS_entry;  // XMS_noDriver until the driver is found
void XMS_noDriver(Regs* r);

uint16_t XMS_installed();
uint16_t XMS_version();
uint16_t XMS_allocK(uint16_t size);
uint16_t XMS_resizeK(uint16_t handle, uint16_t size);
uint16_t XMS_move(XMSMOVE* move);
uint16_t XMS_free(uint16_t handle);
uint16_t XMS_lastError();

// Back to the state at program start: not installed, XMS_entry = XMS_noDriver,
// last error 0. The flag is otherwise never cleared; tests use this.
void XMS_reset();
