// Allocations refused on purpose, as a full heap refuses them: the test
// program's operator new fails from a size on, on the other threads alone
// or on every thread, while a test asks it to.
#pragma once
#include <cstddef>
#include <thread>

namespace refused_room {

// While it lives, allocations of `from` bytes or more fail (0: none) on
// every thread but the one that made it, and on that one too with
// everywhere; on_caller turns the refusal on the maker's thread on or off
// meanwhile.
class Refusal {
public:
    Refusal(size_t from, bool everywhere);
    ~Refusal();
    Refusal(const Refusal&) = delete;
    Refusal& operator=(const Refusal&) = delete;
    void on_caller(bool refused);
};

}  // namespace refused_room
