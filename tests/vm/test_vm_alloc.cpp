// Block allocation: handles, slots, directory entries, compaction, release.
#include <cstring>
#include <iterator>
#include <set>
#include "vm_test_support.h"

// Drives block allocation through the public vm_ calls and checks the results both by handle and
// by looking straight into the page. A handle carries the fixed bit, a page serial number and 16
// low bits. Those low bits are the byte offset of a fixed slot, or the entry number of a movable
// block. Fixed handles therefore name a place in the page, while movable ones stay valid when
// compaction shifts the bytes. Every test starts on an empty manager with 2 KB pages, and the
// exact offsets and serial numbers expected below depend on that.
class Alloc : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        // A ceiling of 0 means no limit, so the manager's own ceiling does not push pages out
        // while a test holds page addresses.
        ASSERT_EQ(vm_init(0, 0, 0, 2, RecordingHandler), 0);
    }
    // Fills vm_size bytes, which can be more than was requested for a very small fixed block.
    // Unlocking with 1 marks the page dirty.
    static void Fill(VmHandle h, uint8_t byte) {
        uint8_t* p = static_cast<uint8_t*>(vm_lock(h));
        ASSERT_NE(p, nullptr);
        std::memset(p, byte, vm_size(h));
        vm_unlock(h, 1);
    }
    // Takes no lock and leaves the dirty flag as it was, so it can be used between steps without
    // disturbing them. The caller gives the length because a reallocated block keeps only part of
    // its old bytes.
    static bool Holds(VmHandle h, uint8_t byte, uint16_t n) {
        uint8_t* p = static_cast<uint8_t*>(vm_load(h, 0));
        if (!p) return false;
        for (uint16_t i = 0; i < n; ++i)
            if (p[i] != byte) return false;
        return true;
    }
};

// A page holds (2048 - 13) / 20 = 101 slots behind its 12-byte head. They go out from the top:
// block 0 at 12 + 100 * 20 = 2012, block 100 at 12. Block 101 opens page 2.
TEST_F(Alloc, FixedSlotsOf20BytesInTwoKPages) {
    std::vector<VmHandle> h;
    for (int i = 0; i < 102; ++i) h.push_back(vm_allocFix(20));
    for (int i = 0; i < 101; ++i) {
        EXPECT_EQ(h[i], 0x80000000u | (1u << 16) | (12u + (100 - i) * 20)) << i;
        EXPECT_EQ(vm_size(h[i]), 20);
    }
    VmIndex* first = PageOf(h[0]);
    EXPECT_TRUE(first->wFlag & IX_FULL);
    EXPECT_EQ(Head(first)->wUsed, 101);
    EXPECT_EQ(Head(first)->wFreeSlot, 0);
    EXPECT_EQ(h[101], 0x80000000u | (2u << 16) | (12u + 100 * 20));
    EXPECT_EQ(pFixList, PageOf(h[101]));  // newest first
    CheckInvariants();
}

// Entries grow up from the head while blocks grow down from the page end. With two blocks of 100,
// wTop is 1848, and 12 bytes of head, 8 of entries and 4 in reserve leave 1824 free.
TEST_F(Alloc, MovableBlocksFromThePageEndDownwards) {
    VmHandle a = vm_alloc(100), b = vm_alloc(100);
    EXPECT_EQ(a, 1u << 16);
    EXPECT_EQ(b, (1u << 16) | 1);
    VmIndex* p = PageOf(a);
    EXPECT_EQ(static_cast<uint8_t*>(vm_load(a, 0)), p->pPage + 2048 - 100);
    EXPECT_EQ(static_cast<uint8_t*>(vm_load(b, 0)), p->pPage + 2048 - 200);
    EXPECT_EQ(Head(p)->wTop, 2048 - 200);
    EXPECT_EQ(Head(p)->wBlkCnt, 2);
    EXPECT_EQ(p->wFreeSize, Head(p)->wTop - (16 + 4 * 2));  // 4 bytes kept for one more entry
    EXPECT_TRUE(p->wFlag & IX_DIRTY);
}

