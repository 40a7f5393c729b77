// The far heap: page buffers and page records, one block at a time.
// Its capacity is QUILVEX_CONVMEM KB (default 512), counted in the sizes
// asked for; beyond it the heap refuses, as a full DOS heap does.
#pragma once
#include <cstdint>

void* far_alloc(uint32_t size);   // null when the heap is full
void far_free(void* block);       // null is ignored
uint32_t far_used();              // bytes handed out and not yet freed
uint32_t far_capacity();
void far_set_capacity(uint32_t bytes);  // tests: shrink or grow the heap
