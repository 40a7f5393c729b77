// The run's undoing: a fatal end of the program (exit 255 from the memory
// manager or the EMS layer), or an interruption, in the middle of a run
// never costs the log; an interruption that comes while a run is undone
// waits until it is done.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/cmdline.h"
#include "app/run_guard.h"
#include "e2e/run_helper.h"
#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "support/test_child.h"

namespace {

const std::string LOG = "001/001   ABC12345 one\r\nbody\r\n\x1a after the end\r\n";

// DOS form of a host path (on Linux drive C, whose root is the host root).
std::string dos(const std::string& p) { return test_host::dos_path(p); }

class RunGuard : public ::testing::Test {
protected:
    void SetUp() override {
        // The child ends the run on this fixture's files, so it is a fork of
        // this process (googletest puts the style back after each test);
        // nothing here has started a thread.
        GTEST_FLAG_SET(death_test_style, "fast");
        dir_.write("LOG.TXT", LOG);
        dir_.write("~QUILVEX.$$$", LOG);  // the copy: byte for byte the log
        std::strcpy(input_file.path, dos(dir_.at("LOG.TXT")).c_str());
        std::strcpy(backup_file.path, dos(dir_.at("LOG.BAK")).c_str());
        input_file.size = static_cast<int32_t>(LOG.size());
        copy_path_ = dos(dir_.at("~QUILVEX.$$$"));
    }

    // In a child: the input half written over, then the program ends as the
    // manager's fatal path ends it.
    void die_while_replacing(int work_mode) {
        opt_work = static_cast<int16_t>(work_mode);
        opt_backup = static_cast<int16_t>(!work_mode);
        guard_install();
        run_files.input = dos_open(input_file.path, DOS_RDWR);
        run_files.copy = dos_open(copy_path_.c_str(), DOS_READ);
        run_files.copy_path = copy_path_.c_str();
        run_files.copy_made = 1;
        if (run_files.input < 0 || run_files.copy < 0) std::_Exit(3);
        run_files.stage = STAGE_REPLACING;
        const char half[] = "002/001   ABC12345 half\r\n";
        dos_write(run_files.input, half, sizeof half - 1);
        std::exit(255);
    }

