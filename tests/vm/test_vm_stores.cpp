// The swap stores through the scripted EMS and XMS drivers and a real swap
// file in a temporary directory, whose name is gone once it is open (on
// Windows once it is closed): it is looked at through its handle.
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include "platform/dos/dos.h"
#include "platform/host/faults.h"
#include "platform/drivers/ems_driver.h"
#include "platform/host/host.h"
#include "platform/drivers/xms_driver.h"
#include "support/test_child.h"
#include "vm_test_support.h"

namespace fs = std::filesystem;

class Stores : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        xmsdrv_setup(16384);
        emsdrv_setup(8192);
        test_host::set_env("VMTMP", DosDir(dir).c_str());
    }
    // Pages of one 1000-byte fixed block each, the block filled with its number.
    std::vector<VmHandle> MakePages(int n, uint16_t size = 1000) {
        std::vector<VmHandle> h;
        for (int i = 0; i < n; ++i) {
            VmHandle x = vm_allocFix(size);
            EXPECT_NE(x, 0u);
            std::memset(vm_lock(x), uint8_t(i + 1), size);
            vm_unlock(x, 1);
            h.push_back(x);
        }
        return h;
    }
    // The open swap file's length and bytes, through its handle (straight
    // to the host: not counted by the fault layer).
    static uint64_t SwapSize() {
        HostFileInfo info;
        EXPECT_EQ(host_info(VMdisk.wHandle, &info), HOST_OK);
        return uint64_t(info.size);
    }
    static std::string SwapBytes() {
        std::string bytes(SwapSize(), '\0');
        size_t got = 0;
        EXPECT_EQ(host_pread(VMdisk.wHandle, bytes.data(), bytes.size(), 0, &got), HOST_OK);
        EXPECT_EQ(got, bytes.size());
        return bytes;
    }
    uint16_t XmsKB() { return xms_driver.block[VMxms.wHandle].kb; }
    // The open swap file is the one at file, made owner-only, and (where the
    // host can) has no name any more.
    static void ExpectSwapFileAt(const fs::path& file);
    void ExpectSwapFileNames(const std::vector<struct SwapNameCase>& cases);
};

// Windows keeps the name until the handle goes (the system deletes the file
// then); Linux has removed it at once.
void Stores::ExpectSwapFileAt(const fs::path& file) {
    intptr_t native = host_native(VMdisk.wHandle);
    EXPECT_TRUE(test_host::owner_only(native));
    if (test_host::on_windows()) {
        HostFileInfo open_one, named;
        ASSERT_EQ(host_info(VMdisk.wHandle, &open_one), HOST_OK);
        ASSERT_EQ(host_path_info(test_host::from_fs(file).c_str(), &named), HOST_OK);
        EXPECT_EQ(open_one.file, named.file);
        EXPECT_EQ(open_one.device, named.device);
        return;
    }
    EXPECT_EQ(test_host::link_count(native), 0u);
    EXPECT_EQ(test_host::open_file_path(native), test_host::from_fs(file) + " (deleted)");
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
}

TEST_F(Stores, NothingGoesOutWhileEverythingFits) {
    ASSERT_EQ(vm_init(0, 8192, 7, 2, nullptr), 0);
    MakePages(40, 2000);
    EXPECT_EQ(XmsKB(), 2);
    EXPECT_EQ(emsdrv_handle_pages(VMems.wHandle), 1);
    EXPECT_EQ(SwapSize(), 0u);
    for (VmIndex* p = pFixList; p; p = p->pNext) EXPECT_EQ(p->wFlag & IX_STORE, 0);
    vm_term();
    EXPECT_EQ(DirFiles(), std::vector<std::string>{});
    EXPECT_EQ(emsdrv_free_pages(), ems_driver.total_pages);
}

// Where the swap file is made, and what its name is.
struct SwapNameCase {
    const char* name;
    std::string vmtmp;
    bool unset;
    std::vector<std::string> taken;
    bool dangling;  // the names taken are links to nowhere
    std::string path;
    fs::path file;
};