TEST_F(Alloc, FreedFixedSlotIsTheNextHandedOut) {
    VmHandle a = vm_allocFix(20), b = vm_allocFix(20);
    (void)a;
    vm_freeQuick(b);
    EXPECT_EQ(vm_allocFix(20), b);
    // The full page takes a block again after a free.
    std::vector<VmHandle> h;
    // 99 more blocks join the two already there and fill all 101 slots.
    for (int i = 0; i < 99; ++i) h.push_back(vm_allocFix(20));
    ASSERT_TRUE(PageOf(a)->wFlag & IX_FULL);
    VmHandle second = vm_allocFix(20);  // page 2
    vm_free(h[50]);
    EXPECT_FALSE(PageOf(a)->wFlag & IX_FULL);
    // Both pages qualify now: the newest, first in the list, takes the block.
    EXPECT_EQ(HandleSN(vm_allocFix(20)), HandleSN(second));
    EXPECT_EQ(FixPageChoice(20), PageOf(second));
    CheckInvariants();
}

// Every slot of a page locks exactly while it is handed out: before any
// free, after frees anywhere in the chain, and after a freed slot is reused.
TEST_F(Alloc, FixedSlotLocksOnlyWhileHandedOut) {
    std::set<VmHandle> live;
    for (int i = 0; i < 40; ++i) live.insert(vm_allocFix(20));
    // Clearing the low 16 bits leaves the fixed bit and serial number, to which any slot offset
    // can be added.
    uint32_t page = *live.begin() & 0xFFFF0000u;
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        for (uint32_t slot = 0; slot < 101; ++slot) {
            VmHandle h = page | (12u + slot * 20);
            void* address = vm_lock(h);
            EXPECT_EQ(address != nullptr, live.count(h) == 1) << slot;
            if (address) vm_unlock(h, 0);
        }
    };
    check("handed out from the top");
    // The 40 live slots are numbers 61 to 100, so these are offsets 2012, 1232 and 1632. They are
    // copied out of the set before the loop erases them.
    VmHandle highest = *live.rbegin(), lowest = *live.begin(), middle = *std::next(live.begin(), 20);
    for (VmHandle h : {middle, highest, lowest}) {
        vm_freeQuick(h);
        live.erase(h);
    }
    check("after frees");
    live.insert(vm_allocFix(20));
    live.insert(vm_allocFix(20));
    check("after reuse");
    while (live.size() < 101) live.insert(vm_allocFix(20));
    ASSERT_TRUE(PageOf(highest)->wFlag & IX_FULL);
    check("full");
    CheckInvariants();
}

TEST_F(Alloc, CompactionKeepsLiveBlocksAndTheirHandles) {
    // The blocks lie at 2038, 2018, 1988 and 1948. Once a and c are gone, b moves up 10 bytes and
    // d moves up 40.
    VmHandle a = vm_alloc(10), b = vm_alloc(20), c = vm_alloc(30), d = vm_alloc(40);
    Fill(a, 0xAA); Fill(b, 0xBB); Fill(c, 0xCC); Fill(d, 0xDD);
    vm_freeQuick(a);
    vm_freeQuick(c);
    VmIndex* p = PageOf(b);
    EXPECT_TRUE(p->wFlag & IX_FREED);
    vm_compact();
    EXPECT_FALSE(p->wFlag & IX_FREED);
    EXPECT_TRUE(Holds(b, 0xBB, 20));
    EXPECT_TRUE(Holds(d, 0xDD, 40));
    EXPECT_EQ(static_cast<uint8_t*>(vm_load(b, 0)), p->pPage + 2048 - 20);
    EXPECT_EQ(static_cast<uint8_t*>(vm_load(d, 0)), p->pPage + 2048 - 60);
    // Freed entries stay in the directory, because removing them would renumber the entries that
    // the handles of b and d name.
    EXPECT_EQ(Head(p)->wBlkCnt, 4);
    EXPECT_EQ(Head(p)->wTop, 2048 - 60);
    // 32 is the 12-byte head, four entries of 4 bytes and room for one more.
    EXPECT_EQ(p->wFreeSize, Head(p)->wTop - 32);
    EXPECT_EQ(vm_lock(a), nullptr);  // freed entries name no block
    EXPECT_EQ(vm_size(c), 0);
    EXPECT_EQ(vm_alloc(5), a);  // the first free entry is reused
    CheckInvariants();
}

