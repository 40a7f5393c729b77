// Output time stamps end to end: -C, -R, -D and -T in the orders that
// decide which words reach the output, read back as DOS stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "e2e/driver_expect.h"

namespace {

std::map<std::string, std::string> host_zone() {
    const char* tz = std::getenv("TZ");
    if (tz && *tz) return {{"TZ", tz}};
    return {};
}

// Words of the output's stamp: a value, or none for the time of writing.
struct Expected {
    std::optional<uint16_t> time;
    std::optional<uint16_t> date;
};

// The moments a run lies between: the clock read just before it starts and
// just after it ends, both by this process and by the file system that
// stamps the files (whose clock may lag behind by a tick), the earlier of
// the two before, the later after.
struct RunWindow {
    std::time_t from, to;
};

std::time_t file_system_clock(const TempDir& scratch) {
    scratch.write("CLOCK", "x");  // a write: the file system stamps the file now
    return test_host::mtime(scratch.at("CLOCK"));
}

RunWindow window_before(const TempDir& scratch) {
    std::time_t fs = file_system_clock(scratch), own = std::time(nullptr);
    return {std::min(fs, own), 0};
}

void close_window(RunWindow* w, const TempDir& scratch) {
    std::time_t own = std::time(nullptr), fs = file_system_clock(scratch);
    w->to = std::max(fs, own);
}

// A time word between from and to, which may lie on either side of midnight.
bool time_between(uint16_t t, uint16_t from, uint16_t to) {
    return from <= to ? (from <= t && t <= to) : (t >= from || t <= to);
}

// A word the run gives the time of writing is one that some moment of the
// run packs to: the date and time together between the window's ends, the
// date alone between their dates, the time alone between their times.
void expect_stamp(const PackedStamp& got, const Expected& e, const RunWindow& w) {
    const PackedStamp from = pack_stamp(test_host::local_time(w.from));
    const PackedStamp to = pack_stamp(test_host::local_time(w.to));
    auto in_order = [](const PackedStamp& a, const PackedStamp& b) {
        return a.date < b.date || (a.date == b.date && a.time <= b.time);
    };
    if (e.date) {
        EXPECT_EQ(got.date, *e.date);
    }
    if (e.time) {
        EXPECT_EQ(got.time, *e.time);
    }
    if (!e.date && !e.time) {
        EXPECT_TRUE(in_order(from, got) && in_order(got, to))
            << std::hex << "stamp " << got.date << ":" << got.time << " not between " << from.date << ":"
            << from.time << " and " << to.date << ":" << to.time;
    } else if (!e.date) {
        EXPECT_TRUE(from.date <= got.date && got.date <= to.date)
            << std::hex << "date " << got.date << " not between " << from.date << " and " << to.date;
    } else if (!e.time) {
        EXPECT_TRUE(time_between(got.time, from.time, to.time))
            << std::hex << "time " << got.time << " not between " << from.time << " and " << to.time;
    }
}

// The window's test itself: the ends of a run across midnight.
TEST(StampWindow, TimeOfDayAcrossMidnight) {
    const uint16_t late = make_stamp(2000, 1, 1, 23, 59, 58).time, early = make_stamp(2000, 1, 2, 0, 0, 2).time;
    const uint16_t noon = make_stamp(2000, 1, 1, 12, 0, 0).time, midnight = 0;
    EXPECT_TRUE(time_between(late, late, early));
    EXPECT_TRUE(time_between(midnight, late, early));
    EXPECT_TRUE(time_between(early, late, early));
    EXPECT_FALSE(time_between(noon, late, early));
    EXPECT_TRUE(time_between(noon, noon, noon));
    EXPECT_FALSE(time_between(midnight, noon, noon));
}

class Stamps : public ::testing::Test {
protected:
    TempDir dir;
    TempDir scratch;  // the file system's clock is read here
    const PackedStamp input = make_stamp(2001, 2, 3, 4, 5, 6);
    const PackedStamp ref = make_stamp(1999, 12, 31, 22, 33, 44);
    void SetUp() override {
        dir.write("LOG.TXT", small_log());
        dir.write("REF.LOG", "x");
        set_mtime(dir.at("LOG.TXT"), 2001, 2, 3, 4, 5, 6);
        set_mtime(dir.at("REF.LOG"), 1999, 12, 31, 22, 33, 44);
    }
};

TEST_F(Stamps, OptionsInEveryOrder) {
    const uint16_t date_1993 = make_stamp(1993, 5, 12, 0, 0, 0).date;
    const uint16_t time_2305 = make_stamp(2000, 1, 1, 23, 5, 30).time;
    const uint16_t time_0800 = make_stamp(2000, 1, 1, 8, 0, 0).time;
    struct Case {
        std::vector<std::string> options;
        Expected want;
    };
    const Case cases[] = {
        {{}, {}},
        {{"-D1993/05/12"}, {std::nullopt, date_1993}},
        {{"-T23:05:30"}, {time_2305, std::nullopt}},
        {{"-D1993/05/12", "-T23:05:30"}, {time_2305, std::nullopt}},
        {{"-T23:05:30", "-D1993/05/12"}, {time_2305, std::nullopt}},
        {{"-C", "-D1993/05/12", "-T23:05:30"}, {input.time, input.date}},
        {{"-D1993/05/12", "-C", "-T23:05:30"}, {input.time, input.date}},
        {{"-T23:05:30", "-D1993/05/12", "-c"}, {input.time, input.date}},
        {{"-RREF.LOG", "-C"}, {input.time, input.date}},
        {{"-CR"}, {input.time, input.date}},
        {{"-Cxyz"}, {input.time, input.date}},
        {{"-RREF.LOG"}, {ref.time, ref.date}},
        {{"-RREF.LOG", "-T08:00:00"}, {time_0800, ref.date}},
        {{"-T08:00:00", "-RREF.LOG"}, {ref.time, ref.date}},
        {{"-rREF.LOG", "-D1993/05/12"}, {ref.time, date_1993}},
        {{"-D1993/05/12", "-RREF.LOG"}, {ref.time, ref.date}},
        {{"-T12:34:57"}, {uint16_t(12 << 11 | 34 << 5 | 28), std::nullopt}},
        {{"-T23:59:59"}, {uint16_t(23 << 11 | 59 << 5 | 29), std::nullopt}},
        {{"-T00:00:00"}, {uint16_t(0), std::nullopt}},
        {{"-D1980/01/01"}, {std::nullopt, uint16_t(0 << 9 | 1 << 5 | 1)}},
        {{"-D2107/12/31"}, {std::nullopt, uint16_t(127 << 9 | 12 << 5 | 31)}},
        {{"-D2000/02/29"}, {std::nullopt, uint16_t(20 << 9 | 2 << 5 | 29)}},
        {{"-D2096/02/29"}, {std::nullopt, uint16_t(116 << 9 | 2 << 5 | 29)}},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (auto& o : c.options) trace += o + " ";
        SCOPED_TRACE(trace);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-S", "LOG.TXT", "OUT.TXT"});
        RunWindow w = window_before(scratch);
        RunResult r = run_quilvex(args, dir.path(), host_zone());
        close_window(&w, scratch);
        ASSERT_EQ(r.status, 0);
        expect_stamp(dos_stamp_of(dir.at("OUT.TXT")), c.want, w);
        EXPECT_EQ(dos_stamp_of(dir.at("LOG.TXT")), input);
        EXPECT_EQ(dos_stamp_of(dir.at("REF.LOG")), ref);
    }
}

// In place: the backup always carries the input's former stamp; the output
// gets the requested one; a work file leaves nothing behind.
TEST_F(Stamps, InPlaceRuns) {
    struct Case {
        std::vector<std::string> args;
        Expected output;
    };
    const Case cases[] = {
        {{"-S", "-B", "LOG.TXT"}, {}},
        {{"-S", "-B", "-C", "LOG.TXT"}, {input.time, input.date}},
        {{"-S", "-B", "-T08:00:00", "LOG.TXT"}, {make_stamp(2000, 1, 1, 8, 0, 0).time, std::nullopt}},
        {{"-S", "-C", "LOG.TXT"}, {input.time, input.date}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size());
        dir.write("LOG.TXT", small_log());
        set_mtime(dir.at("LOG.TXT"), 2001, 2, 3, 4, 5, 6);
        std::error_code ec;
        std::filesystem::remove(dir.at("LOG.BAK"), ec);
        RunWindow w = window_before(scratch);
        RunResult r = run_quilvex(c.args, dir.path(), host_zone());
        close_window(&w, scratch);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(dir.read("LOG.TXT"), small_log_sorted());
        expect_stamp(dos_stamp_of(dir.at("LOG.TXT")), c.output, w);
        bool backup = std::find(c.args.begin(), c.args.end(), "-B") != c.args.end();
        EXPECT_EQ(dir.exists("LOG.BAK"), backup);
        if (backup) {
            EXPECT_EQ(dos_stamp_of(dir.at("LOG.BAK")), input);
            EXPECT_EQ(dir.read("LOG.BAK"), small_log());
        }
    }
}

}  // namespace
