// Start-up, shutdown, reset, handle lookup and error reporting.
#include "vm_test_support.h"

using Model = VmTest;

// The limit is the paragraph count times 16: 8192 gives 131072 bytes, and 0 gives no limit at all.
// A limit smaller than one page, such as 16 bytes with 4 KB pages, is still accepted. wPagesPerEms
// is 16 divided by the page size in KB.
TEST_F(Model, StartUpSetsSizesCeilingAndState) {
    struct Case { uint16_t maxPara; uint8_t pageK; uint32_t limit; uint16_t perEms; };
    const Case cases[] = {
        {8192, 2, 128 * 1024, 8}, {0, 1, VM_NO_LIMIT, 16}, {100, 16, 1600, 1},
        {1, 4, 16, 4}, {0xFFFF, 8, 0xFFFF0u, 2},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(vm_init(0, c.maxPara, 0, c.pageK, nullptr), 0);
        EXPECT_EQ(wPageSize, c.pageK * 1024);
        EXPECT_EQ(wPagesPerEms, c.perEms);
        EXPECT_EQ(dwMemLimit, c.limit);
        EXPECT_EQ(wInit, 1);
        // Needed between cases, since vm_init on a running manager returns 1 and keeps the old
        // sizes.
        vm_term();
        EXPECT_EQ(wInit, 0);
    }
}

TEST_F(Model, SecondInitChangesNothingAndTermIsIdempotent) {
    vm_term();  // before any vm_init: nothing happens
    ASSERT_EQ(vm_init(0, 0, 0, 4, RecordingHandler), 0);
    // The refused call asks for another page size and no handler; neither may replace what the
    // first call set.
    EXPECT_EQ(vm_init(0, 0, 0, 2, nullptr), 1);
    EXPECT_EQ(wPageSize, 4096);
    EXPECT_EQ(pfnError, &RecordingHandler);
    vm_term();
    vm_term();
    EXPECT_EQ(wInit, 0);
    EXPECT_EQ(pfnError, &RecordingHandler);  // the handler stays registered
}

// The first argument is in paragraphs, and the heap is asked for that much only when it exceeds
// one page. 129 * 16 = 2064 bytes is more than 2048, and more than the 1024 the heap has here.
TEST_F(Model, MemoryTestOnlyAbovePageSize) {
    far_set_capacity(1024);
    // A nonzero answer lets error 0 return to the caller instead of ending the program.
    handler_answer = 1;
    // 128 paragraphs = 2 KB: no test, though the heap could not give it.
    EXPECT_EQ(vm_init(128, 0, 0, 2, RecordingHandler), 0);
    vm_term();
    EXPECT_TRUE(seen_errors.empty());
    // 129 paragraphs: tested, refused: error 0, the manager stays uninitialised.
    EXPECT_EQ(vm_init(129, 0, 0, 2, RecordingHandler), 1);
    EXPECT_EQ(wInit, 0);
    ASSERT_EQ(seen_errors.size(), 1u);
    EXPECT_EQ(seen_errors[0].text, "DED_Uva ERR=0:(null)");
}

TEST_F(Model, FailedMemoryTestWithoutHandlerReturnsOneAndCanRetry) {
    far_set_capacity(1024);
    EXPECT_EQ(vm_init(129, 0, 0, 2, nullptr), 1);
    EXPECT_EQ(wInit, 0);
    // The refused attempt must leave nothing allocated, or the retry would start with less heap.
    EXPECT_EQ(far_used(), 0u);
    far_set_capacity(512 * 1024);
    EXPECT_EQ(vm_init(129, 0, 0, 2, nullptr), 0);
    EXPECT_EQ(far_used(), 0u);  // the test block went back at once
}

// Allocating after vm_term raises error 0. With a nonzero answer from the handler, vm_alloc
// returns the null handle.
TEST_F(Model, ErrorZeroWithRecoveringHandlerReturns) {
    handler_answer = 7;
    ASSERT_EQ(vm_init(0, 0, 0, 2, RecordingHandler), 0);
    vm_term();
    EXPECT_EQ(vm_alloc(10), 0u);
    ASSERT_EQ(seen_errors.size(), 1u);
    EXPECT_EQ(seen_errors[0].code, 0);
    EXPECT_EQ(seen_errors[0].text, "DED_Uva ERR=0:(null)");
}