void Stores::ExpectSwapFileNames(const std::vector<SwapNameCase>& cases) {
    for (const SwapNameCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& e : fs::directory_iterator(dir / "sub")) fs::remove(e.path());
        for (const std::string& t : c.taken) {
            std::string why;
            if (!c.dangling) std::ofstream(dir / "sub" / t) << "x";
            else if (!test_host::make_symlink(test_host::from_fs(dir / "nowhere"),  // exists() says no
                                              test_host::from_fs(dir / "sub" / t), &why))
                GTEST_SKIP() << "no link on this host: " << why;
        }
        if (c.unset) test_host::unset_env("VMTMP");
        else test_host::set_env("VMTMP", c.vmtmp);
        ASSERT_EQ(vm_init(0, 8192, VMF_DISK, 2, nullptr), 0);
        ASSERT_GE(VMdisk.wHandle, 0);
        EXPECT_EQ(std::string(VMdisk.szPath), c.path);
        // Made there, exclusively and owner-only, and its name already gone:
        // what is left in the directory is what was there before. (On Windows
        // the name goes with the handle.)
        ExpectSwapFileAt(c.file);
        for (const std::string& t : c.taken) EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "sub" / t)));
        EXPECT_FALSE(fs::exists(dir / "nowhere")) << "created through the link";
        vm_term();
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.file)));
    }
}

TEST_F(Stores, SwapFileNames) {
    fs::create_directory(dir / "sub");
    std::string sub = DosDir(dir / "sub");
    ExpectSwapFileNames({
        {"no VMTMP: current directory", "", true, {}, false, "$AA.AAA", dir / "$AA.AAA"},
        {"VMTMP without backslash", sub, false, {}, false, sub + "\\$AA.AAA", dir / "sub/$AA.AAA"},
        {"VMTMP with backslash", sub + "\\", false, {}, false, sub + "\\$AA.AAA", dir / "sub/$AA.AAA"},
        {"first name taken", sub, false, {"$AA.AAA"}, false, sub + "\\$AA.AAB", dir / "sub/$AA.AAB"},
    });
}

TEST_F(Stores, SwapFileNamePassesOverALinkToNowhere) {
    fs::create_directory(dir / "sub");
    std::string sub = DosDir(dir / "sub");
    ExpectSwapFileNames({
        {"a link to nowhere at the first name", sub, false, {"$AA.AAA"}, true, sub + "\\$AA.AAB",
         dir / "sub/$AA.AAB"},
    });
}

TEST_F(Stores, NamesRunOutOrPathTooLongMeansNoDiskStore) {
    // The last names: $ZZ.ZZY and $ZZ.ZZZ both taken.
    std::ofstream(dir / "$ZZ.ZZY") << "x";
    std::ofstream(dir / "$ZZ.ZZZ") << "x";
    char path[VM_PATH_SIZE] = "";
    EXPECT_EQ(CreateSwapFile(path, 0, "$ZZ.ZZY"), -1);
    // The last letter rolls over into the one before it.
    std::ofstream(dir / "$AA.AAZ") << "x";
    int16_t h = CreateSwapFile(path, 0, "$AA.AAZ");
    ASSERT_GE(h, 0);
    EXPECT_STREQ(path, "$AA.ABA");
    dos_close(h);
    // 57 characters of value fit with the backslash appended, 58 do not.
    std::string base = DosDir(dir) + "\\";
    for (size_t want : {57u, 58u}) {
        std::string v = base + std::string(want - base.size(), 'D');
        fs::create_directory(dir / v.substr(base.size()));
        test_host::set_env("VMTMP", v.c_str());
        testing::internal::CaptureStderr();
        ASSERT_EQ(vm_init(0, 8192, VMF_DISK, 2, nullptr), 0);
        std::string err = testing::internal::GetCapturedStderr();
        if (want == 57) {
            EXPECT_GE(VMdisk.wHandle, 0);
            EXPECT_EQ(std::strlen(VMdisk.szPath), 65u);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(VMdisk.wHandle, -1);
            EXPECT_EQ(err.rfind("VM_DISK: ", 0), 0u) << err;
        }
        vm_term();
    }
}

