// Pieces of tests that run in a child process (test_host::start_child):
//   TEST_CHILD(hold_the_lock) { ... params[0] ... }
//   test_host::Process p = test_host::start_child("hold_the_lock", {path});
// The body is a free function at namespace scope, given the parameters as
// strings; in the child it reports through test_host::report.
#pragma once
#include <string>
#include <vector>

#include "support/test_host.h"

#define TEST_CHILD(name)                                                                    \
    void name(const std::vector<std::string>& params);                                      \
    [[maybe_unused]] const bool name##_registered = test_host::register_child(#name, name); \
    void name([[maybe_unused]] const std::vector<std::string>& params)
