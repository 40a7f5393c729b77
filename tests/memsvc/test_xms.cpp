// The XMS service layer against the scripted software driver.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "memsvc/xms.h"
#include "platform/drivers/drivers_setup.h"
#include "platform/drivers/interrupts.h"
#include "platform/drivers/xms_driver.h"

namespace {

class XmsLayer : public ::testing::Test {
protected:
    void SetUp() override {
        XMS_reset();
        xmsdrv_setup(16384);
        std::memset(int86_calls, 0, sizeof int86_calls);
    }
    void TearDown() override {
        XMS_reset();
        xmsdrv_setup(0);
    }
};

TEST_F(XmsLayer, NoDriver) {
    xmsdrv_setup(0);
    EXPECT_EQ(XMS_installed(), 0);
    EXPECT_EQ(XMS_installed(), 0);
    EXPECT_EQ(int86_calls[0x2F], 2u);  // each call asks the system again
    EXPECT_EQ(XMS_entry, &XMS_noDriver);

    XMSMOVE m{};
    struct Case {
        const char* what;
        uint16_t (*call)(XMSMOVE*);
    } cases[] = {
        {"allocate", [](XMSMOVE*) { return XMS_allocK(1); }},
        {"resize", [](XMSMOVE*) { return XMS_resizeK(1, 2); }},
        {"free", [](XMSMOVE*) { return XMS_free(1); }},
        {"move", [](XMSMOVE* mv) { return XMS_move(mv); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(&m), 0) << c.what;
        EXPECT_EQ(XMS_lastError(), 0x80) << c.what;
    }
    EXPECT_EQ(xms_driver.calls, 0u);
}

TEST_F(XmsLayer, DetectionHappensOnce) {
    EXPECT_EQ(XMS_installed(), 1);
    EXPECT_EQ(XMS_entry, &xmsdrv_entry);
    uint32_t asked = int86_calls[0x2F];
    EXPECT_EQ(XMS_installed(), 1);
    EXPECT_EQ(int86_calls[0x2F], asked);

    // A driver that appears later is found by the next call.
    XMS_reset();
    xmsdrv_setup(0);
    EXPECT_EQ(XMS_installed(), 0);
    xmsdrv_setup(64);
    EXPECT_EQ(XMS_installed(), 1);
}

TEST_F(XmsLayer, VersionAgainstTheManagersMinimum) {
    ASSERT_NE(XMS_installed(), 0);
    struct Case {
        uint16_t version;
        bool enough;
    } cases[] = {{0x0300, true}, {0x0200, true}, {0x0199, false}};
    for (const Case& c : cases) {
        xms_driver.version = c.version;
        EXPECT_EQ(XMS_version(), c.version);
        EXPECT_EQ(XMS_version() >= 0x0200, c.enough) << std::hex << c.version;
    }
}

TEST_F(XmsLayer, LastErrorSurvivesSuccess) {
    ASSERT_NE(XMS_installed(), 0);
    uint16_t h = XMS_allocK(2);
    ASSERT_NE(h, 0);
    EXPECT_EQ(XMS_lastError(), 0);
    EXPECT_EQ(XMS_allocK(16384), 0);
    EXPECT_EQ(XMS_lastError(), 0xA0);
    EXPECT_EQ(XMS_resizeK(h, 4), 1);
    EXPECT_EQ(XMS_lastError(), 0xA0);
    EXPECT_EQ(XMS_free(h + 1), 0);
    EXPECT_EQ(XMS_lastError(), 0xA2);

    xmsdrv_refuse_next_resize();
    EXPECT_EQ(XMS_resizeK(h, 6), 0);
    EXPECT_EQ(XMS_lastError(), 0xA0);
    EXPECT_EQ(xms_driver.block[h].kb, 4);
    EXPECT_EQ(XMS_free(h), 1);
    EXPECT_EQ(xmsdrv_free_kb(), 16384u);
}

TEST_F(XmsLayer, PageRoundTrip) {
    ASSERT_NE(XMS_installed(), 0);
    uint16_t h = XMS_allocK(2);
    ASSERT_EQ(XMS_resizeK(h, 4), 1);
    std::vector<uint8_t> page(2048), back(2048);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i ^ 0x5A);

    XMSMOVE m{};
    m.dwLength = 2048;
    m.wSrcHandle = 0;
    m.pSrc = page.data();
    m.wDstHandle = h;
    m.dwDstOffset = 1 * 2048;
    ASSERT_EQ(XMS_move(&m), 1);

    m = XMSMOVE{};
    m.dwLength = 2048;
    m.wSrcHandle = h;
    m.dwSrcOffset = 2048;
    m.wDstHandle = 0;
    m.pDst = back.data();
    ASSERT_EQ(XMS_move(&m), 1);
    EXPECT_EQ(back, page);

    m.dwSrcOffset = 2 * 2048;  // slot 2 lies beyond a 4 KB block
    EXPECT_EQ(XMS_move(&m), 0);
    EXPECT_EQ(XMS_lastError(), 0xA4);
}

}  // namespace
