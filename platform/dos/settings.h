// The platform settings the program itself acts on, read once at start with
// the others (a bad value has already ended the program there).
#pragma once
#include <cstdint>

// QUILVEX_PAGE_K: the page size in KB (1, 2, 4, 8 or 16) the run starts its
// memory manager with; 2 when the variable is not set.
uint8_t plat_page_k();
// 1 when QUILVEX_PAGE_K was set: the run then keeps to that page size; 0
// when the run may index again with larger pages as the log needs.
int plat_page_k_set();
