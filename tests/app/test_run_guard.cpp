// The run's exit hook: a fatal end of the program (exit 255 from the memory
// manager or the EMS layer) in the middle of a run never costs the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>

#include "app/cmdline.h"
#include "app/run_guard.h"
#include "e2e/run_helper.h"
#include "platform/textstream.h"

namespace {

const std::string LOG = "001/001   ABC12345 one\r\nbody\r\n\x1a after the end\r\n";

// DOS form of a host path on drive C, whose root is the host root.
std::string dos(const std::string& p) { return "C:" + p; }

class RunGuard : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.write("LOG.TXT", LOG);
        dir_.write("LOG.BAK", LOG);  // the copy: byte for byte the log
        std::strcpy(input_file.path, dos(dir_.at("LOG.TXT")).c_str());
        copy_path_ = dos(dir_.at("LOG.BAK"));
    }

    // In a child: the output over the input is opened and half written, then
    // the program ends as the manager's fatal path ends it.
    void die_while_replacing(int work_mode) {
        opt_work = static_cast<int16_t>(work_mode);
        opt_backup = static_cast<int16_t>(!work_mode);
        guard_install();
        guard_replacing(copy_path_.c_str());
        TextStream* out = ts_open(input_file.path, "w");
        if (!out) std::_Exit(3);
        guard_output(out);
        ts_puts("002/001   ABC12345 half\n", out);
        ts_flush(out);
        std::exit(255);
    }

    TempDir dir_;
    std::string copy_path_;
};

TEST_F(RunGuard, FatalEndWhileReplacingPutsTheLogBack) {
    struct Case {
        const char* what;
        int work_mode;
        bool copy_stays;
    } cases[] = {
        {"backup: the input is restored, the backup stays", 0, true},
        {"work file: the input is restored, then the work file goes", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir_.write("LOG.BAK", LOG);
        EXPECT_EXIT(die_while_replacing(c.work_mode), ::testing::ExitedWithCode(255), "");
        EXPECT_EQ(dir_.read("LOG.TXT"), LOG);
        EXPECT_EQ(dir_.exists("LOG.BAK"), c.copy_stays);
    }
}

// Without its copy the log cannot be put back: the copy's place is named.
TEST_F(RunGuard, FatalEndWithoutTheCopySaysWhereTheLogWas) {
    std::remove(dir_.at("LOG.BAK").c_str());
    EXPECT_EXIT(die_while_replacing(1), ::testing::ExitedWithCode(255), "");
    // The console line goes to standard output; the output stays as far as it got.
    EXPECT_EQ(dir_.read("LOG.TXT"), "002/001   ABC12345 half\r\n");
}

TEST_F(RunGuard, FatalEndWhileCopyingRemovesTheCopy) {
    EXPECT_EXIT(
        {
            guard_install();
            TextStream* copy = ts_open(copy_path_.c_str(), "wb");
            if (!copy) std::_Exit(3);
            guard_copying(copy, copy_path_.c_str());
            ts_puts("partial", copy);
            std::exit(255);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_FALSE(dir_.exists("LOG.BAK"));
    EXPECT_EQ(dir_.read("LOG.TXT"), LOG);
}

TEST_F(RunGuard, ClearedGuardLeavesFilesAlone) {
    EXPECT_EXIT(
        {
            guard_install();
            guard_replacing(copy_path_.c_str());
            guard_clear();
            dir_.write("LOG.TXT", "sorted\r\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(dir_.read("LOG.TXT"), "sorted\r\n");
    EXPECT_TRUE(dir_.exists("LOG.BAK"));
}

}  // namespace