TEST_F(Stores, FailedCreationIsReportedAndTheRunGoesOn) {
    test_host::set_env("VMTMP", (DosDir(dir) + "\\missing").c_str());
    testing::internal::CaptureStderr();
    ASSERT_EQ(vm_init(0, 8192, VMF_DISK, 2, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("VM_DISK: ", 0), 0u);
    EXPECT_EQ(VMdisk.wHandle, -1);
}

TEST_F(Stores, XmsSlotsZeroThenOneGrowTheBlock) {
    ASSERT_EQ(vm_init(0, 8192, 7, 2, nullptr), 0);
    auto h = MakePages(63, 2000);
    EXPECT_EQ(XmsKB(), 2);
    MakePages(1, 2000);
    VmIndex* first = PageOf(h[0]);
    EXPECT_EQ(first->wFlag & (IX_STORE | IX_RESIDENT), IX_XMS);
    EXPECT_EQ(first->wSlot, 0);
    EXPECT_EQ(XmsKB(), 2);
    MakePages(1, 2000);
    EXPECT_EQ(PageOf(h[1])->wSlot, 1);
    EXPECT_EQ(XmsKB(), 4);
    // The copy is the page image, header included.
    const uint8_t* copy = xmsdrv_block_data(VMxms.wHandle) + 2048;
    EXPECT_EQ(copy[12], 2);                 // block bytes
    uint32_t stamp;
    std::memcpy(&stamp, copy, 4);
    EXPECT_GT(stamp, 0u);
    EXPECT_EQ(static_cast<uint8_t*>(vm_load(h[1], 0))[0], 2);
    CheckInvariants();
}

TEST_F(Stores, EmsSlotsShareEmsPagesThroughTheFrame) {
    ASSERT_EQ(vm_init(0, 275, VMF_EMS, 2, nullptr), 0);  // two buffers and the records
    auto h = MakePages(12, 2000);  // two stay in, ten went out: slots 0 to 9
    for (int i = 0; i < 10; ++i) {
        VmIndex* p = PageOf(h[i]);
        ASSERT_EQ(p->wFlag & IX_STORE, IX_EMS);
        ASSERT_EQ(p->wSlot, i);
    }
    EXPECT_EQ(emsdrv_handle_pages(VMems.wHandle), 2);
    EXPECT_EQ(VMems.wPages, 2);
    EXPECT_EQ(ems_driver.mapped[0].logical, 1);  // slot 9 was written after mapping page 1
    EXPECT_EQ(VMems.pFrame[1] - VMems.pFrame[0], 0x800);
    EXPECT_EQ(emsdrv_page_data(VMems.wHandle, 1)[0x800 + 12], 10);
    EXPECT_EQ(emsdrv_page_data(VMems.wHandle, 0)[7 * 0x800 + 12], 8);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(static_cast<uint8_t*>(vm_load(h[i], 0))[999], i + 1);
    CheckInvariants();
}

TEST_F(Stores, DiskSlotIsExtendedThenWrittenWhole) {
    ASSERT_EQ(vm_init(0, 8192, VMF_DISK, 2, nullptr), 0);
    uint16_t kind = 99;
    EXPECT_EQ(FindVMPage(&kind), 0);
    EXPECT_EQ(kind, VM_STORE_DISK);
    EXPECT_EQ(SwapSize(), 2048u);  // 16 bytes before offset 2048
    EXPECT_EQ(VMdisk.map[0], 0);             // not marked until the page is written
    VmHandle a = vm_allocFix(2000);
    std::memset(vm_lock(a), 0x77, 2000);
    vm_unlock(a, 1);
    VmIndex* p = PageOf(a);
    ASSERT_EQ(PageSave(p), 1);
    EXPECT_EQ(p->wFlag & IX_STORE, IX_DISK);
    EXPECT_FALSE(p->wFlag & IX_DIRTY);
    std::string bytes = SwapBytes();
    ASSERT_EQ(bytes.size(), 2048u);
    EXPECT_EQ(std::memcmp(bytes.data(), p->pPage, 2048), 0);
}

TEST_F(Stores, RefusedXmsGrowthSendsNewPagesElsewhere) {
    ASSERT_EQ(vm_init(0, 140, VMF_XMS | VMF_EMS, 1, nullptr), 0);
    auto h = MakePages(3);  // h0 -> XMS slot 0, the block stays 1 KB
    ASSERT_EQ(PageOf(h[0])->wFlag & IX_STORE, IX_XMS);
    xmsdrv_refuse_next_resize();
    auto more = MakePages(3);  // h1 -> needs 2 KB: refused -> EMS
    EXPECT_EQ(PageOf(h[1])->wFlag & IX_STORE, IX_EMS);
    EXPECT_EQ(VMxms.bUsable, 0);
    EXPECT_EQ(XmsKB(), 1);
    vm_free(h[0]);  // slot 0 of XMS is free again, but XMS takes no new page
    EXPECT_EQ(VMxms.map[0], 0);
    auto later = MakePages(3);
    for (VmIndex* p = pFixList; p; p = p->pNext)
        if (p->wFlag & IX_STORE) {
            EXPECT_EQ(p->wFlag & IX_STORE, IX_EMS);
        }
    // A page already in XMS still goes there.
    vm_term();
    ASSERT_EQ(vm_init(0, 140, VMF_XMS | VMF_EMS, 1, nullptr), 0);
    auto x = MakePages(3);
    xmsdrv_refuse_next_resize();
    MakePages(1);
    ASSERT_EQ(PageOf(x[0])->wFlag & IX_STORE, IX_XMS);
    ASSERT_EQ(VMxms.bUsable, 0);
    std::memset(vm_lock(x[0]), 0x42, 1000);
    vm_unlock(x[0], 1);
    MakePages(2);
    EXPECT_EQ(PageOf(x[0])->wFlag & (IX_STORE | IX_RESIDENT), IX_XMS);
    EXPECT_EQ(xmsdrv_block_data(VMxms.wHandle)[12], 0x42);
    vm_reset();  // a shrink that succeeds makes it usable again
    EXPECT_EQ(VMxms.bUsable, 1);
    CheckInvariants();
}

TEST_F(Stores, AllSlotsOfEveryStoreTakenIsErrorZero) {
    // Room for the records of every page and two buffers.
    ASSERT_EQ(vm_init(0, 2335, 7, 1, RecordingHandler), 0);
    handler_answer = 1;
    std::vector<VmHandle> h;
    for (VmHandle x; h.size() < 3 * VM_SLOTS + 10 && (x = vm_allocFix(1000)) != 0;) h.push_back(x);
    ASSERT_GT(h.size(), 3u * VM_SLOTS);
    ASSERT_LE(h.size(), 3u * VM_SLOTS + 3);  // and what stays resident
    for (int i = 0; i < 3 * VM_SLOTS; ++i) {
        uint16_t want = i < VM_SLOTS ? IX_XMS : i < 2 * VM_SLOTS ? IX_EMS : IX_DISK;
        ASSERT_EQ(PageOf(h[i])->wFlag & IX_STORE, want) << i;
        ASSERT_EQ(PageOf(h[i])->wSlot, i % VM_SLOTS);
    }
    EXPECT_EQ(XmsKB(), VM_SLOTS);
    EXPECT_EQ(VMems.wPages, VM_SLOTS / 16);
    EXPECT_EQ(SwapSize(), VM_SLOTS * 1024u);
    ASSERT_EQ(seen_errors.size(), 2u);  // the push-out's and the allocation's
    EXPECT_EQ(seen_errors[0].text, "DED_Uva ERR=0:(null)");
    EXPECT_EQ(seen_errors[1].text, "DED_Uva ERR=0:(null)");
    EXPECT_EQ(vm_allocFix(1000), 0u);
    CheckInvariants();
}

// What the stores tell a client that plans: which are open, and which have
// their slots for a limit (larger pages would hold more there) as against
// one whose driver gives no more (larger pages would not).
TEST_F(Stores, OpenAndSlotBoundStoresAreTold) {
    EXPECT_EQ(vm_openStores(), 0);
    EXPECT_EQ(vm_slotBound(), 0);
    ASSERT_EQ(vm_init(0, 2335, 7, 1, RecordingHandler), 0);
    EXPECT_EQ(vm_openStores(), VMF_XMS | VMF_EMS | VMF_DISK);
    EXPECT_EQ(vm_slotBound(), VMF_XMS | VMF_EMS | VMF_DISK);
    handler_answer = 1;
    while (vm_allocFix(1000) != 0) {}
    EXPECT_FALSE(seen_errors.empty());
    EXPECT_EQ(vm_slotBound(), VMF_XMS | VMF_EMS | VMF_DISK) << "every slot taken, no driver refused";
    vm_term();
    EXPECT_EQ(vm_openStores(), 0);

    // 16 KB of each: 16 slots of 1 KB, then the drivers refuse to grow.
    const struct {
        uint16_t flags;
        const char* what;
    } stores[] = {{VMF_XMS, "XMS"}, {VMF_EMS, "EMS"}};
    for (const auto& c : stores) {
        SCOPED_TRACE(c.what);
        xmsdrv_setup(16);
        emsdrv_setup(16);
        seen_errors.clear();
        ASSERT_EQ(vm_init(0, 140, c.flags, 1, RecordingHandler), 0);
        EXPECT_EQ(vm_openStores(), c.flags);
        EXPECT_EQ(vm_slotBound(), c.flags);
        int pages = 0;
        while (vm_allocFix(1000) != 0) ++pages;
        EXPECT_FALSE(seen_errors.empty());
        EXPECT_LT(pages, 24);
        EXPECT_EQ(vm_slotBound(), 0) << "the driver gives no more";
        vm_reset();  // emptied, the store takes pages again
        EXPECT_EQ(vm_slotBound(), c.flags);
        vm_term();
        CheckInvariants();
    }
}

// Once a page is out, pages are read back and others pushed out for them:
// vm_secure gives every resident unlocked page its slot at once, so that
// reading afterwards never needs one more. While nothing is out it does
// nothing, and a page locked meanwhile is left for later.
TEST_F(Stores, SecureGivesEveryResidentPageItsSlot) {
    ASSERT_EQ(vm_init(0, 275, VMF_XMS, 2, RecordingHandler), 0);  // two buffers and the records
    auto h = MakePages(2, 2000);
    EXPECT_EQ(vm_secure(), 0);
    for (VmHandle x : h) EXPECT_EQ(PageOf(x)->wFlag & IX_STORE, 0) << "nothing is written while all fits";
    auto more = MakePages(2, 2000);  // h0 and h1 go out
    h.insert(h.end(), more.begin(), more.end());
    ASSERT_FALSE(PageOf(h[0])->wFlag & IX_RESIDENT);
    void* held = vm_lock(h[3]);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(vm_secure(), 0);
    EXPECT_EQ(PageOf(h[2])->wFlag & (IX_STORE | IX_RESIDENT), IX_XMS | IX_RESIDENT);
    EXPECT_EQ(PageOf(h[3])->wFlag & IX_STORE, 0) << "a locked page cannot go out";
    vm_unlock(h[3], 0);
    EXPECT_EQ(vm_secure(), 0);
    EXPECT_EQ(PageOf(h[3])->wFlag & IX_STORE, IX_XMS);
    uint16_t kb = XmsKB();
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < h.size(); ++i)
            EXPECT_EQ(static_cast<uint8_t*>(vm_load(h[i], 0))[0], i % 2 + 1);  // two batches of two
    EXPECT_EQ(XmsKB(), kb) << "reading took no slot";
    EXPECT_TRUE(seen_errors.empty());

    // No slot left: error 0 to the handler; one that lets the program go on
    // gets 1, and the page stays resident without a copy.
    vm_term();
    xmsdrv_setup(4);
    ASSERT_EQ(vm_init(0, 275, VMF_XMS, 2, RecordingHandler), 0);
    handler_answer = 1;
    h = MakePages(4, 2000);  // two slots of 2 KB, both taken; two pages resident without one
    ASSERT_EQ(XmsKB(), 4);
    ASSERT_TRUE(seen_errors.empty());
    EXPECT_EQ(vm_allocFix(2000), 0u) << "no page can go out for a fifth";
    seen_errors.clear();
    EXPECT_EQ(vm_secure(), 1);
    ASSERT_EQ(seen_errors.size(), 1u);
    EXPECT_EQ(seen_errors[0].text, "DED_Uva ERR=0:(null)");
    CheckInvariants();
}

