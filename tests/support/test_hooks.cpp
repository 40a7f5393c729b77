// Hooks of every test program into googletest: a child that start_child
// made runs its body before any test, the test host hears when a test
// begins, and death tests run in the thread-safe style.
#include <gtest/gtest.h>

#include "support/test_host.h"

namespace {

class Hooks : public testing::EmptyTestEventListener {
    void OnTestProgramStart(const testing::UnitTest&) override { test_host::run_child_if_asked(); }
    void OnTestStart(const testing::TestInfo&) override { test_host::begin_test(); }
};

const bool registered = [] {
    // A death test's child is a new run of the test program, not a fork of
    // this one: the code under test may have started threads (the platform's
    // write-behind and cache threads), and a fork keeps only the forking one,
    // leaving any lock another held locked forever. (Windows always starts a
    // new process.) The command line's --gtest_death_test_style still wins.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::UnitTest::GetInstance()->listeners().Append(new Hooks);
    return true;
}();

}  // namespace
