// File time stamps by handle: DOS packing in local time, the 1980 and 2107
// limits, normalisation of impossible values, exact round trips.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/dos/dos.h"
#include "platform_fixture.h"

namespace {

// Year since 1980 goes in the top seven bits, month in the next four, day in the low five. Nothing
// is range-checked, so month 13 or day 0 packs as given, which the normalisation cases need; 2107
// gives 127, the largest year that fits.
constexpr uint16_t dos_date(int y, int m, int d) { return uint16_t(((y - 1980) << 9) | (m << 5) | d); }
// Seconds are stored halved, so 31 packs as 15 and reads back as 30.
constexpr uint16_t dos_time(int h, int mi, int s) { return uint16_t((h << 11) | (mi << 5) | (s / 2)); }

// Holds one open handle to a fresh file for each test. The file is opened by its bare name, so the
// change to the tree's root and the reload come first.
class StampTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.cd(tree.root());
        ASSERT_EQ(env.reload(), nullptr);
        tree.write("f.txt", "x");
        handle = dos_open("f.txt", DOS_RDWR);
        ASSERT_GE(handle, 0);
    }
    void TearDown() override { dos_close(handle); }
    // Sets the time by path while the handle stays open, so read() must see a change made outside
    // the handle.
    void set_mtime(std::time_t t) { test_host::set_mtime(tree.at("f.txt"), t); }
    DosStamp read() {
        // Zeroed, so a failed read returns a zero stamp along with the test failure.
        DosStamp s{};
        EXPECT_EQ(dos_get_ftime(handle, &s), 0);
        return s;
    }
    TempTree tree;
    ScopedEnv env;
    int handle = -1;
};

TEST_F(StampTest, ValidStampsComeBackUnchanged) {
    const DosStamp cases[] = {
        {dos_time(0, 0, 0), dos_date(1980, 1, 1)},
        {dos_time(23, 59, 58), dos_date(2107, 12, 31)},
        {dos_time(23, 5, 30), dos_date(1993, 5, 12)},
        {dos_time(12, 0, 2), dos_date(2000, 2, 29)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.date);
        ASSERT_EQ(dos_set_ftime(handle, &c), 0);
        DosStamp back = read();
        EXPECT_EQ(back.time, c.time);
        EXPECT_EQ(back.date, c.date);
    }
}

// Excess carries into the next larger field: 31 two-second steps are 62 seconds, so 12:00 becomes
// 12:01:02, and day 0 of June is 31 May.
TEST_F(StampTest, ImpossibleFieldsAreNormalised) {
    struct Case {
        DosStamp set, expect;
    } cases[] = {
        {{dos_time(12, 0, 0), dos_date(1993, 13, 1)}, {dos_time(12, 0, 0), dos_date(1994, 1, 1)}},
        {{dos_time(24, 0, 0), dos_date(1993, 5, 12)}, {dos_time(0, 0, 0), dos_date(1993, 5, 13)}},
        {{uint16_t(dos_time(12, 60, 0)), dos_date(1993, 2, 30)}, {dos_time(13, 0, 0), dos_date(1993, 3, 2)}},
        {{uint16_t((12 << 11) | 31), dos_date(1993, 6, 0)}, {dos_time(12, 1, 2), dos_date(1993, 5, 31)}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.set.date);
        ASSERT_EQ(dos_set_ftime(handle, &c.set), 0);
        DosStamp back = read();
        EXPECT_EQ(back.time, c.expect.time);
        EXPECT_EQ(back.date, c.expect.date);
    }
}

TEST_F(StampTest, HostTimesOutsideTheDosRangeAreClamped) {
    std::tm t{};
    t.tm_year = 2001 - 1900;
    t.tm_mon = 6;
    t.tm_mday = 4;
    t.tm_hour = 10;
    t.tm_min = 20;
    t.tm_sec = 31;  // odd seconds round down to the 2-second step
    // Negative means it is not known whether daylight saving applies on that date.
    t.tm_isdst = -1;
    struct Case {
        std::time_t mtime;
        DosStamp expect;
    } cases[] = {
        {86400, {0, dos_date(1980, 1, 1)}},
        {std::time_t(7258118400LL), {dos_time(23, 59, 58), dos_date(2107, 12, 31)}},  // 2200
        {test_host::from_local(t), {dos_time(10, 20, 30), dos_date(2001, 7, 4)}},
    };
    // 86400 is a day into 1970, so it reads as the first DOS moment, midnight on 1 January 1980.
    for (auto& c : cases) {
        SCOPED_TRACE(c.mtime);
        set_mtime(c.mtime);
        DosStamp back = read();
        EXPECT_EQ(back.time, c.expect.time);
        EXPECT_EQ(back.date, c.expect.date);
    }
    DosStamp s;
    EXPECT_EQ(dos_get_ftime(-1, &s), -1);
    EXPECT_EQ(dos_set_ftime(-1, &s), -1);
}

}  // namespace
