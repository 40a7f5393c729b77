// What a test host's Process is on every host: an owner of its Impl, moved
// and never copied (the rest stands in host_<host>.cpp).
#include "support/test_host.h"

namespace test_host {

Process::Process(Process&& other) noexcept : impl_(other.impl_) { other.impl_ = nullptr; }

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        this->~Process();
        impl_ = other.impl_;
        other.impl_ = nullptr;
    }
    return *this;
}

}  // namespace test_host
