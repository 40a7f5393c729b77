// The far heap: blocks for page buffers and page records, counted against a
// capacity in the sizes asked for. Each block carries its size in a header
// so that far_free needs none.
#include <cassert>
#include <cstdlib>

#include "platform/dos/farheap.h"

namespace {

struct alignas(16) BlockHeader {
    uint32_t size;   // bytes asked for
    uint32_t magic;  // FAR_MAGIC while the block is handed out
};
constexpr uint32_t FAR_MAGIC = 0x46415248;

uint32_t heap_capacity = 512u * 1024u;
uint32_t heap_used = 0;

}  // namespace

void* far_alloc(uint32_t size) {
    if (size > heap_capacity - heap_used || heap_used > heap_capacity) return nullptr;
    auto* h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!h) return nullptr;
    h->size = size;
    h->magic = FAR_MAGIC;
    heap_used += size;
    return h + 1;
}

void far_free(void* block) {
    if (!block) return;
    BlockHeader* h = static_cast<BlockHeader*>(block) - 1;
    assert(h->magic == FAR_MAGIC && "far_free of a block the heap did not hand out");
    assert(h->size <= heap_used);
    h->magic = 0;
    heap_used -= h->size;
    std::free(h);
}

uint32_t far_used() { return heap_used; }
uint32_t far_capacity() { return heap_capacity; }
void far_set_capacity(uint32_t bytes) { heap_capacity = bytes; }