TEST_F(Stores, DirtyDiskPageGoesBackToItsOwnSlot) {
    ASSERT_EQ(vm_init(0, 140, 7, 1, nullptr), 0);
    // Steer the first page to the disk: XMS and EMS unavailable for a moment.
    VMxms.bUsable = 0;
    int16_t ems = VMems.wHandle;
    VMems.wHandle = -1;
    auto h = MakePages(3);
    VMxms.bUsable = 1;
    VMems.wHandle = ems;
    ASSERT_EQ(PageOf(h[0])->wFlag & IX_STORE, IX_DISK);
    uint16_t slot = PageOf(h[0])->wSlot;
    std::memset(vm_lock(h[0]), 0x33, 1000);
    vm_unlock(h[0], 1);
    MakePages(2);
    EXPECT_EQ(PageOf(h[0])->wFlag & (IX_STORE | IX_RESIDENT), IX_DISK);
    EXPECT_EQ(PageOf(h[0])->wSlot, slot);
    EXPECT_EQ(SwapBytes()[slot * 1024 + 12], 0x33);
    EXPECT_EQ(static_cast<uint8_t*>(vm_load(h[0], 0))[0], 0x33);
}

TEST_F(Stores, EmsHandleOfAnEarlierRun) {
    int16_t old = emsdrv_alloc(5, "ded_Uva");
    ASSERT_EQ(vm_init(0, 0, VMF_EMS, 2, nullptr), 0);
    EXPECT_EQ(VMems.wHandle, old);
    EXPECT_EQ(emsdrv_handle_pages(old), 1);
    vm_term();
    old = emsdrv_alloc(5, "ded_Uva");
    emsdrv_refuse_next_resize();
    ASSERT_EQ(vm_init(0, 0, VMF_EMS, 2, nullptr), 0);
    EXPECT_EQ(VMems.wHandle, -1);
    EXPECT_EQ(emsdrv_handle_pages(old), -1);  // released, no new one asked for
    EXPECT_EQ(emsdrv_free_pages(), ems_driver.total_pages);
}

