// The ordering: the order it gives, its percentages, its lock discipline, and
// the fast ordering measured against the walk on many random lists, at every
// page size, with the index paged out to a store. The walk relinks entries
// and the fast ordering places contents along the list, so the two are
// compared by what the list says place by place: number, start and end.
#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <tuple>
#include "app/console_texts.h"
#include "index_fixture.h"

namespace {

using Content = std::tuple<int32_t, int32_t, int32_t>;  // number, start, end

class OrderingTest : public IndexTest {
protected:
    void TearDown() override {
        sort_leaf_entries = 0;
        sort_split_ways = 0;
        sort_stack_regions = 0;
        IndexTest::TearDown();
    }

    // A manager of the given page size and ceiling (paragraphs) over XMS.
    void Restart(uint8_t page_k, uint16_t max_para) {
        vm_term();
        ASSERT_EQ(vm_init(0, max_para, VMF_XMS, page_k, IndexVmHandler), 0);
    }

    // An index in log order: entry i has the number given, start 100 * i and
    // end 100 * i + 37 (0 for the last, as the scan leaves it).
    std::vector<VmHandle> Build(const std::vector<int32_t>& numbers) {
        std::vector<VmHandle> handles;
        for (size_t i = 0; i < numbers.size(); i++) {
            VmHandle h = vm_allocFix(sizeof(MessageEntry));
            auto* e = static_cast<MessageEntry*>(vm_lock(h));
            auto start = static_cast<int32_t>(100 * i);
            *e = MessageEntry{0, 0, numbers[i], start, i + 1 < numbers.size() ? start + 37 : 0};
            vm_unlock(h, 1);
            handles.push_back(h);
        }
        Relink(handles);
        entry_count = static_cast<uint32_t>(handles.size());
        return handles;
    }
    static void Relink(const std::vector<VmHandle>& order) {
        for (size_t i = 0; i < order.size(); i++) {
            auto* e = static_cast<MessageEntry*>(vm_lock(order[i]));
            e->prev = i ? order[i - 1] : 0;
            e->next = i + 1 < order.size() ? order[i + 1] : 0;
            vm_unlock(order[i], 1);
        }
        entry_head = order.empty() ? 0 : order[0];
    }
    // What the log's entries held, by place in the log.
    static std::vector<Content> Contents(const std::vector<VmHandle>& handles) {
        std::vector<Content> c;
        for (VmHandle h : handles) {
            auto* e = static_cast<MessageEntry*>(vm_lock(h));
            c.emplace_back(e->number, e->start, e->end);
            vm_unlock(h, 0);
        }
        return c;
    }

    struct Outcome {
        std::vector<VmHandle> order;     // the list's entries, first to last
        std::vector<Content> contents;   // and what they hold
        std::string console;
        uint32_t dirty;
        int16_t peak;
    };
    Outcome Run(void (*sort)()) {
        entries_locked_peak = 0;
        dirty_unlocks = 0;
        CaptureConsole();
        sort();
        Outcome o{{}, {}, ConsoleText(), dirty_unlocks, entries_locked_peak};
        VmHandle before = 0;
        for (VmHandle h = entry_head; h;) {
            auto* e = static_cast<MessageEntry*>(vm_lock(h));
            EXPECT_EQ(e->prev, before);
            o.order.push_back(h);
            o.contents.emplace_back(e->number, e->start, e->end);
            before = h;
            h = e->next;
            vm_unlock(before, 0);
        }
        EXPECT_EQ(o.order.size(), entry_count);
        EXPECT_EQ(std::set<VmHandle>(o.order.begin(), o.order.end()).size(), o.order.size())
            << "an entry stands twice in the list";
        EXPECT_EQ(entries_locked, 0);
        EXPECT_TRUE(NoPageLocked());
        return o;
    }

    // The contents in the order of the index: by number, later copies first.
    static std::vector<Content> Expected(std::vector<Content> c) {
        std::sort(c.begin(), c.end(), [](const Content& a, const Content& b) {
            return std::get<0>(a) < std::get<0>(b) ||
                   (std::get<0>(a) == std::get<0>(b) && std::get<1>(a) > std::get<1>(b));
        });
        return c;
    }

