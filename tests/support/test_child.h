// A child process that runs a piece of the current test (test_host::start_child
// with the running test's name).
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/test_host.h"

inline test_host::Process start_test_child(const std::string& role, const std::function<void()>& body) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    return test_host::start_child(role, name, body);
}
