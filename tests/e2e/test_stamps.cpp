// Output time stamps end to end: -C, -R, -D and -T in the orders that
// decide which words reach the output, read back as DOS stamps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "e2e/driver_expect.h"

namespace {

int seconds_of(uint16_t time) { return (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2; }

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

void expect_stamp(const PackedStamp& got, const Expected& e) {
    PackedStamp now = dos_stamp_now();
    if (e.date) EXPECT_EQ(got.date, *e.date);
    else EXPECT_EQ(got.date, now.date);
    if (e.time) EXPECT_EQ(got.time, *e.time);
    else EXPECT_NEAR(seconds_of(got.time), seconds_of(now.time), 4);
}

class Stamps : public ::testing::Test {
protected:
    TempDir dir;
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
        RunResult r = run_quilvex(args, dir.path(), host_zone());
        ASSERT_EQ(r.status, 0);
        expect_stamp(dos_stamp_of(dir.at("OUT.TXT")), c.want);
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
        RunResult r = run_quilvex(c.args, dir.path(), host_zone());
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(dir.read("LOG.TXT"), small_log_sorted());
        expect_stamp(dos_stamp_of(dir.at("LOG.TXT")), c.output);
        bool backup = std::find(c.args.begin(), c.args.end(), "-B") != c.args.end();
        EXPECT_EQ(dir.exists("LOG.BAK"), backup);
        if (backup) {
            EXPECT_EQ(dos_stamp_of(dir.at("LOG.BAK")), input);
            EXPECT_EQ(dir.read("LOG.BAK"), small_log());
        }
    }
}

}  // namespace
