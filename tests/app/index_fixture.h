// Shared fixture of the index tests (scan, ordering, write-out): a temporary
// directory on drive C, the platform and the manager started fresh (a small
// ceiling and an XMS store, so pages really go out and come back), the index
// globals cleared, and the console captured as the bytes a DOS console shows.
#pragma once
#include "e2e/run_helper.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/msgindex.h"
#include "platform/dos/console.h"
#include "platform/streams/textstream.h"
#include "platform/drivers/drivers_setup.h"
#include "platform/dos/farheap.h"
#include "platform/dos/startup.h"
#include "support/test_host.h"
#include "vm/vm_internal.h"

inline int16_t index_handler_answer = 0;  // nonzero: the manager goes on after error 0
inline std::vector<std::string> index_vm_errors;
inline int16_t IndexVmHandler(int16_t, const char* text) {
    index_vm_errors.push_back(text ? text : "");
    return index_handler_answer;
}

class IndexTest : public ::testing::Test {
protected:
    std::filesystem::path dir;

    // Ceiling in paragraphs: 1024 = 16 KB, eight 2 KB pages (about 800 entries).
    void StartManager(uint16_t max_para = 1024, uint16_t flags = VMF_XMS) {
        vm_term();
        ASSERT_EQ(vm_init(0, max_para, flags, 2, IndexVmHandler), 0);
    }

    void SetUp() override {
        vm_term();
        dir = test_host::fs_path(test_host::make_temp_dir("quilvex-index."));
        test_host::set_env("QUILVEX_CHARSET", "CP932");
        test_host::unset_env("VMTMP");
        static char arg0[] = "test_app";
        static char* argv[] = {arg0, nullptr};
        int argc = 1;
        plat_startup(&argc, argv);
        emsdrv_setup(0);
        xmsdrv_setup(4096);
        far_set_capacity(512 * 1024);
        index_handler_answer = 0;
        index_vm_errors.clear();
        ResetIndex();
        StartManager();
    }
    void TearDown() override {
        vm_term();
        test_host::remove_tree(test_host::from_fs(dir));
    }

    static void ResetIndex() {
        entry_head = 0;
        entry_count = 0;
        std::memset(pending_conference, 0, sizeof pending_conference);
        std::memset(conference_header, 0, sizeof conference_header);
        scan_aborted = 0;
        write_aborted = 0;
        entries_locked = 0;
        entries_locked_peak = 0;
        dirty_unlocks = 0;
        opt_quiet = 0;
    }

    // The DOS path of a file in the temporary directory.
    std::string DosPath(const std::string& name) const { return test_host::dos_path(test_host::from_fs(dir / name)); }
    void WriteFile(const std::string& name, const std::string& bytes) const {
        std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    std::string ReadFile(const std::string& name) const {
        std::ifstream f(dir / name, std::ios::binary);
        std::ostringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    TextStream* Open(const std::string& name, const char* mode) const {
        TextStream* s = ts_open(DosPath(name).c_str(), mode);
        EXPECT_NE(s, nullptr) << name;
        return s;
    }

    // Scans the bytes as a log; with a copy, the copy's bytes are returned.
    std::string Scan(const std::string& log, bool with_copy = false) {
        WriteFile("log.txt", log);
        TextStream* in = Open("log.txt", "r");
        TextStream* copy = with_copy ? Open("copy.txt", "wb") : nullptr;
        scan_log(in, copy);
        if (copy) ts_close(copy);
        ts_close(in);
        return with_copy ? ReadFile("copy.txt") : std::string();
    }

    void CaptureConsole() { console.emplace(1); }
    std::string ConsoleText() {
        con_flush();
        std::string text = console ? console->take() : std::string();
        console.reset();
        return text;
    }
    std::optional<test_host::Capture> console;  // standard output while captured

    // The list as it stands, first to last, checking the back links.
    static std::vector<MessageEntry> Entries() {
        std::vector<MessageEntry> list;
        VmHandle before = 0;
        for (VmHandle h = entry_head; h;) {
            auto* e = static_cast<MessageEntry*>(vm_lock(h));
            EXPECT_NE(e, nullptr);
            if (!e) break;
            EXPECT_EQ(e->prev, before) << "back link of entry " << list.size();
            list.push_back(*e);
            before = h;
            h = e->next;
            vm_unlock(before, 0);
        }
        return list;
    }

    // No page of the manager is held locked.
    static bool NoPageLocked() {
        for (VmIndex* list : {pMoveList, pFixList})
            for (VmIndex* p = list; p; p = p->pNext)
                if ((p->wFlag & IX_RESIDENT) && Head(p)->dwLock != 0) return false;
        return true;
    }
};