    static std::string AllPercentages() {
        std::string texts;
        for (int p = 0; p <= 100; p++) texts += (p < 10 ? "  " : " ") + std::to_string(p) + "%\r";
        return texts + cp932_console(" →処理完了\n");
    }
};

using SortFn = void (*)();
const struct {
    const char* name;
    SortFn sort;
} kSorts[] = {{"walk", sort_entries_walk}, {"fast", sort_entries}};

TEST_F(OrderingTest, OrderOfSmallLists) {
    std::vector<int32_t> halves;
    std::vector<size_t> halves_order;
    for (int32_t n = 51; n <= 100; n++) halves.push_back(n);
    for (int32_t n = 1; n <= 50; n++) halves.push_back(n);
    for (size_t i = 0; i < 50; i++) halves_order.push_back(50 + i);
    for (size_t i = 0; i < 50; i++) halves_order.push_back(i);
    struct Case {
        const char* name;
        std::vector<int32_t> numbers;
        std::vector<size_t> order;  // positions in the log, first to last
    } cases[] = {
        {"3 1 2", {3, 1, 2}, {1, 2, 0}},
        {"two copies: the later first", {7, 7}, {1, 0}},
        {"copies among others", {7, 2, 7, 9, 7}, {1, 4, 2, 0, 3}},
        {"a first entry numbered 0 stays first", {0, 5, 1}, {0, 2, 1}},
        {"a single entry", {42}, {0}},
        {"51 to 100, then 1 to 50", halves, halves_order},
    };
    for (const auto& s : kSorts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(s.name) + ": " + c.name);
            ResetIndex();
            StartManager();
            std::vector<VmHandle> handles = Build(c.numbers);
            std::vector<Content> logged = Contents(handles);
            Outcome o = Run(s.sort);
            std::vector<Content> expected;
            for (size_t i : c.order) expected.push_back(logged[i]);
            EXPECT_EQ(o.contents, expected);
            EXPECT_LE(o.peak, 3);
            std::string tail = cp932_console("100%\r →処理完了\n");
            EXPECT_EQ(o.console.substr(o.console.size() - tail.size()), tail);
        }
    }
}

TEST_F(OrderingTest, PercentagesEachOnce) {
    for (const auto& s : kSorts) {
        for (bool in_order : {true, false}) {
            SCOPED_TRACE(std::string(s.name) + (in_order ? " in order" : " reversed"));
            ResetIndex();
            StartManager();
            std::vector<int32_t> numbers(200);
            std::iota(numbers.begin(), numbers.end(), 0);
            if (!in_order) std::reverse(numbers.begin(), numbers.end());
            std::vector<VmHandle> handles = Build(numbers);
            Outcome o = Run(s.sort);
            EXPECT_EQ(o.console, AllPercentages());
            if (in_order) {
                EXPECT_EQ(o.order, handles);  // nothing moved, nothing written
                EXPECT_EQ(o.dirty, 0u);
            }
        }
    }
}

// A list that cannot be read cannot be ordered: the program says so and ends
// with status 255, before anything is written.
TEST_F(OrderingTest, LockFailureEndsTheProgram) {
    for (const auto& s : kSorts) {
        SCOPED_TRACE(s.name);
        ResetIndex();
        StartManager();
        std::vector<VmHandle> handles = Build({3, 2, 1});
        auto* e = static_cast<MessageEntry*>(vm_lock(handles[1]));
        e->next = 0x80000000u | (0x7000u << 16) | 12;  // a page that does not exist
        vm_unlock(handles[1], 1);
        EXPECT_EXIT(
            {
                opt_quiet = 1;
                dup2(STDERR_FILENO, STDOUT_FILENO);  // what the program shows, where the test sees it
                s.sort();
            },
            testing::ExitedWithCode(255), "^vm_lock error!\r?\n$");
    }
}

