// Block access and paging: locks, dirty flags, stamps, the ceiling and the
// choice of the page to push out.
#include <cstring>
#include "platform/drivers/xms_driver.h"
#include "vm_test_support.h"

using Access = VmTest;

TEST_F(Access, LockCountsPerPageAndStopsAtTheTop) {
    ASSERT_EQ(vm_init(0, 0, 0, 2, nullptr), 0);
    VmHandle a = vm_allocFix(20), b = vm_allocFix(20);
    VmIndex* p = PageOf(a);
    uint8_t* pa = static_cast<uint8_t*>(vm_lock(a));
    EXPECT_EQ(pa, p->pPage + (a & 0xFFFF));
    vm_lock(b);
    vm_unlock(a, 0);
    EXPECT_EQ(Head(p)->dwLock, 1u);  // still pinned by b
    vm_unlock(b, 0);
    vm_unlock(b, 0);  // never below 0
    EXPECT_EQ(Head(p)->dwLock, 0u);
    Head(p)->dwLock = VM_LOCK_MAX - 1;
    vm_lock(a);
    vm_lock(a);
    EXPECT_EQ(Head(p)->dwLock, VM_LOCK_MAX);
    vm_unlock(a, 0);
    EXPECT_EQ(Head(p)->dwLock, VM_LOCK_MAX - 1);
}

TEST_F(Access, OnlyDirtyOneMarksThePage) {
    ASSERT_EQ(vm_init(0, 0, 0, 2, nullptr), 0);
    VmHandle h = vm_allocFix(20);
    VmIndex* p = PageOf(h);
    struct Case { int16_t dirty; bool marks; };
    for (Case c : {Case{0, false}, Case{2, false}, Case{-1, false}, Case{1, true}}) {
        p->wFlag &= uint16_t(~IX_DIRTY);
        vm_lock(h);
        vm_unlock(h, c.dirty);
        EXPECT_EQ((p->wFlag & IX_DIRTY) != 0, c.marks) << c.dirty;
        p->wFlag &= uint16_t(~IX_DIRTY);
        vm_load(h, c.dirty);
        EXPECT_EQ((p->wFlag & IX_DIRTY) != 0, c.marks) << c.dirty;
        EXPECT_EQ(Head(p)->dwLock, 0u);  // vm_load takes no lock
    }
}

TEST_F(Access, UnlockAllMarksOnlyLockedPages) {
    ASSERT_EQ(vm_init(0, 0, 0, 2, nullptr), 0);
    VmHandle a = vm_alloc(10), b = vm_allocFix(10), c = vm_allocFix(100);
    for (VmHandle h : {a, b, c}) PageOf(h)->wFlag &= uint16_t(~IX_DIRTY);
    vm_lock(a);
    vm_lock(a);
    vm_lock(b);
    vm_unlockAll(2);
    EXPECT_FALSE(PageOf(a)->wFlag & IX_DIRTY);
    EXPECT_EQ(Head(PageOf(a))->dwLock, 0u);
    vm_lock(a);
    vm_lock(b);
    vm_unlockAll(1);
    EXPECT_TRUE(PageOf(a)->wFlag & IX_DIRTY);
    EXPECT_TRUE(PageOf(b)->wFlag & IX_DIRTY);
    EXPECT_FALSE(PageOf(c)->wFlag & IX_DIRTY);
    for (VmHandle h : {a, b, c}) EXPECT_EQ(Head(PageOf(h))->dwLock, 0u);
}

TEST_F(Access, StampsComeFromLockAndLoadOnly) {
    ASSERT_EQ(vm_init(0, 0, 0, 2, nullptr), 0);
    VmHandle a = vm_allocFix(20);
    VmIndex* p = PageOf(a);
    EXPECT_EQ(Head(p)->dwStamp, 1u);
    VmHandle b = vm_allocFix(20);  // same page: allocation does not stamp
    vm_unlock(a, 1);
    vm_freeQuick(b);
    EXPECT_EQ(Head(p)->dwStamp, 1u);
    vm_lock(a);
    EXPECT_EQ(Head(p)->dwStamp, 2u);
    vm_load(a, 0);
    EXPECT_EQ(Head(p)->dwStamp, 3u);
    vm_size(a);
    EXPECT_EQ(Head(p)->dwStamp, 3u);
}

class Paging : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        xmsdrv_setup(16384);
    }
};