TEST_F(Alloc, CompactionInAnyEntryOrder) {
    // Entry 0 reused after compaction lies lowest: freeing in index order
    // must still move the right bytes.
    VmHandle a = vm_alloc(10), b = vm_alloc(20), c = vm_alloc(30);
    vm_free(a);
    VmHandle e = vm_alloc(7);  // takes entry 0, lowest in the page
    ASSERT_EQ(e, a);
    Fill(b, 1); Fill(c, 2); Fill(e, 3);
    vm_freeQuick(b);
    // The gaps now lie on both sides of c, and the lower one belongs to the lower entry number.
    // Only b's 20 bytes lie above c, so c must move by 20 and end at the page end.
    vm_freeQuick(e);
    vm_compact();
    EXPECT_TRUE(Holds(c, 2, 30));
    EXPECT_EQ(static_cast<uint8_t*>(vm_load(c, 0)), PageOf(c)->pPage + 2048 - 30);
    EXPECT_EQ(Head(PageOf(c))->wBlkCnt, 3);
}

TEST_F(Alloc, EmptiedPageIsReleased) {
    struct Case { bool fixed; };
    for (Case k : {Case{true}, Case{false}}) {
        VmHandle h = k.fixed ? vm_allocFix(20) : vm_alloc(20);
        uint32_t used = dwMemUsed;
        // Each page costs 2048 bytes plus a 16-byte record. The page of the previous case is
        // already gone, so this comes to 2064 both times.
        EXPECT_EQ(used, 2048u + 16u + (CountList(pMoveList) + CountList(pFixList) - 1) * 2064u);
        vm_lock(h);
        vm_free(h);  // locked: marked only
        EXPECT_NE(PageOf(h), nullptr);
        // The lock alone was holding the page; once it is dropped, compaction may release it.
        vm_unlock(h, 0);
        vm_compact();
        EXPECT_EQ(PageOf(h), nullptr);
        EXPECT_EQ(vm_lock(h), nullptr);
        EXPECT_EQ(dwMemUsed, used - 2064u);
        vm_free(h);  // a handle of a released page does nothing
        CheckInvariants();
    }
}

TEST_F(Alloc, FreeQuickNeverReleases) {
    VmHandle h = vm_alloc(20);
    vm_freeQuick(h);
    EXPECT_NE(PageOf(h), nullptr);
    // 2031 bytes is the largest movable block: with the head and one entry it takes 2047 of the
    // 2048 bytes. The page of h would have room only if the freed entry's 20 bytes had been
    // reclaimed.
    VmHandle g = vm_alloc(2048 - 17);  // needs a whole page: the freed space is not counted
    EXPECT_NE(HandleSN(g), HandleSN(h));
}

// The result is movable even when the old block was fixed. The bytes kept are the smaller of the
// two sizes: 50 to 20 keeps 20, and so does 20 to 50.
TEST_F(Alloc, ReallocCopiesIntoANewMovableBlock) {
    struct Case { bool fixed; uint16_t from, to; uint16_t kept; };
    const Case cases[] = {{false, 50, 20, 20}, {false, 20, 50, 20}, {true, 20, 40, 20},
                          {true, 1, 1, 1}};
    for (const Case& c : cases) {
        VmHandle old = c.fixed ? vm_allocFix(c.from) : vm_alloc(c.from);
        Fill(old, 0x5A);
        VmHandle fresh = vm_realloc(old, c.to);
        ASSERT_NE(fresh, 0u);
        EXPECT_FALSE(IsFixHandle(fresh));
        EXPECT_EQ(vm_size(fresh), c.to);
        EXPECT_TRUE(Holds(fresh, 0x5A, c.kept));
        // The old handle must be dead afterwards, and the copy must leave no lock behind on the
        // new page.
        EXPECT_EQ(vm_lock(old), nullptr);
        EXPECT_EQ(Head(PageOf(fresh))->dwLock, 0u);
    }
    CheckInvariants();
}

