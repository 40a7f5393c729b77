// The test program's own operator new and delete, through malloc, so that
// a test can refuse allocations from a size on (refused_room.h).
#include "refused_room.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> refuse_from{0};          // 0: nothing refused
std::atomic<bool> refuse_everywhere{false};  // the test's own thread refused too
std::thread::id test_thread;                 // the thread that set the refusal

}  // namespace

namespace refused_room {

Refusal::Refusal(size_t from, bool everywhere) {
    test_thread = std::this_thread::get_id();
    refuse_everywhere.store(everywhere);
    refuse_from.store(from);
}

Refusal::~Refusal() {
    refuse_from.store(0);
    refuse_everywhere.store(false);
}

void Refusal::on_caller(bool refused) { refuse_everywhere.store(refused); }

}  // namespace refused_room

// The whole test program's allocations go through here; only while a test
// refuses them does anything fail.
void* operator new(size_t n) {
    size_t limit = refuse_from.load(std::memory_order_relaxed);
    if (limit != 0 && n >= limit &&
        (refuse_everywhere.load(std::memory_order_relaxed) || std::this_thread::get_id() != test_thread))
        throw std::bad_alloc();
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
// The form that gives nullptr instead of throwing, refused alike.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
// And freed as allocated (a sanitizer's own operator delete would take
// malloc's blocks for another allocator's).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
