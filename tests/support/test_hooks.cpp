// Hooks of every test program into googletest: a child that start_child
// made runs its body before any test, and the test host hears when a test
// begins.
#include <gtest/gtest.h>

#include "support/test_host.h"

namespace {

class Hooks : public testing::EmptyTestEventListener {
    void OnTestProgramStart(const testing::UnitTest&) override { test_host::run_child_if_asked(); }
    void OnTestStart(const testing::TestInfo&) override { test_host::begin_test(); }
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new Hooks);
    return true;
}();

}  // namespace