TEST_F(Stores, ResetEmptiesStoresAndDropsAnEmsHandleThatWillNotShrink) {
    ASSERT_EQ(vm_init(0, 2335, VMF_XMS | VMF_EMS | VMF_DISK, 1, nullptr), 0);
    MakePages(2 * VM_SLOTS + 20);  // XMS and EMS full, some pages on the disk
    int16_t ems = VMems.wHandle;
    ASSERT_EQ(emsdrv_handle_pages(ems), VM_SLOTS / 16);
    auto length = SwapSize();
    ASSERT_GT(length, 0u);
    emsdrv_refuse_next_resize();
    vm_reset();
    EXPECT_EQ(VMems.wHandle, -1);
    EXPECT_EQ(emsdrv_handle_pages(ems), -1);
    EXPECT_EQ(XmsKB(), 1);
    EXPECT_EQ(FindFreeBit(VMxms.map, VM_SLOTS), 0);
    EXPECT_EQ(FindFreeBit(VMdisk.map, VM_SLOTS), 0);
    EXPECT_EQ(SwapSize(), length);  // the file keeps its length
    EXPECT_EQ(dwMemUsed, 0u);
    MakePages(VM_SLOTS + 3);  // XMS then disk: EMS stays closed
    for (VmIndex* p = pFixList; p; p = p->pNext) EXPECT_NE(p->wFlag & IX_STORE, IX_EMS);
    CheckInvariants();
}

