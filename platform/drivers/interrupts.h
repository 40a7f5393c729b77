// Software interrupts and far calls of the emulated machine.
// Registers travel as on DOS; where DOS passes an address in a segment:offset
// pair (a name field, the move structure, the page frame), the host address
// travels alongside in ptr (in) and ptr_out (out).
#pragma once
#include <cstdint>

struct Regs {
    union { uint16_t ax; struct { uint8_t al, ah; }; };
    union { uint16_t bx; struct { uint8_t bl, bh; }; };
    union { uint16_t cx; struct { uint8_t cl, ch; }; };
    union { uint16_t dx; struct { uint8_t dl, dh; }; };
    uint16_t si, di, ds, es;
    void* ptr;       // host address of DS:SI (or ES:DI) where the call takes one
    void* ptr_out;   // host address handed back (a vector's segment, ES:BX)
};

using FarProc = void (*)(Regs* r);

// INT 21h (function 35h: get vector), INT 2Fh, INT 67h.
void int86(uint8_t intno, Regs* r);
// A far call through an entry address (the XMS driver's).
void far_call(FarProc entry, Regs* r);

// Calls seen by the dispatcher, per interrupt number, and far calls made;
// tests read and clear them.
extern uint32_t int86_calls[256];
extern uint32_t far_calls;
