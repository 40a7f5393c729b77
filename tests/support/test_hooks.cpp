// Hooks of every test program into googletest: the test host hears when a
// test begins, so that the children a test starts get that test's
// temporary directories.
#include <gtest/gtest.h>

#include "support/test_host.h"

namespace {

class TestStarts : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { test_host::begin_test(); }
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new TestStarts);
    return true;
}();

}  // namespace
