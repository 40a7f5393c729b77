// EMS service layer: one or two expanded-memory driver functions per routine
// through INT 67h. The calls the EMS store cannot work without end the
// program on a driver failure; the others hand -1 back to the caller.
#include "memsvc/ems.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/drivers/interrupts.h"

namespace {

constexpr uint8_t EMS_INT = 0x67;
constexpr uint8_t DOS_INT = 0x21;
constexpr uint8_t DOS_GET_VECTOR = 0x35;
constexpr int EMS_NAME_OFFSET = 0x0A;  // name field of the driver's device header
constexpr char EMS_DEVICE_NAME[] = "EMMXXXX0";
constexpr int EMS_NAME_LEN = 8;
constexpr uint8_t EMS_MIN_VERSION = 0x40;  // BCD 4.0

// Driver functions (AH, or AX with a subfunction).
constexpr uint8_t EMS_GET_STATUS = 0x40;
constexpr uint8_t EMS_GET_FRAME = 0x41;
constexpr uint8_t EMS_GET_PAGES = 0x42;
constexpr uint8_t EMS_ALLOCATE = 0x43;
constexpr uint8_t EMS_MAP = 0x44;
constexpr uint8_t EMS_DEALLOCATE = 0x45;
constexpr uint8_t EMS_GET_VERSION = 0x46;
constexpr uint8_t EMS_REALLOCATE = 0x51;
constexpr uint16_t EMS_SET_NAME = 0x5301;
constexpr uint16_t EMS_SEARCH_NAME = 0x5401;
constexpr uint16_t EMS_MAPPABLE_COUNT = 0x5801;

// Call sites of the fatal report.
constexpr int EMS_SITE_STATUS = 92;
constexpr int EMS_SITE_VERSION = 103;
constexpr int EMS_SITE_PAGES = 134;
constexpr int EMS_SITE_FRAME = 190;
constexpr int EMS_SITE_MAPPABLE = 199;
constexpr int EMS_SITE_DEALLOCATE = 268;

constexpr int EMS_EXIT_FATAL = 255;

// Reports a failed driver call and ends the program; the memory manager's
// stores are left as they are (the named handle is taken over next run).
[[noreturn]] void fatal(int site, const char* label) {
    char text[80];
    std::snprintf(text, sizeof text, "ERR: %s(%d) %s", "ems", site, label);
    dos_perror(text);
    std::exit(EMS_EXIT_FATAL);
}

uint8_t call(Regs* r) {
    int86(EMS_INT, r);
    return r->ah;
}

// Cuts the caller's name to 8 characters and fills the driver's 8-byte field.
void name_field(char* name, char field[EMS_NAME_LEN]) {
    if (std::strlen(name) > EMS_NAME_LEN) name[EMS_NAME_LEN] = '\0';
    std::memset(field, 0, EMS_NAME_LEN);
    std::memcpy(field, name, std::strlen(name));
}

}  // namespace

int16_t ems_installed() {
    Regs r{};
    r.ah = DOS_GET_VECTOR;
    r.al = EMS_INT;
    int86(DOS_INT, &r);
    const char* segment = static_cast<const char*>(r.ptr_out);
    if (segment == nullptr || std::memcmp(segment + EMS_NAME_OFFSET, EMS_DEVICE_NAME, EMS_NAME_LEN) != 0)
        return -1;

    r = Regs{};
    r.ah = EMS_GET_STATUS;
    if (call(&r) != 0) fatal(EMS_SITE_STATUS, "EMM(1)");

    r = Regs{};
    r.ah = EMS_GET_VERSION;
    if (call(&r) != 0) fatal(EMS_SITE_VERSION, "EMM(7)");
    return r.al < EMS_MIN_VERSION ? -2 : 0;
}

void ems_stat(int16_t* max, int16_t* free) {
    Regs r{};
    r.ah = EMS_GET_PAGES;
    if (call(&r) != 0) fatal(EMS_SITE_PAGES, "EMM(3)");
    *max = static_cast<int16_t>(r.dx);
    *free = static_cast<int16_t>(r.bx);
}

int16_t ems_open(int16_t pages) {
    Regs r{};
    r.ah = EMS_ALLOCATE;
    r.bx = static_cast<uint16_t>(pages);
    if (call(&r) != 0) return -1;
    return static_cast<int16_t>(r.dx);
}

int16_t ems_frame(uint8_t** frame) {
    Regs r{};
    r.ah = EMS_GET_FRAME;
    if (call(&r) != 0) fatal(EMS_SITE_FRAME, "EMM(2)");
    *frame = static_cast<uint8_t*>(r.ptr_out);  // segment BX, offset 0

    r = Regs{};
    r.ax = EMS_MAPPABLE_COUNT;
    if (call(&r) != 0) fatal(EMS_SITE_MAPPABLE, "EMM(25-1)");
    return static_cast<int16_t>(r.cx);
}

int16_t ems_mapping(int16_t handle, int16_t physical, int16_t logical) {
    Regs r{};
    r.ah = EMS_MAP;
    r.al = static_cast<uint8_t>(physical);
    r.bx = static_cast<uint16_t>(logical);
    r.dx = static_cast<uint16_t>(handle);
    return call(&r) == 0 ? 0 : -1;
}

void ems_close(int16_t handle) {
    Regs r{};
    r.ah = EMS_DEALLOCATE;
    r.dx = static_cast<uint16_t>(handle);
    if (call(&r) != 0) fatal(EMS_SITE_DEALLOCATE, "EMM(6)");
}

// The driver may report success and leave another count: that is a failure.
int16_t ems_resize(int16_t handle, int16_t pages) {
    Regs r{};
    r.ah = EMS_REALLOCATE;
    r.dx = static_cast<uint16_t>(handle);
    r.bx = static_cast<uint16_t>(pages);
    if (call(&r) != 0 || r.bx != static_cast<uint16_t>(pages)) return -1;
    return 0;
}

int16_t ems_name_set(int16_t handle, char* name) {
    char field[EMS_NAME_LEN];
    name_field(name, field);
    Regs r{};
    r.ax = EMS_SET_NAME;
    r.dx = static_cast<uint16_t>(handle);
    r.ptr = field;
    return call(&r) == 0 ? 0 : -1;
}

int16_t ems_name_handle(char* name) {
    char field[EMS_NAME_LEN];
    name_field(name, field);
    Regs r{};
    r.ax = EMS_SEARCH_NAME;
    r.ptr = field;
    if (call(&r) != 0) return -1;
    return static_cast<int16_t>(r.dx);
}
