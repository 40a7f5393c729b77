// The ordering: the order it gives, its percentages, its lock discipline,
// and the fast ordering measured against the walk on many random lists, with
// the index paged out to a store.
#include <algorithm>
#include <numeric>
#include <random>
#include "index_fixture.h"

namespace {

class OrderingTest : public IndexTest {
protected:
    // An index in log order: entry i has the number given and start 100 * i.
    std::vector<VmHandle> Build(const std::vector<int32_t>& numbers) {
        std::vector<VmHandle> handles;
        for (size_t i = 0; i < numbers.size(); i++) {
            VmHandle h = vm_allocFix(sizeof(MessageEntry));
            auto* e = static_cast<MessageEntry*>(vm_lock(h));
            *e = MessageEntry{0, 0, numbers[i], static_cast<int32_t>(100 * i), 0};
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
    static std::vector<VmHandle> Order() {
        std::vector<VmHandle> order;
        VmHandle before = 0;
        for (VmHandle h = entry_head; h;) {
            auto* e = static_cast<MessageEntry*>(vm_lock(h));
            EXPECT_EQ(e->prev, before);
            order.push_back(h);
            before = h;
            h = e->next;
            vm_unlock(before, 0);
        }
        return order;
    }

    struct Outcome {
        std::vector<VmHandle> order;
        std::string console;
        uint32_t dirty;
        int16_t peak;
    };
    Outcome Run(void (*sort)()) {
        entries_locked_peak = 0;
        dirty_unlocks = 0;
        CaptureConsole();
        sort();
        Outcome o{{}, ConsoleText(), dirty_unlocks, entries_locked_peak};
        o.order = Order();
        EXPECT_EQ(entries_locked, 0);
        EXPECT_TRUE(NoPageLocked());
        return o;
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
            Outcome o = Run(s.sort);
            std::vector<VmHandle> expected;
            for (size_t i : c.order) expected.push_back(handles[i]);
            EXPECT_EQ(o.order, expected);
            EXPECT_EQ(entry_head, expected[0]);
            EXPECT_LE(o.peak, 3);
            std::string tail = cp932_console("100%\r →処理完了\n");
            EXPECT_EQ(o.console.substr(o.console.size() - tail.size()), tail);
        }
    }
}

TEST_F(OrderingTest, PercentagesEachOnce) {
    std::string expected;
    for (int p = 0; p <= 100; p++) expected += (p < 10 ? "  " : " ") + std::to_string(p) + "%\r";
    expected += cp932_console(" →処理完了\n");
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
            EXPECT_EQ(o.console, expected);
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
// rest to XMS: the fast ordering gives the walk's list, head and texts.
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
        Outcome walk = Run(sort_entries_walk);
        Relink(handles);
        Outcome fast = Run(sort_entries);
        ASSERT_EQ(fast.order, walk.order);
        ASSERT_EQ(fast.console, walk.console);
        EXPECT_LE(walk.peak, 3);
        EXPECT_LE(fast.peak, 3);
        if (std::is_sorted(numbers.begin(), numbers.end()) &&
            std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end()) {
            EXPECT_EQ(fast.dirty, 0u);
        }
    }
}

// Lists far larger than a group, cut into small groups merged few at a time,
// so that groups of several levels meet: the order is the number order, later
// copies first, with the walk's texts.
TEST_F(OrderingTest, GroupsMergedManyWays) {
    std::string texts;
    for (int p = 0; p <= 100; p++) texts += (p < 10 ? "  " : " ") + std::to_string(p) + "%\r";
    texts += cp932_console(" →処理完了\n");
    std::mt19937 rng(7);
    enum Shape { RANDOM, SESSIONS, REVERSED_STRETCHES };
    const struct {
        const char* name;
        uint32_t group;
        uint16_t ways;
        int n;
        Shape shape;
    } cases[] = {
        {"random, two ways", 50, 2, 3000, RANDOM},
        {"random, three levels of four ways", 40, 4, 6000, RANDOM},
        {"random, one group per run", 1, 64, 2000, RANDOM},
        {"overlapping sessions of copies", 120, 5, 5000, SESSIONS},
        {"stretches in reverse order", 70, 3, 4000, REVERSED_STRETCHES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> numbers(c.n);
        for (int i = 0; i < c.n; i++) {
            switch (c.shape) {
            case RANDOM: numbers[i] = std::uniform_int_distribution<int>(0, c.n / 2)(rng); break;
            case SESSIONS: numbers[i] = (i / 200) * 99 + i % 200; break;
            case REVERSED_STRETCHES: numbers[i] = (i / 300) * 7 + 300 - i % 300; break;
            }
        }
        std::vector<size_t> positions(c.n);
        std::iota(positions.begin(), positions.end(), 0);
        std::stable_sort(positions.begin(), positions.end(), [&](size_t a, size_t b) {
            return numbers[a] < numbers[b] || (numbers[a] == numbers[b] && a > b);
        });

        ResetIndex();
        StartManager();
        std::vector<VmHandle> handles = Build(numbers);
        std::vector<VmHandle> expected;
        for (size_t i : positions) expected.push_back(handles[i]);
        sort_group_entries = c.group;
        sort_merge_ways = c.ways;
        Outcome o = Run(sort_entries);
        sort_group_entries = 3584;
        sort_merge_ways = 64;
        EXPECT_EQ(o.order, expected);
        EXPECT_EQ(o.console, texts);
        EXPECT_LE(o.peak, 3);
    }
}

}  // namespace
