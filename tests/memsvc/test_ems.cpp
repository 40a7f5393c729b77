// The EMS service layer against the scripted software driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "memsvc/ems.h"
#include "platform/drivers/drivers_setup.h"
#include "platform/drivers/ems_driver.h"
#include "platform/drivers/interrupts.h"

namespace {

class EmsLayer : public ::testing::Test {
protected:
    void SetUp() override {
        emsdrv_setup(8192);
        std::memset(int86_calls, 0, sizeof int86_calls);
    }
    void TearDown() override { emsdrv_setup(0); }
};

TEST_F(EmsLayer, NoDriverIsQuiet) {
    emsdrv_setup(0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ems_installed(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(int86_calls[0x21], 1u);
    EXPECT_EQ(int86_calls[0x67], 0u);
}

TEST_F(EmsLayer, VersionDecidesInstalled) {
    struct Case {
        uint8_t version;
        int16_t result;
    } cases[] = {{0x32, -2}, {0x39, -2}, {0x40, 0}, {0x41, 0}};
    for (const Case& c : cases) {
        ems_driver.version = c.version;
        EXPECT_EQ(ems_installed(), c.result) << std::hex << int(c.version);
    }
    EXPECT_EQ(ems_driver.last_function >> 8, 0x46);
}

TEST_F(EmsLayer, StatFrameOpenMapClose) {
    int16_t max = 0, free = 0;
    ems_stat(&max, &free);
    EXPECT_EQ(max, 512);
    EXPECT_EQ(free, 512);

    uint8_t* frame = nullptr;
    EXPECT_EQ(ems_frame(&frame), 4);
    EXPECT_EQ(frame, &ems_driver.frame[0][0]);

    int16_t h = ems_open(2);
    ASSERT_GE(h, 1);
    EXPECT_EQ(ems_open(600), -1);
    EXPECT_EQ(ems_mapping(h, 0, 1), 0);
    std::memcpy(frame + 0x800, "page one", 8);
    EXPECT_EQ(ems_mapping(h, 0, 0), 0);
    EXPECT_EQ(std::memcmp(emsdrv_page_data(h, 1) + 0x800, "page one", 8), 0);
    EXPECT_EQ(ems_mapping(h, 0, 2), -1);
    EXPECT_EQ(ems_mapping(h, 4, 0), -1);
    EXPECT_EQ(ems_mapping(h + 1, 0, 0), -1);

    // Only the low 8 bits of the physical page reach the driver.
    EXPECT_EQ(ems_mapping(h, 0x101, 1), 0);
    EXPECT_EQ(ems_driver.mapped[1].logical, 1);

    ems_close(h);
    EXPECT_EQ(emsdrv_handle_pages(h), -1);
    ems_stat(&max, &free);
    EXPECT_EQ(free, 512);
}

TEST_F(EmsLayer, AllPagesAllocatedIsNoFailure) {
    ASSERT_GE(emsdrv_alloc(512, "other"), 1);
    int16_t max = -1, free = -1;
    ems_stat(&max, &free);
    EXPECT_EQ(max, 512);
    EXPECT_EQ(free, 0);
    EXPECT_EQ(ems_open(1), -1);
}

TEST_F(EmsLayer, ResizeChecksTheCountHeld) {
    int16_t h = ems_open(3);
    ASSERT_GE(h, 1);
    EXPECT_EQ(ems_resize(h, 5), 0);
    EXPECT_EQ(emsdrv_handle_pages(h), 5);

    ems_driver.resize_answer = 2;  // success, but 2 pages instead of 1
    EXPECT_EQ(ems_resize(h, 1), -1);
    EXPECT_EQ(emsdrv_handle_pages(h), 2);

    emsdrv_refuse_next_resize();
    EXPECT_EQ(ems_resize(h, 4), -1);
    EXPECT_EQ(emsdrv_handle_pages(h), 2);
    EXPECT_EQ(ems_resize(h, 600), -1);
    EXPECT_EQ(ems_resize(h + 1, 1), -1);
}

TEST_F(EmsLayer, NamesAreCutToEight) {
    struct Case {
        const char* name;
        const char* after;    // caller's string afterwards
        const char field[8];  // what the driver holds
    } cases[] = {
        {"ded_Uva", "ded_Uva", {'d', 'e', 'd', '_', 'U', 'v', 'a', 0}},
        {"ABCDEFGH", "ABCDEFGH", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}},
        {"abcdefghi", "abcdefgh", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
    };
    for (const Case& c : cases) {
        int16_t h = ems_open(1);
        ASSERT_GE(h, 1);
        char name[16] = {};
        std::strcpy(name, c.name);
        EXPECT_EQ(ems_name_set(h, name), 0) << c.name;
        EXPECT_STREQ(name, c.after);
        EXPECT_EQ(std::memcmp(ems_driver.handle[h].name, c.field, 8), 0) << c.name;

        std::strcpy(name, c.name);
        EXPECT_EQ(ems_name_handle(name), h) << c.name;
        EXPECT_STREQ(name, c.after);
    }
    char taken[] = "ded_Uva";
    EXPECT_EQ(ems_name_set(ems_open(1), taken), -1);
    char absent[] = "nobody";
    EXPECT_EQ(ems_name_handle(absent), -1);
}

TEST_F(EmsLayer, HandleLeftByAnEarlierRunIsFound) {
    int16_t left = emsdrv_alloc(6, "ded_Uva");
    char name[] = "ded_Uva";
    EXPECT_EQ(ems_name_handle(name), left);
    EXPECT_EQ(ems_resize(left, 1), 0);
    EXPECT_EQ(emsdrv_handle_pages(left), 1);
}

// A failure of a call the store cannot do without: one line on standard
// error, status 255.
class FatalLine : public testing::MatcherInterface<const std::string&> {
public:
    explicit FatalLine(std::string head) : head_(std::move(head)) {}
    bool MatchAndExplain(const std::string& err, testing::MatchResultListener*) const override {
        return err.size() > head_.size() + 1 && err.compare(0, head_.size(), head_) == 0 &&
               err.find('\n') == err.size() - 1;
    }
    void DescribeTo(std::ostream* os) const override { *os << "one line starting with " << head_; }

private:
    std::string head_;
};

TEST(EmsLayerDeath, DriverFailuresEndTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        uint16_t function;
        const char* head;
        void (*call)();
    } cases[] = {
        {0x40, "ERR: ems(92) EMM(1): ", [] { ems_installed(); }},
        {0x46, "ERR: ems(103) EMM(7): ", [] { ems_installed(); }},
        {0x42, "ERR: ems(134) EMM(3): ",
         [] {
             int16_t a, b;
             ems_stat(&a, &b);
         }},
        {0x41, "ERR: ems(190) EMM(2): ",
         [] {
             uint8_t* f;
             ems_frame(&f);
         }},
        {0x5801, "ERR: ems(199) EMM(25-1): ",
         [] {
             uint8_t* f;
             ems_frame(&f);
         }},
        {0x45, "ERR: ems(268) EMM(6): ", [] { ems_close(ems_open(1)); }},
    };
    for (const Case& c : cases) {
        emsdrv_setup(8192);
        emsdrv_fail_next(c.function, EmsStatus::HardwareError);
        EXPECT_EXIT(c.call(), testing::ExitedWithCode(255), testing::MakeMatcher(new FatalLine(c.head)))
            << c.head;
    }
    emsdrv_setup(0);
}

}  // namespace