TEST_F(Paging, CeilingOf128KHolds63TwoKBuffers) {
    ASSERT_EQ(vm_init(0, 8192, VMF_XMS, 2, nullptr), 0);
    ASSERT_NE(VMxms.wHandle, 0);
    std::vector<VmHandle> h;
    for (int i = 0; i < 63 * 101; ++i) h.push_back(vm_allocFix(20));
    EXPECT_EQ(dwMemUsed, 63u * 2064u);
    EXPECT_TRUE(FindIndex(h[0])->wFlag & IX_RESIDENT);
    h.push_back(vm_allocFix(20));  // page 64: its record fits, its buffer is the oldest page's
    EXPECT_EQ(dwMemUsed, 63u * 2048u + 64u * 16u);
    EXPECT_FALSE(FindIndex(h[0])->wFlag & IX_RESIDENT);
    EXPECT_TRUE(FindIndex(h[0])->wFlag & IX_XMS);
    // Every further record lowers the room; one that does not fit pushes a page
    // out and frees its buffer.
    uint32_t maxBuffers = 0;
    for (int i = 0; i < 200 * 101; ++i) {
        h.push_back(vm_allocFix(20));
        uint32_t records = uint32_t(CountList(pFixList));
        uint32_t buffers = (dwMemUsed - 16u * records) / 2048u;
        ASSERT_LE(buffers, 63u);
        ASSERT_LT(dwMemUsed, 131072u);
        maxBuffers = std::max(maxBuffers, buffers);
    }
    EXPECT_LT((dwMemUsed - 16u * CountList(pFixList)) / 2048u, 63u);
    CheckInvariants();
    // Every block is still reachable with its handle's slot.
    for (size_t i = 0; i < h.size(); i += 97) {
        uint8_t* p = static_cast<uint8_t*>(vm_lock(h[i]));
        ASSERT_NE(p, nullptr);
        vm_unlock(h[i], 0);
    }
}

TEST_F(Paging, LeastRecentlyLockedGoesFirstNotLeastRecentlyUnlocked) {
    ASSERT_EQ(vm_init(0, 200, VMF_XMS, 1, nullptr), 0);
    VmHandle a = vm_allocFix(1000), b = vm_allocFix(1000), c = vm_allocFix(1000);
    vm_lock(a);  // a locked after b and c were made ...
    vm_lock(b);
    vm_unlock(b, 0);
    vm_unlock(a, 0);  // ... and unlocked last: a's lock was longer ago than b's
    ASSERT_EQ(FindSwapPage(), PageOf(c));
    vm_lock(c);
    vm_unlock(c, 0);
    EXPECT_EQ(FindSwapPage(), PageOf(a));
    vm_allocFix(1000);  // a fourth page pushes a out
    EXPECT_FALSE(PageOf(a)->wFlag & IX_RESIDENT);
    EXPECT_TRUE(PageOf(b)->wFlag & IX_RESIDENT);
    CheckInvariants();
}

TEST_F(Paging, ChangeUnlockedCleanIsLostOnAPageWithACopy) {
    ASSERT_EQ(vm_init(0, 140, VMF_XMS, 1, nullptr), 0);
    VmHandle a = vm_allocFix(1000), b = vm_allocFix(1000);
    std::memset(vm_lock(a), 1, 1000);
    vm_unlock(a, 1);
    vm_lock(b);
    vm_unlock(b, 0);
    VmHandle c = vm_allocFix(1000);  // a goes out with its copy
    ASSERT_TRUE(PageOf(a)->wFlag & IX_XMS);
    std::memset(vm_lock(a), 2, 1000);  // comes back, pushes b out
    vm_unlock(a, 0);                   // change not declared
    vm_lock(c);
    vm_unlock(c, 0);
    vm_lock(b);  // a goes out again without a write
    vm_unlock(b, 0);
    ASSERT_FALSE(PageOf(a)->wFlag & IX_RESIDENT);
    EXPECT_EQ(static_cast<uint8_t*>(vm_lock(a))[0], 1);
}

TEST_F(Paging, AllLockedAndCeilingReachedIsHeapOver) {
    auto run = [] {
        dup2(2, 1);
        vm_init(0, 140, VMF_XMS, 1, PrintingHandler);
        VmHandle a = vm_allocFix(1000), b = vm_allocFix(1000);
        VmHandle c = vm_allocFix(1000);  // a out
        vm_lock(b);
        vm_lock(c);
        vm_lock(a);
        (void)a;
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(255),
                "^DED_Uva ERR=50:ZOVUV internal error: vm_dos\\(843\\) Heap Over\n$");
}

TEST_F(Paging, HeapRefusalAlsoPushesOut) {
    far_set_capacity(4 * 1024 + 4 * 64);  // a few 1 KB pages whatever the ceiling
    ASSERT_EQ(vm_init(0, 0, VMF_XMS, 1, nullptr), 0);
    std::vector<VmHandle> h;
    for (int i = 0; i < 40; ++i) {
        h.push_back(vm_allocFix(1000));
        ASSERT_NE(h.back(), 0u);
        std::memset(vm_lock(h.back()), i, 1000);
        vm_unlock(h.back(), 1);
    }
    for (int i = 0; i < 40; ++i) EXPECT_EQ(static_cast<uint8_t*>(vm_load(h[i], 0))[999], i);
    CheckInvariants();
}