TEST_F(Stores, SlotMapBits) {
    uint16_t map[VM_MAP_WORDS] = {};
    EXPECT_EQ(FindFreeBit(map, VM_SLOTS), 0);
    for (uint16_t s = 0; s < 40; ++s) SetMapBit(map, s, 1);
    EXPECT_EQ(map[0], 0xFFFF);
    EXPECT_EQ(map[2], 0x00FF);
    EXPECT_EQ(FindFreeBit(map, VM_SLOTS), 40);
    SetMapBit(map, 17, 0);
    EXPECT_EQ(FindFreeBit(map, VM_SLOTS), 17);
    for (uint16_t s = 0; s < VM_SLOTS; ++s) SetMapBit(map, s, 1);
    EXPECT_EQ(FindFreeBit(map, VM_SLOTS), VM_NO_SLOT);
}

// Two pages in, one out; the least recently used page in memory has a clean
// copy, so bringing the page out back in writes nothing. Returns the page out.
static VmHandle LeaveCleanVictim() {
    VmHandle a = vm_allocFix(1000), b = vm_allocFix(1000), c = vm_allocFix(1000);  // a out
    vm_lock(a);  // b out, a in and clean
    vm_unlock(a, 0);
    vm_lock(c);
    vm_unlock(c, 0);
    return b;
}