TEST_F(Alloc, InvalidLowBitsTouchNothing) {
    VmHandle f = vm_allocFix(20);  // slot 2012; 2012 - 20 is free, on the chain
    VmHandle m = vm_alloc(30);
    vm_alloc(30);
    VmHandle freed = vm_alloc(30);
    vm_freeQuick(freed);
    uint32_t fsn = f & 0xFFFF0000u, msn = m & 0xFFFF0000u;
    // For the fixed page: inside the head, one byte off the 20-byte grid, a slot never handed out,
    // and 12 + 101 * 20 = 2032, where a slot would run past the page end. For the movable page:
    // entry 3 when only 0 to 2 exist, and a freed entry.
    const VmHandle bad[] = {
        fsn | 0, fsn | 11, fsn | 13, fsn | (2012 - 20), fsn | 2032, fsn | 0xFFFF,
        msn | 3, msn | 0xFFFF, freed,
    };
    uint8_t before[2][2048];
    // Taken after the setup frees, so any later difference comes from the bad handles alone.
    std::memcpy(before[0], PageOf(f)->pPage, 2048);
    std::memcpy(before[1], PageOf(m)->pPage, 2048);
    for (VmHandle h : bad) {
        SCOPED_TRACE(std::to_string(h & 0xFFFF));
        EXPECT_EQ(vm_lock(h), nullptr);
        EXPECT_EQ(vm_load(h, 1), nullptr);
        vm_free(h);
        vm_freeQuick(h);
    }
    for (VmHandle h : {fsn | 0, fsn | 13, fsn | 2032, msn | 3, freed}) EXPECT_EQ(vm_size(h), 0);
    EXPECT_EQ(std::memcmp(before[0], PageOf(f)->pPage, 2048), 0);
    EXPECT_EQ(Head(PageOf(f))->wUsed, 1);
    EXPECT_EQ(Head(PageOf(f))->dwLock, 0u);
    EXPECT_EQ(Head(PageOf(m))->dwLock, 0u);
    // Freeing a fixed block twice leaves the chain whole.
    vm_free(f);
    // f was the only block in its page, so vm_free releases the page at once.
    EXPECT_EQ(PageOf(f), nullptr);
    VmHandle g = vm_allocFix(20), g2 = vm_allocFix(20);
    vm_freeQuick(g);
    // If the second free linked the slot again, the chain would hand out g twice and two owners
    // would share its bytes.
    vm_freeQuick(g);
    EXPECT_EQ(vm_allocFix(20), g);
    EXPECT_NE(vm_allocFix(20), g);
    (void)g2;
    CheckInvariants();
}

TEST_F(Alloc, FixPageChoiceAgreesWithTheWalk) {
    // Several non-full pages of two sizes, some freed into, as the walk sees them.
    std::vector<VmHandle> h;
    // This makes 400 blocks of 20 bytes and 200 of 64, taken in turn so that pages of both sizes
    // mix in the list.
    for (int i = 0; i < 600; ++i) h.push_back(vm_allocFix(i % 3 ? 20 : 64));
    for (size_t i = 0; i < h.size(); i += 7) vm_freeQuick(h[i]);
    // No page has 30-byte slots, so this size checks that both searches agree when nothing fits.
    for (uint16_t s : {20, 64, 30})
        EXPECT_EQ(FixPageChoice(s), FixPageChoiceByWalk(s)) << s;
    CheckInvariants();
}