// The program's pattern at scale: 20-byte fixed blocks linked to their
// predecessor, none freed, 2 KB pages under 128 KB, pages spilling over XMS
// into EMS. Each step stays cheap (no walk over all pages per block).
TEST_F(Paging, ProgramPatternAtScale) {
    emsdrv_setup(8192);
    ASSERT_EQ(vm_init(0, 8192, VMF_XMS | VMF_EMS, 2, PrintingHandler), 0);
    const uint32_t n = 140000;  // 1387 pages: every one of them fits in a slot
    VmHandle prev = 0, first = 0;
    for (uint32_t i = 0; i < n; ++i) {
        VmHandle h = vm_allocFix(20);
        ASSERT_NE(h, 0u);
        uint32_t* e = static_cast<uint32_t*>(vm_lock(h));
        e[0] = 0;
        e[1] = prev;
        e[2] = i;
        vm_unlock(h, 1);
        if (prev) {
            uint32_t* p = static_cast<uint32_t*>(vm_lock(prev));
            p[0] = h;
            vm_unlock(prev, 1);
        } else {
            first = h;
        }
        prev = h;
    }
    EXPECT_GT(CountList(pFixList), 720);  // beyond the XMS store
    uint32_t i = 0;
    for (VmHandle h = first; h; ++i) {
        uint32_t* e = static_cast<uint32_t*>(vm_lock(h));
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e[2], i);
        VmHandle next = e[0];
        vm_unlock(h, 0);
        h = next;
    }
    EXPECT_EQ(i, n);
    CheckInvariants();
}

// The room vm_pageRoom reports is the number of page buffers the manager
// holds once it must push pages out: with a ceiling, with a heap smaller
// than the ceiling, and at the other page sizes. Every new page adds a
// record, so the room shrinks as the index grows.
TEST_F(Paging, PageRoomIsWhatStaysInMemory) {
    const struct {
        uint8_t pageK;
        uint16_t maxPara;
        uint32_t heapKB;
        uint16_t roomAtStart;
    } cases[] = {
        {2, 8192, 512, 63},   // the program's ceiling
        {1, 8192, 512, 127},
        {16, 8192, 512, 7},
        {2, 8192, 64, 32},    // the heap refuses before the ceiling
        {2, 0, 96, 48},       // no ceiling: the heap alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pageK) + " KB pages, ceiling " + std::to_string(c.maxPara) +
                     " paragraphs, heap " + std::to_string(c.heapKB) + " KB");
        vm_term();
        xmsdrv_setup(16384);
        XMS_reset();
        far_set_capacity(c.heapKB * 1024);
        EXPECT_EQ(vm_pageRoom(), 0) << "before vm_init";
        ASSERT_EQ(vm_init(0, c.maxPara, VMF_XMS, c.pageK, nullptr), 0);
        EXPECT_EQ(vm_pageSize(), c.pageK * 1024);
        EXPECT_EQ(vm_pageRoom(), c.roomAtStart);
        // One block to a page, until the first page goes out.
        uint16_t block = uint16_t(c.pageK * 1024 - VM_HEAD_SIZE - 1);
        std::vector<VmHandle> h;
        auto resident = [] {
            uint32_t n = 0;
            for (VmIndex* p = pFixList; p; p = p->pNext) n += (p->wFlag & IX_RESIDENT) ? 1 : 0;
            return n;
        };
        while (h.size() < 2000 && resident() == h.size()) h.push_back(vm_allocFix(block));
        ASSERT_LT(h.size(), 2000u);
        EXPECT_EQ(vm_pageRoom(), resident());
        for (int i = 0; i < 300; ++i) h.push_back(vm_allocFix(block));
        EXPECT_EQ(vm_pageRoom(), resident());
        EXPECT_LE(vm_pageRoom(), c.roomAtStart);
        CheckInvariants();
    }
    far_set_capacity(512 * 1024);
}

// The slot test's divisibility without a division, against the remainder,
// for slot sizes odd, even and powers of two, the size changing between
// calls as it does when pages of two block sizes are touched in turn.
TEST(SlotGrid, MultipleOfAgreesWithTheRemainder) {
    const uint32_t sizes[] = {2, 3, 20, 64, 30, 1, 7, 2035, 20, 16371, 1024, 13};
    for (uint32_t s : sizes)
        for (uint32_t x = 0; x < 17000; ++x)
            ASSERT_EQ(MultipleOf(x, s), x % s == 0) << x << " of " << s;
    for (uint32_t x : {0xFFFFFFFFu, 0xFFFFFFECu, 0x80000000u, 4294967280u})
        for (uint32_t s : {20u, 16u, 3u}) EXPECT_EQ(MultipleOf(x, s), x % s == 0) << x << " of " << s;
}