// Internal errors of the stores end the run after the handler's text.
TEST_F(Stores, StoreFailuresAreInternalErrors) {
    struct Case { const char* name; void (*run)(); const char* text; };
    const Case cases[] = {
        {"XMS move while saving", [] {
             vm_init(0, 140, VMF_XMS, 1, PrintingHandler);
             vm_allocFix(1000); vm_allocFix(1000);
             xmsdrv_fail_next(0x0B, XmsResult::InvalidLength);
             vm_allocFix(1000);
         }, "vm_dos\\(1012\\) XMS move"},
        {"XMS move while loading", [] {
             vm_init(0, 140, VMF_XMS, 1, PrintingHandler);
             VmHandle b = LeaveCleanVictim(); (void)b;
             xmsdrv_fail_next(0x0B, XmsResult::InvalidLength);
             vm_lock(b);
         }, "vm_dos\\(886\\) XMS move"},
        {"EMS mapping while saving", [] {
             vm_init(0, 140, VMF_EMS, 1, PrintingHandler);
             vm_allocFix(1000); vm_allocFix(1000);
             emsdrv_fail_next(0x44, EmsStatus::InvalidHandle);
             vm_allocFix(1000);
         }, "vm_dos\\(1007\\) EMS mapping"},
        {"EMS mapping while loading", [] {
             vm_init(0, 140, VMF_EMS, 1, PrintingHandler);
             VmHandle b = LeaveCleanVictim();
             emsdrv_fail_next(0x44, EmsStatus::InvalidHandle);
             vm_lock(b);
         }, "vm_dos\\(881\\) EMS mapping"},
        {"short read of the swap file", [] {
             vm_init(0, 140, VMF_DISK, 1, PrintingHandler);
             VmHandle b = LeaveCleanVictim();
             if (host_truncate(VMdisk.wHandle, 100) != HOST_OK) std::abort();
             vm_lock(b);
         }, "vm_dos\\(897\\) read\\(\\)"},
        {"a page out with no store", [] {
             vm_init(0, 140, VMF_XMS, 1, PrintingHandler);
             VmHandle a = vm_allocFix(1000); vm_allocFix(1000); vm_allocFix(1000);
             PageOf(a)->wFlag &= uint16_t(~IX_STORE);
             vm_lock(a);
         }, "vm_dos\\(902\\) swap memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string re = std::string("^DED_Uva ERR=50:ZOVUV internal error: ") + c.text + "\n$";
        EXPECT_EXIT((dup2(2, 1), c.run()), ::testing::ExitedWithCode(255), re);
    }
}

// The disk store's calls: pushing one page out takes a new slot (a seek to
// the slot's end and a 16-byte write) and then writes the page (a seek and
// the write); bringing a page in with a clean victim is a seek and a read.
constexpr int kSaveSeeks = 2, kSaveWrites = 2, kLoadSeeks = 1, kLoadReads = 1;

static void StartTwoPagesOnDisk() {
    vm_init(0, 140, VMF_DISK, 1, PrintingHandler);
    vm_allocFix(1000);
    vm_allocFix(1000);
    plat_fault_clear();
}
static void PushOnePageOut() { vm_allocFix(1000); }

TEST_F(Stores, DiskStoreCallsOfOneSaveAndOneLoad) {
    StartTwoPagesOnDisk();
    PushOnePageOut();
    EXPECT_EQ(plat_fault_count(FAULT_SEEK), uint64_t(kSaveSeeks));
    EXPECT_EQ(plat_fault_count(FAULT_WRITE), uint64_t(kSaveWrites));
    vm_term();
    vm_init(0, 140, VMF_DISK, 1, PrintingHandler);
    VmHandle b = LeaveCleanVictim();
    plat_fault_clear();
    vm_lock(b);
    EXPECT_EQ(plat_fault_count(FAULT_SEEK), uint64_t(kLoadSeeks));
    EXPECT_EQ(plat_fault_count(FAULT_READ), uint64_t(kLoadReads));
    EXPECT_EQ(plat_fault_count(FAULT_WRITE), 0u);
}

// A failed seek, write or read of the swap file is never taken for a page:
// the call site's internal error ends the run.
TEST_F(Stores, SwapFileFailuresAreInternalErrors) {
    struct Case {
        const char* name;
        bool loading;  // bring a page in (else push one out)
        FaultKind kind;
        uint64_t nth;
        int code;  // 0: the kind's default
        const char* text;
    };
    const Case cases[] = {
        {"seek to a new slot's end", false, FAULT_SEEK, 1, 0, "vm_dos\\(1024\\) write\\(\\)"},
        {"full disk extending a new slot", false, FAULT_WRITE, 1, DOSERR_DISK_FULL, "vm_dos\\(1024\\) write\\(\\)"},
        {"write fault extending a new slot", false, FAULT_WRITE, 1, DOSERR_WRITE_FAULT,
         "vm_dos\\(1024\\) write\\(\\)"},
        {"seek before the page write", false, FAULT_SEEK, kSaveSeeks, 0, "vm_dos\\(1024\\) write\\(\\)"},
        {"the page write", false, FAULT_WRITE, kSaveWrites, 0, "vm_dos\\(1024\\) write\\(\\)"},
        {"seek before the page read", true, FAULT_SEEK, kLoadSeeks, 0, "vm_dos\\(897\\) read\\(\\)"},
        {"the page read", true, FAULT_READ, kLoadReads, 0, "vm_dos\\(897\\) read\\(\\)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&c] {
            dup2(2, 1);
            if (c.loading) {
                vm_init(0, 140, VMF_DISK, 1, PrintingHandler);
                VmHandle b = LeaveCleanVictim();
                plat_fault_clear();
                ASSERT_TRUE(plat_fault_set(c.kind, c.nth, c.code));
                vm_lock(b);
            } else {
                StartTwoPagesOnDisk();
                ASSERT_TRUE(plat_fault_set(c.kind, c.nth, c.code));
                PushOnePageOut();
            }
        };
        std::string re = std::string("^DED_Uva ERR=50:ZOVUV internal error: ") + c.text + "\n$";
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(255), re);
    }
    plat_fault_clear();
}

