// Shared fixture of the manager's tests: a fresh manager, fresh drivers and
// heap, a temporary current directory; an error handler that records what it
// is shown; a check of the manager's invariants.
#pragma once
#include <gtest/gtest.h>
#include <filesystem>
#include <set>
#include <string>
#include <vector>
#include <unistd.h>
#include "platform/drivers/drivers_setup.h"
#include "platform/dos/farheap.h"
#include "platform/dos/startup.h"
#include "support/test_host.h"
#include "vm/vm_internal.h"

// The text is copied into a std::string, so a record stays readable whatever becomes of the
// handler's pointer.
struct SeenError {
    int code;
    std::string text;
};
inline std::vector<SeenError> seen_errors;
// Returned by RecordingHandler: nonzero lets the manager go on after error 0, while errors 50 and
// 51 end the program regardless.
inline int16_t handler_answer = 0;
inline int16_t RecordingHandler(int16_t code, const char* text) {
    seen_errors.push_back({code, text});
    return handler_answer;
}
// The program's own handler: prints the text, asks for no recovery.
inline int16_t PrintingHandler(int16_t, const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
    return 0;
}

// DOS form of a host directory (on Linux drive C, whose root is the host root).
inline std::string DosDir(const std::string& host) { return test_host::dos_path(host); }
inline std::string DosDir(const std::filesystem::path& host) { return DosDir(test_host::from_fs(host)); }

class VmTest : public ::testing::Test {
protected:
    std::filesystem::path dir, home;
    void SetUp() override {
        // Ends a manager still running from earlier, so that the vm_init of this test does not
        // return 1 and change nothing.
        vm_term();
        home = std::filesystem::current_path();
        dir = test_host::fs_path(test_host::make_temp_dir("vmtest."));
        std::filesystem::current_path(dir);
        test_host::unset_env("VMTMP");
        // Static, so the argument pointers handed to plat_startup outlive SetUp.
        static char arg0[] = "test_vm";
        static char* argv[] = {arg0, nullptr};
        int argc = 1;
        plat_startup(&argc, argv);  // drive table with the temporary directory as current
        emsdrv_setup(0);
        xmsdrv_setup(0);
        far_set_capacity(512 * 1024);
        seen_errors.clear();
        pfnError = nullptr;
        handler_answer = 0;
    }
    void TearDown() override {
        // Closes the stores before the directory that may hold the swap file is removed.
        vm_term();
        test_host::unset_env("VMTMP");
        // Leaves the temporary directory before it is deleted.
        std::filesystem::current_path(home);
        test_host::remove_tree(test_host::from_fs(dir));
    }
    std::vector<std::string> DirFiles() const {
        return test_host::list_dir(test_host::from_fs(dir));
    }
};

inline VmIndex* PageOf(VmHandle h) { return FindIndex(h); }
inline int CountList(VmIndex* list) {
    int n = 0;
    for (VmIndex* p = list; p; p = p->pNext) ++n;
    return n;
}

// Every invariant the manager states, checked from outside.
inline void CheckInvariants() {
    // A failed ASSERT returns from this function only; the calling test runs on unless it checks
    // for the failure.
    uint32_t records = 0, buffers = 0;
    std::set<uint16_t> sns;
    std::set<uint32_t> slots;  // (store << 16) | slot
    for (VmIndex* list : {pMoveList, pFixList}) {
        for (VmIndex* p = list; p; p = p->pNext) {
            ++records;
            ASSERT_EQ((p->wFlag & IX_FIX) != 0, list == pFixList) << "record in the wrong list";
            ASSERT_TRUE(sns.insert(p->wSN).second) << "serial number " << p->wSN << " twice";
            ASSERT_EQ(apBySN[p->wSN], p);
            // Builds a handle with offset 0: serial number 5 gives 0x80050000 for a fixed page and
            // 0x00050000 for a movable one.
            ASSERT_EQ(FindIndexByWalk((list == pFixList ? VM_FIX_BIT : 0) | (uint32_t(p->wSN) << 16)), p);
            uint16_t store = p->wFlag & IX_STORE;
            ASSERT_TRUE(store == 0 || std::has_single_bit(store)) << "two store flags";
            if (store) {
                // Slots are numbered within each store, so the same number in two stores is no
                // clash.
                ASSERT_TRUE(slots.insert((uint32_t(store) << 16) | p->wSlot).second) << "slot shared";
                const uint16_t* map = store == IX_XMS ? VMxms.map : store == IX_EMS ? VMems.map : VMdisk.map;
                // The map holds 16 slots to a word: slot 35 is bit 3 of word 2.
                ASSERT_TRUE(map[p->wSlot / 16] & (1u << (p->wSlot % 16))) << "slot bit clear";
            }
            if (p->wFlag & IX_RESIDENT) ++buffers;
            else {
                ASSERT_NE(store, 0) << "a page out without a store copy";
            }
        }
    }
    // Pages that are out still pay for their record: five records with three resident cost three
    // pages and five index costs.
    ASSERT_EQ(dwMemUsed, wPageSize * buffers + VM_INDEX_COST * records);
    uint32_t inUse = 0, lastStamp = 0;
    for (VmIndex* p = pUseOldest; p; p = p->pUseNext) {
        ++inUse;
        ASSERT_TRUE(p->wFlag & IX_RESIDENT);
        // Strictly rising stamps also rule out a page listed twice.
        ASSERT_TRUE(inUse == 1 || Head(p)->dwStamp > lastStamp) << "use list out of stamp order";
        lastStamp = Head(p)->dwStamp;
    }
    // With residency and distinctness checked above, equal counts prove that the list holds
    // exactly the resident pages.
    ASSERT_EQ(inUse, buffers);
    for (VmIndex* list : {pMoveList, pFixList})
        for (VmIndex* p = list; p; p = p->pNext)
            if (!(p->wFlag & IX_RESIDENT)) {
                // A dirty page that is out would have lost its changes, its buffer being gone or
                // reused.
                ASSERT_FALSE(p->wFlag & IX_DIRTY);
            }
    // Distinct stamps leave one oldest unlocked page, so both searches must agree; both give null
    // when every resident page is locked.
    ASSERT_EQ(FindSwapPage(), FindSwapPageByWalk());
}