// Lists of many shapes, through a manager that holds eight pages and swaps the
// rest to XMS: the fast ordering gives the walk's contents, place by place,
// and its texts.
TEST_F(OrderingTest, FastOrderingMatchesTheWalk) {
    std::mt19937 rng(20240611);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    enum Shape { RANDOM, SORTED, REVERSED, NEARLY_SORTED, ALL_EQUAL, RUNS, SAWTOOTH, SHAPES };
    for (int round = 0; round < 2500; round++) {
        auto shape = static_cast<Shape>(round % SHAPES);
        int n = round % 100 == 0 ? pick(800, 1600) : pick(1, 60);
        std::vector<int32_t> numbers(n);
        for (int i = 0; i < n; i++) {
            switch (shape) {
            case RANDOM: numbers[i] = pick(0, n / 2 + 1); break;
            case SORTED: numbers[i] = i / 2; break;
            case REVERSED: numbers[i] = n - i / 3; break;
            case NEARLY_SORTED: numbers[i] = i; break;
            case ALL_EQUAL: numbers[i] = 7; break;
            case RUNS: numbers[i] = (i % 9) * 100 + pick(0, 99); break;
            default: numbers[i] = (i % 5) * ((i / 5) % 2 ? -1 : 1) + i / 10; break;
            }
        }
        if (shape == NEARLY_SORTED)
            for (int k = 0; k < 1 + n / 20; k++) std::swap(numbers[pick(0, n - 1)], numbers[pick(0, n - 1)]);
        if (shape == RUNS) std::sort(numbers.begin(), numbers.begin() + n / 2);
        SCOPED_TRACE("round " + std::to_string(round) + " shape " + std::to_string(shape) + " n " +
                     std::to_string(n));

        ResetIndex();
        StartManager();
        std::vector<VmHandle> handles = Build(numbers);
        std::vector<Content> logged = Contents(handles);
        Outcome walk = Run(sort_entries_walk);
        Relink(handles);
        for (size_t i = 0; i < handles.size(); i++) {  // the log as it was
            auto* e = static_cast<MessageEntry*>(vm_lock(handles[i]));
            std::tie(e->number, e->start, e->end) = logged[i];
            vm_unlock(handles[i], 1);
        }
        Outcome fast = Run(sort_entries);
        ASSERT_EQ(fast.contents, walk.contents);
        ASSERT_EQ(fast.console, walk.console);
        EXPECT_EQ(fast.order, handles) << "the fast ordering keeps the links";
        EXPECT_LE(walk.peak, 3);
        EXPECT_LE(fast.peak, 3);
        if (std::is_sorted(numbers.begin(), numbers.end()) &&
            std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end()) {
            EXPECT_EQ(fast.dirty, 0u);
        }
    }
}

// Every page size, on lists that need many pages of each size, a ceiling of
// a few pages and shapes that take each way through the ordering (in order,
// nearly in order, the seams, distributions): the walk's contents.
TEST_F(OrderingTest, EveryPageSizeMatchesTheWalk) {
    std::mt19937 rng(99);
    enum Shape { SHUFFLED, SESSIONS, REVERSED, IN_ORDER };
    const char* shape_names[] = {"shuffled", "sessions", "reversed", "in order"};
    for (uint8_t page_k : {1, 2, 4, 8, 16}) {
        for (Shape shape : {SHUFFLED, SESSIONS, REVERSED, IN_ORDER}) {
            SCOPED_TRACE(std::to_string(page_k) + " KB pages, " + shape_names[shape]);
            ResetIndex();
            // Eight pages of memory; the index two to four times that.
            Restart(page_k, static_cast<uint16_t>(8 * page_k * 64));
            uint32_t per_page = (page_k * 1024u - 13) / 20;
            int n = static_cast<int>(std::min<uint32_t>(per_page * 32, 12000));
            std::vector<int32_t> numbers(n);
            for (int i = 0; i < n; i++) {
                switch (shape) {
                case SHUFFLED: numbers[i] = std::uniform_int_distribution<int>(0, n / 2)(rng); break;
                case SESSIONS: numbers[i] = (i / 200) * 99 + i % 200; break;
                case REVERSED: numbers[i] = n - i; break;
                case IN_ORDER: numbers[i] = i; break;
                }
            }
            std::vector<VmHandle> handles = Build(numbers);
            std::vector<Content> expected = Expected(Contents(handles));
            Outcome o = Run(sort_entries);
            EXPECT_EQ(o.contents, expected);
            EXPECT_EQ(o.order, handles);
            EXPECT_EQ(o.console, AllPercentages());
            EXPECT_LE(o.peak, 3);
            switch (shape) {
            case IN_ORDER:
                EXPECT_EQ(o.dirty, 0u);
                EXPECT_EQ(sort_counts.leaves, 0u) << "one read-only pass";
                break;
            case SESSIONS:
                EXPECT_EQ(sort_counts.nearly, 1u);
                EXPECT_GT(sort_counts.seams, 0u);
                EXPECT_EQ(sort_counts.distributions, 0u);
                break;
            default:
                EXPECT_GT(sort_counts.distributions, 0u);
                EXPECT_EQ(sort_counts.nearly, 0u);
                break;
            }
        }
    }
}