    TempDir dir_;
    std::string copy_path_;
};

TEST_F(RunGuard, FatalEndWhileReplacingPutsTheLogBack) {
    struct Case {
        const char* what;
        int work_mode;
        bool backup_made;
    } cases[] = {
        {"backup: the input is restored, the copy becomes the backup", 0, true},
        {"work file: the input is restored, then the work file goes", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir_.write("~QUILVEX.$$$", LOG);
        EXPECT_EXIT(die_while_replacing(c.work_mode), ::testing::ExitedWithCode(255), "");
        EXPECT_EQ(dir_.read("LOG.TXT"), LOG);
        EXPECT_FALSE(dir_.exists("~QUILVEX.$$$"));
        EXPECT_EQ(dir_.exists("LOG.BAK"), c.backup_made);
        // (Where a death test runs the test again, as on Windows, the child
        // passes here once before its own case: no throw for a missing file.)
        if (c.backup_made) {
            EXPECT_EQ(dir_.exists("LOG.BAK") ? dir_.read("LOG.BAK") : std::string(), LOG);
        }
        test_host::remove_tree(dir_.at("LOG.BAK"));
    }
}

// A copy that no longer holds the whole log cannot put it back: the copy
// stays where the console says, and the input is left as far as it got.
TEST_F(RunGuard, FatalEndWithAShortCopyKeepsTheCopy) {
    dir_.write("~QUILVEX.$$$", LOG.substr(0, 10));
    EXPECT_EXIT(die_while_replacing(1), ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(dir_.read("~QUILVEX.$$$"), LOG.substr(0, 10));
    EXPECT_FALSE(dir_.exists("LOG.BAK"));
}

// In a child: the input half written over, as a failed write phase leaves
// it; an interruption comes just as the run begins to undo (it is pending
// at the undo's first call), then the run undoes as a failure does.
TEST_CHILD(undo_with_an_interruption_waiting) {
    std::strcpy(input_file.path, params[0].c_str());
    std::strcpy(backup_file.path, params[1].c_str());
    input_file.size = static_cast<int32_t>(LOG.size());
    static std::string copy_path = params[2];
    opt_work = static_cast<int16_t>(params[3] == "work");
    opt_backup = static_cast<int16_t>(params[3] != "work");
    guard_install();
    run_files.input = dos_open(input_file.path, DOS_RDWR);
    run_files.copy = dos_open(copy_path.c_str(), DOS_READ);
    run_files.copy_path = copy_path.c_str();
    run_files.copy_made = 1;
    if (run_files.input < 0 || run_files.copy < 0) std::_Exit(3);
    run_files.stage = STAGE_REPLACING;
    const char half[] = "002/001   ABC12345 half\r\n";
    if (dos_write(run_files.input, half, sizeof half - 1) != int32_t(sizeof half - 1)) std::_Exit(4);
    test_host::interrupt_self(test_host::Interruption::CtrlC);
    // Windows' control handler runs on a thread of its own: until it has
    // recorded the interruption.
    for (int i = 0; i < 5000 && plat_break_pending() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (plat_break_pending() == 0) std::_Exit(6);
    undo_run();
    test_host::report("the undo returned");
    std::_Exit(5);
}

// The interruption waits for the whole undo: the log is put back (and the
// copy goes or becomes the backup), or, from a copy cut short, the copy
// stays; then the program ends as the interruption ends it.
TEST_F(RunGuard, AnInterruptionDuringTheUndoWaitsUntilItIsDone) {
    struct Case {
        const char* what;
        const char* mode;
        bool short_copy;
        const char* log_after;  // "" : the input as far as it got
        bool copy_left;
        bool backup_made;
    } cases[] = {
        {"work file: the log put back, the work file gone", "work", false, "log", false, false},
        {"backup: the log put back, the copy the backup", "backup", false, "log", false, true},
        {"work file cut short: the copy stays", "work", true, "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir_.write("LOG.TXT", LOG);
        dir_.write("~QUILVEX.$$$", c.short_copy ? LOG.substr(0, 10) : LOG);
        test_host::remove_tree(dir_.at("LOG.BAK"));
        test_host::Process p = test_host::start_child(
            "undo_with_an_interruption_waiting",
            {dos(dir_.at("LOG.TXT")), dos(dir_.at("LOG.BAK")), copy_path_, c.mode});
        if (!p.ended_within(10)) p.kill();
        EXPECT_EQ(p.wait(), test_host::interrupted_status(test_host::Interruption::CtrlC));
        EXPECT_EQ(p.report(), "");
        if (std::string(c.log_after) == "log") {
            EXPECT_EQ(dir_.read("LOG.TXT"), LOG);
        }
        EXPECT_EQ(dir_.exists("~QUILVEX.$$$"), c.copy_left);
        if (c.copy_left) {
            EXPECT_EQ(dir_.read("~QUILVEX.$$$"), LOG.substr(0, 10));
        }
        EXPECT_EQ(dir_.exists("LOG.BAK"), c.backup_made);
        if (c.backup_made && dir_.exists("LOG.BAK")) {
            EXPECT_EQ(dir_.read("LOG.BAK"), LOG);
        }
    }
}

TEST_F(RunGuard, FatalEndWhileCopyingRemovesWhatTheRunMade) {
    std::string out_path = dos(dir_.at("OUT.TXT"));
    EXPECT_EXIT(
        {
            guard_install();
            run_files.copy = dos_create(copy_path_.c_str());
            run_files.copy_path = copy_path_.c_str();
            run_files.copy_made = 1;
            run_files.output = dos_create(out_path.c_str());
            run_files.output_path = out_path.c_str();
            run_files.output_made = 1;
            if (run_files.copy < 0 || run_files.output < 0) std::_Exit(3);
            run_files.stage = STAGE_COPYING;
            dos_write(run_files.copy, "partial", 7);
            std::exit(255);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_FALSE(dir_.exists("~QUILVEX.$$$"));
    EXPECT_FALSE(dir_.exists("OUT.TXT"));
    EXPECT_EQ(dir_.read("LOG.TXT"), LOG);
}

TEST_F(RunGuard, IdleRunLeavesFilesAlone) {
    EXPECT_EXIT(
        {
            guard_install();
            run_files.copy_path = copy_path_.c_str();
            run_files.copy_made = 1;
            run_files.stage = STAGE_IDLE;
            dir_.write("LOG.TXT", "sorted\r\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(dir_.read("LOG.TXT"), "sorted\r\n");
    EXPECT_TRUE(dir_.exists("~QUILVEX.$$$"));
}

}  // namespace
