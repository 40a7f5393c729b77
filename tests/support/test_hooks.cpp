// Hooks of every test program into googletest: a child that start_child
// made runs its body before any test, the test host hears when a test
// begins, and death tests run in the thread-safe style.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_host.h"

namespace {

class Hooks : public testing::EmptyTestEventListener {
    void OnTestProgramStart(const testing::UnitTest&) override {
        test_host::run_child_if_asked();
        // A death test's child is a new run of the test program, not a fork
        // of this one: the code under test may have started threads (the
        // platform's write-behind and cache threads), and a fork keeps only
        // the forking one, leaving any lock another held locked forever.
        // (Windows always starts a new process.) Set here, once the flags
        // are read, so that only googletest's default gives way; and in the
        // environment, where the child (to which no event of this listener
        // is forwarded) takes its default from: a child in the other style
        // would not know itself for one.
        if (std::string(GTEST_FLAG_GET(death_test_style)) == "fast") {
            GTEST_FLAG_SET(death_test_style, "threadsafe");
            test_host::set_env("GTEST_DEATH_TEST_STYLE", "threadsafe");
        }
    }
    void OnTestStart(const testing::TestInfo&) override { test_host::begin_test(); }
};

// A death test's child, a new run of the program, has what main printed
// still in its buffer; out before the test, it cannot reach the standard
// error that a test captures (some put standard output there). Environments
// are set up in the child too, where no listener hears anything.
class FlushFirst : public testing::Environment {
    void SetUp() override { std::fflush(stdout); }
};

const bool registered = [] {
    testing::AddGlobalTestEnvironment(new FlushFirst);
    testing::UnitTest::GetInstance()->listeners().Append(new Hooks);
    return true;
}();

}  // namespace