// The swap file has no name from the moment it is made (on Windows the
// system takes the name away with the last handle), so even a run that is
// killed outright leaves nothing behind.
// The child's side: a run with pages out in its swap file, started as the
// fixture starts one (from the parent's working directory and VMTMP), that
// says so and goes on until it is killed.
TEST_CHILD(swap_file_run_until_killed) {
    static char arg0[] = "test_vm";
    static char* argv[] = {arg0, nullptr};
    int argc = 1;
    plat_startup(&argc, argv);
    emsdrv_setup(0);
    xmsdrv_setup(0);
    vm_init(0, 140, VMF_DISK, 1, nullptr);
    for (int i = 0; i < 20; ++i) {
        VmHandle x = vm_allocFix(1000);
        std::memset(vm_lock(x), uint8_t(i + 1), 1000);
        vm_unlock(x, 1);
    }
    bool on_disk = false;  // the run has pages out in the swap file
    for (VmIndex* p = pFixList; p; p = p->pNext) on_disk = on_disk || (p->wFlag & IX_DISK);
    test_host::report(on_disk ? "y" : "n");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

TEST_F(Stores, KilledRunLeavesNoSwapFile) {
    test_host::Process run = test_host::start_child("swap_file_run_until_killed", {});
    ASSERT_TRUE(run.report_holds("\n", 60));
    EXPECT_EQ(run.report(), "y\n");
    if (test_host::on_windows()) {
        EXPECT_EQ(DirFiles(), std::vector<std::string>{"$AA.AAA"}) << "the name goes with the handle";
    } else {
        EXPECT_EQ(DirFiles(), std::vector<std::string>{}) << "a name while the run goes on";
    }
    run.kill();
    EXPECT_EQ(run.wait(), test_host::killed_status());
    EXPECT_EQ(DirFiles(), std::vector<std::string>{});
}

TEST_F(Stores, FatalEndReleasesTheStores) {
    // The child ends through error 0; its swap file must be gone afterwards.
    fs::path file = dir / "$AA.AAA";
    auto run = [this] {
        vm_init(0, 865, VMF_DISK, 1, PrintingHandler);
        MakePages(VM_SLOTS + 3);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(255), "");
    EXPECT_FALSE(fs::exists(file));
}