// Lists far longer than a leaf, through the paths a small plan forces:
// buckets cut again and again, a region stack too short to wait (stretches
// then ordered one entry at a time), lists nearly in order merged at their
// seams, seams too wide for a leaf (the distribution then orders the rest),
// leaves of a few entries. The order is the number order, later copies
// first, with the walk's texts.
TEST_F(OrderingTest, SmallPlansTakeEveryPath) {
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    enum Shape { RANDOM, SESSIONS, REVERSED_STRETCHES, LOPSIDED_CHUNKS, ALL_EQUAL };
    enum Path { CUT, CUT_AND_INSERTED, SEAMS, SEAMS_THEN_CUT };
    const struct {
        const char* name;
        uint32_t leaf;
        uint16_t ways;
        uint16_t stack;
        int n;
        Shape shape;
        Path path;
    } cases[] = {
        {"random, two ways", 50, 2, 0, 3000, RANDOM, CUT},
        {"random, three levels of four ways", 40, 4, 0, 6000, RANDOM, CUT},
        {"random, leaves of a few entries", 3, 64, 0, 2000, RANDOM, CUT},
        {"random, no room to wait", 60, 8, 1, 1500, RANDOM, CUT_AND_INSERTED},
        {"overlapping sessions of copies", 600, 5, 0, 5000, SESSIONS, SEAMS},
        {"sessions overlapping beyond the next chunk", 150, 5, 0, 5000, SESSIONS, CUT},
        {"stretches in reverse order", 70, 3, 0, 4000, REVERSED_STRETCHES, CUT},
        {"chunks lopsided in turn: seams wider than a leaf", 300, 6, 0, 4200, LOPSIDED_CHUNKS,
         SEAMS_THEN_CUT},
        {"one number throughout", 50, 4, 0, 2000, ALL_EQUAL, CUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> numbers(c.n);
        for (int i = 0; i < c.n; i++) {
            switch (c.shape) {
            case RANDOM: numbers[i] = pick(0, c.n / 2); break;
            case SESSIONS: numbers[i] = (i / 200) * 99 + i % 200; break;
            case REVERSED_STRETCHES: numbers[i] = (i / 300) * 7 + 300 - i % 300; break;
            case LOPSIDED_CHUNKS: {
                // Chunk k of 300 spans numbers 100k to 100k + 199, four
                // fifths of it in its upper half when k is even, in its
                // lower half when k is odd.
                int k = i / 300, j = i % 300;
                bool upper = (k % 2 == 0) == (j < 240);
                numbers[i] = 100 * k + (upper ? pick(100, 199) : pick(0, 99));
                break;
            }
            case ALL_EQUAL: numbers[i] = 7; break;
            }
        }
        ResetIndex();
        StartManager();
        std::vector<VmHandle> handles = Build(numbers);
        std::vector<Content> expected = Expected(Contents(handles));
        sort_leaf_entries = c.leaf;
        sort_split_ways = c.ways;
        sort_stack_regions = c.stack;
        Outcome o = Run(sort_entries);
        EXPECT_EQ(o.contents, expected);
        EXPECT_EQ(o.order, handles);
        EXPECT_EQ(o.console, AllPercentages());
        EXPECT_LE(o.peak, 3);
        const SortCounts& k = sort_counts;
        switch (c.path) {
        case CUT:
            EXPECT_GT(k.distributions, 0u);
            EXPECT_EQ(k.nearly + k.insertions, 0u);
            break;
        case CUT_AND_INSERTED:
            EXPECT_GT(k.distributions, 0u);
            EXPECT_GT(k.insertions, 0u);
            break;
        case SEAMS:
            EXPECT_EQ(k.nearly, 1u);
            EXPECT_GT(k.seams, 0u);
            EXPECT_EQ(k.distributions, 0u);
            break;
        case SEAMS_THEN_CUT:
            EXPECT_EQ(k.nearly, 1u);
            EXPECT_GT(k.distributions, 0u);
            break;
        }
    }
}

// The ordering takes few pages of its own beyond the index: its leaves' key
// blocks never go out to a store, so an index that leaves the stores only a
// handful of slots still sorts. The XMS block grows by one page for each
// slot beyond those in use, so its size tells the most slots ever taken.
TEST_F(OrderingTest, KeyBlocksNeverTakeAStoreSlot) {
    for (bool shuffled : {false, true}) {
        SCOPED_TRACE(shuffled ? "shuffled" : "sessions");
        ResetIndex();
        StartManager();
        std::vector<int32_t> numbers(3000);
        for (size_t i = 0; i < numbers.size(); i++) numbers[i] = static_cast<int32_t>((i / 200) * 99 + i % 200);
        if (shuffled) std::shuffle(numbers.begin(), numbers.end(), std::mt19937(3));
        std::vector<VmHandle> handles = Build(numbers);
        std::vector<Content> expected = Expected(Contents(handles));
        uint32_t index_pages = static_cast<uint32_t>((numbers.size() + 100) / 101);
        Outcome o = Run(sort_entries);
        EXPECT_EQ(o.contents, expected);
        EXPECT_GT(sort_counts.leaves, 1u);
        // The index's pages, and the ordering's four pages of small blocks.
        EXPECT_LE(VMxms.wSize / 2u, index_pages + 4) << "slots ever taken";
        EXPECT_TRUE(NoPageLocked());
    }
}

// The ordering needs no more of the manager than the walk: with the
// program's own handler, where memory (no swap store) leaves no room for
// its blocks, or for its leaves' key blocks, it orders all the same, by the
// walk or by moving contents one place at a time, and nothing reaches the
// console but the percentages. Asked to give up instead, it leaves the list
// as it was and says so, for the driver to index again with larger pages.
TEST_F(OrderingTest, WithoutRoomForItsBlocksTheSortStillOrders) {
    const struct {
        uint16_t max_para;  // 16 KB holds seven 2 KB pages and their records, the index's
        const char* way;
    } cases[] = {{1024, "the walk"}, {1024 + 4 * 129, "one place at a time"}, {1024 + 16 * 129, "leaves"}};
    for (const auto& c : cases) {
        for (int16_t give_up : {0, 1}) {
            SCOPED_TRACE(std::string(c.way) + (give_up ? ", may give up" : ""));
            ResetIndex();
            vm_term();
            ASSERT_EQ(vm_init(0, c.max_para, 0, 2, show_vm_error), 0);
            std::vector<int32_t> numbers(700);
            for (size_t i = 0; i < numbers.size(); i++) numbers[i] = static_cast<int32_t>(i % 450);
            std::shuffle(numbers.begin(), numbers.end(), std::mt19937(11));
            std::vector<VmHandle> handles = Build(numbers);
            std::vector<Content> in_log = Contents(handles);
            sort_may_give_up = give_up;
            Outcome o = Run(sort_entries);
            sort_may_give_up = 0;
            bool walked = sort_counts.leaves == 0 && sort_counts.insertions == 0;
            if (give_up && c.max_para == 1024) {
                EXPECT_EQ(sort_gave_up, 1);
                EXPECT_EQ(o.contents, in_log);
                EXPECT_EQ(o.order, handles);
                EXPECT_EQ(o.console, "");
                continue;
            }
            EXPECT_EQ(sort_gave_up, 0);
            EXPECT_EQ(o.contents, Expected(in_log));
            EXPECT_EQ(o.console, AllPercentages());
            EXPECT_EQ(walked, c.max_para == 1024);
            if (c.max_para == 1024 + 4 * 129) {
                EXPECT_GT(sort_counts.insertions, 0u);
            }
            if (c.max_para == 1024 + 16 * 129) {
                EXPECT_GT(sort_counts.leaves, 0u);
            }
            EXPECT_EQ(vm_room_recoverable, 0);
            EXPECT_EQ(vm_no_room, 0);
        }
    }
}

}  // namespace