// The child's standard output goes to its standard error, where the death
// test reads it: the handler's text, then the end with status 255.
TEST_F(Model, FatalErrorsShowTheTextAndEndWith255) {
    const char* kParam = "^DED_Uva ERR=51:\\(null\\)\n$";
    const char* kMemory = "^DED_Uva ERR=0:\\(null\\)\n$";
    // The lambdas capture nothing, so they convert to plain function pointers. The sizes used are
    // one byte above the largest allowed: 2031 for vm_alloc in a 2 KB page, 1011 for vm_allocFix
    // in a 1 KB page. Error 51 ends the program whatever the handler answers, while error 0 ends
    // it only on an answer of 0.
    struct Case { const char* name; void (*run)(); const char* shown; };
    const Case cases[] = {
        {"bad page size, the handler asks to go on",
         [] { handler_answer = 1; vm_init(0, 0, 0, 3, PrintingHandler); }, kParam},
        {"page size 0", [] { vm_init(0, 0, 0, 0, PrintingHandler); }, kParam},
        {"error 0, the handler answers 0",
         [] { vm_init(0, 0, 0, 2, PrintingHandler); vm_term(); vm_alloc(10); }, kMemory},
        {"failed memory test, the handler answers 0",
         [] { far_set_capacity(1024); vm_init(129, 0, 0, 2, PrintingHandler); }, kMemory},
        {"vm_alloc of the page size less 16, no handler",
         [] { vm_init(0, 0, 0, 2, nullptr); vm_alloc(2048 - 16); }, "^$"},
        {"vm_alloc of 0", [] { vm_init(0, 0, 0, 2, PrintingHandler); vm_alloc(0); }, kParam},
        {"vm_allocFix of the page size less 12",
         [] { vm_init(0, 0, 0, 1, PrintingHandler); vm_allocFix(1024 - 12); }, kParam},
        {"vm_allocFix of 0", [] { vm_init(0, 0, 0, 2, PrintingHandler); vm_allocFix(0); }, kParam},
        {"vm_realloc to 0",
         [] { vm_init(0, 0, 0, 2, PrintingHandler); vm_realloc(vm_alloc(4), 0); }, kParam},
        {"internal error",
         [] { vm_init(0, 0, 0, 2, PrintingHandler); InternalError(VM_SITE_LOAD_NOSTORE, "swap memory"); },
         "^DED_Uva ERR=50:ZOVUV internal error: vm_dos\\(902\\) swap memory\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs in a child process, so the handler answer, heap capacity and manager
        // state it sets do not reach the next case.
        EXPECT_EXIT((dup2(2, 1), c.run()), ::testing::ExitedWithCode(255), c.shown);
    }
}

// A movable block needs the 12-byte head and a 4-byte entry, a fixed one only the head. Both
// maxima, 2031 and 2035, fill 2047 bytes of the page.
TEST_F(Model, LargestBlocksFitInANewPage) {
    ASSERT_EQ(vm_init(0, 0, 0, 2, nullptr), 0);
    VmHandle m = vm_alloc(2048 - 17);
    VmHandle f = vm_allocFix(2048 - 13);
    ASSERT_NE(m, 0u);
    ASSERT_NE(f, 0u);
    EXPECT_EQ(m & 0xFFFF, 0u);
    EXPECT_EQ(f & 0xFFFF, 12u);  // the single slot
    EXPECT_TRUE(PageOf(f)->wFlag & IX_FULL);
    // A one-byte request gets a two-byte slot, so vm_size can report more than was asked for.
    EXPECT_EQ(vm_size(vm_allocFix(1)), 2);
}

// With no handler registered, error 0 shows only in the returned 0.
TEST_F(Model, WithoutHandlerErrorZeroIsSilent) {
    ASSERT_EQ(vm_init(0, 0, 0, 2, nullptr), 0);
    vm_term();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm_allocFix(20), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// vm_reset drops the pages but goes on numbering, while vm_term followed by vm_init starts again
// at 1. A handle kept across that restart can therefore carry the serial number of a new page.
TEST_F(Model, RestartAndResetSerialNumbers) {
    ASSERT_EQ(vm_init(0, 0, 0, 2, nullptr), 0);
    VmHandle a = vm_allocFix(20);
    EXPECT_EQ(HandleSN(a), 1);
    vm_reset();
    EXPECT_EQ(vm_lock(a), nullptr);  // reset keeps counting: old handles find no page
    EXPECT_EQ(dwMemUsed, 0u);
    VmHandle b = vm_allocFix(20);
    EXPECT_EQ(HandleSN(b), 2);
    vm_term();
    EXPECT_EQ(far_used(), 0u);
    ASSERT_EQ(vm_init(0, 0, 0, 1, nullptr), 0);  // another page size
    VmHandle c = vm_allocFix(20);
    EXPECT_EQ(HandleSN(c), 1);
    EXPECT_EQ(c & 0xFFFF, 12u + 49 * 20);  // (1024 - 13) / 20 = 50 slots, highest first
    EXPECT_NE(vm_lock(c), nullptr);
    CheckInvariants();
}

TEST_F(Model, HandleLookupMatchesKindAndSerialNumber) {
    ASSERT_EQ(vm_init(0, 0, 0, 2, nullptr), 0);
    VmHandle fix = vm_allocFix(8);
    VmHandle mov = vm_alloc(8);
    // The fixed page has serial number 1 and the movable one 2. The probes cover the right number
    // with the wrong kind, numbers no page has, and the null handle. The plain walk over the lists
    // serves as the reference.
    const VmHandle probes[] = {0, fix, mov, fix & 0x7FFFFFFF, mov | VM_FIX_BIT, fix + 0x20000,
                               0xFFFF0000u, 0x00010000u, 0x80020000u};
    for (VmHandle h : probes) EXPECT_EQ(FindIndex(h), FindIndexByWalk(h)) << std::hex << h;
    EXPECT_NE(FindIndex(fix), nullptr);
    EXPECT_EQ(FindIndex(fix & 0x7FFFFFFF), nullptr);
}

// The serial number has 15 bits below the fixed bit. 32768 shifted up by 16 is 0x80000000, the
// fixed bit itself, so such a page could not be told from a fixed one.
TEST_F(Model, NoSerialNumberBeyond32767) {
    ASSERT_EQ(vm_init(0, 0, 0, 1, RecordingHandler), 0);
    handler_answer = 1;
    wLastSN = VM_MAX_SN - 1;  // as after 32766 pages made and released
    VmHandle last = vm_allocFix(1000);
    ASSERT_NE(last, 0u);
    EXPECT_EQ(HandleSN(last), VM_MAX_SN);
    EXPECT_EQ(vm_allocFix(1000), 0u);  // its page is full: a new one would need 32768
    // No movable page exists yet, so even 10 bytes would need a new page and a new number.
    EXPECT_EQ(vm_alloc(10), 0u);
    ASSERT_EQ(seen_errors.size(), 2u);
    EXPECT_EQ(seen_errors[0].code, VME_MEMORY);
    // The two refusals must leave no half-made page in either list.
    EXPECT_EQ(CountList(pFixList) + CountList(pMoveList), 1);
    CheckInvariants();
}

TEST_F(Model, ClockWrapKeepsUseOrder) {
    ASSERT_EQ(vm_init(0, 0, 0, 1, nullptr), 0);
    VmHandle h[5];
    // A 1 KB page holds a single 1000-byte slot, so each block has its own page and its own place
    // in the use order.
    for (VmHandle& x : h) x = vm_allocFix(1000);
    // Three steps below the wrap, so the third lock in the loop crosses it.
    dwClock = 0xFFFFFFFFu - 2;
    // Use order now (oldest first): h0..h4; touch h1, h3 across the wrap.
    for (int i : {1, 3, 0}) {
        vm_lock(h[i]);
        vm_unlock(h[i], 0);
    }
    EXPECT_LT(dwClock, 10u);  // rebased
    CheckInvariants();
    // The untouched pages 2 and 4 keep their order at the old end, followed by 1, 3 and 0 in the
    // order they were locked. Comparing raw stamps across the wrap would make page 0 look oldest.
    const int expect[] = {2, 4, 1, 3, 0};
    VmIndex* p = pUseOldest;
    for (int i : expect) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p, FindIndex(h[i]));
        p = p->pUseNext;
    }
    // No page is locked any more, so the choice is simply the head of the use list.
    EXPECT_EQ(FindSwapPage(), FindIndex(h[2]));
}
