// XMS service layer: finds the extended-memory driver through INT 2Fh and
// calls it through its entry, one driver function per routine. Failures
// return 0 and leave the driver's code (BL) for XMS_lastError.
#include "memsvc/xms.h"

namespace {

uint16_t installed;   // 1 once the driver is found; never back to 0
uint16_t last_error;  // BL of the last failed call

// Calls the driver; on AX = 0 keeps BL as the last error.
uint16_t call(Regs* r) {
    far_call(XMS_entry, r);
    if (r->ax == 0) last_error = r->bl;
    return r->ax;
}

}  // namespace

FarProc XMS_entry = XMS_noDriver;

// Answers every function as not implemented, so calls made before the
// driver is found fail in the ordinary way.
void XMS_noDriver(Regs* r) {
    r->ax = 0;
    r->bl = XMS_NOT_IMPLEMENTED;
}

uint16_t XMS_installed() {
    if (installed != 0) return installed;
    Regs r{};
    r.ax = XMS_INSTALL_CHECK;
    int86(XMS_MULTIPLEX_INT, &r);
    if (r.al != XMS_PRESENT) return 0;
    r = Regs{};
    r.ax = XMS_GET_ENTRY;
    int86(XMS_MULTIPLEX_INT, &r);
    XMS_entry = reinterpret_cast<FarProc>(r.ptr_out);  // ES:BX
    return ++installed;
}

uint16_t XMS_version() {
    Regs r{};
    r.ah = XMS_GET_VERSION;
    far_call(XMS_entry, &r);
    return r.ax;
}

uint16_t XMS_allocK(uint16_t size) {
    Regs r{};
    r.ah = XMS_ALLOCATE;
    r.dx = size;
    return call(&r) != 0 ? r.dx : 0;
}

uint16_t XMS_resizeK(uint16_t handle, uint16_t size) {
    Regs r{};
    r.ah = XMS_REALLOCATE;
    r.dx = handle;
    r.bx = size;
    return call(&r) != 0 ? 1 : 0;
}

uint16_t XMS_move(XMSMOVE* move) {
    Regs r{};
    r.ah = XMS_MOVE;
    r.ptr = move;  // DS:SI
    return call(&r) != 0 ? 1 : 0;
}

uint16_t XMS_free(uint16_t handle) {
    Regs r{};
    r.ah = XMS_FREE;
    r.dx = handle;
    return call(&r) != 0 ? 1 : 0;
}

uint16_t XMS_lastError() { return last_error; }

void XMS_reset() {
    installed = 0;
    last_error = 0;
    XMS_entry = XMS_noDriver;
}
