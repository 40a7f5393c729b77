// The software XMS driver through INT 2Fh and its entry: error codes,
// moves between conventional memory and blocks, resizing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/drivers/drivers_setup.h"
#include "platform/drivers/interrupts.h"
#include "platform/drivers/xms_driver.h"
#include "platform/drivers/xms_interface.h"

namespace {

// Drives the XMS driver the way a program would: a register set goes through the far-call entry,
// and the registers that come back carry the answer. The fixture's tests build on this call,
// reading a handle from DX or an error code from AX and BL, and they also look into the driver's
// shared state to check block sizes and free memory. That state belongs to the whole process, so
// the fixture sets up a pool before a test and takes it down after. Unset registers start at zero,
// so no call inherits values from an earlier one.
Regs xms(uint8_t ah, uint16_t dx = 0, uint16_t bx = 0, void* ptr = nullptr) {
    Regs r{};
    r.ah = ah;
    r.dx = dx;
    r.bx = bx;
    r.ptr = ptr;
    far_call(xmsdrv_entry, &r);
    return r;
}

// A failed allocation marks the test as failed but does not stop it, since a fatal gtest assertion
// needs a void function. A size of 0 is valid and still uses up a handle.
uint16_t alloc(uint16_t kb) {
    Regs r = xms(0x09, kb);
    EXPECT_EQ(r.ax, 1);
    return r.dx;
}

// AX = 0 and BL = code, or AX = 1.
uint8_t result(const Regs& r) { return r.ax == 1 ? 0 : r.bl; }

// Handle 0 stands for conventional memory: that side is then given by psrc or pdst, and its offset
// stays 0 in these tests.
XMSMOVE block_move(uint32_t len, uint16_t sh, uint32_t so, uint16_t dh, uint32_t dof, void* psrc = nullptr,
                   void* pdst = nullptr) {
    XMSMOVE m{};
    m.dwLength = len;
    m.wSrcHandle = sh;
    m.dwSrcOffset = so;
    m.wDstHandle = dh;
    m.dwDstOffset = dof;
    m.pSrc = psrc;
    m.pDst = pdst;
    return m;
}

class XmsDriver : public ::testing::Test {
protected:
    // A pool of 64 KB is small enough for a test to run it dry with a few requests.
    void SetUp() override { xmsdrv_setup(64); }
    void TearDown() override { xmsdrv_setup(0); }
};

TEST_F(XmsDriver, ErrorCodes) {
    uint16_t a = alloc(4);
    uint16_t locked = alloc(1);
    xms_driver.block[locked].locks = 1;
    char buf[16] = {};
    // Each block breaks one rule. Block a ends at 4096, so reading 4 bytes from 4094 would reach
    // 4098, and writing 2 bytes at 4096 starts just past the end.
    XMSMOVE odd = block_move(3, 0, 0, a, 0, buf);
    XMSMOVE bad_src = block_move(2, 9, 0, a, 0);
    XMSMOVE src_past_end = block_move(4, a, 4096 - 2, 0, 0, nullptr, buf);
    XMSMOVE bad_dst = block_move(2, 0, 0, 9, 0, buf);
    XMSMOVE dst_past_end = block_move(2, 0, 0, a, 4096, buf);
    XMSMOVE no_host = block_move(2, a, 0, 0, 0);
    struct Case {
        const char* what;
        uint8_t ah;
        uint16_t dx, bx;
        void* ptr;
        XmsResult code;
    } cases[] = {
        {"allocate more than is free", 0x09, 60, 0, nullptr, XmsResult::OutOfMemory},
        {"free an unknown handle", 0x0A, 9, 0, nullptr, XmsResult::InvalidHandle},
        {"free handle 0", 0x0A, 0, 0, nullptr, XmsResult::InvalidHandle},
        {"free a locked block", 0x0A, locked, 0, nullptr, XmsResult::BlockLocked},
        {"resize a locked block", 0x0F, locked, 2, nullptr, XmsResult::BlockLocked},
        {"resize an unknown handle", 0x0F, 9, 2, nullptr, XmsResult::InvalidHandle},
        {"grow beyond the free memory", 0x0F, a, 64, nullptr, XmsResult::OutOfMemory},
        {"odd length", 0x0B, 0, 0, &odd, XmsResult::InvalidLength},
        {"unknown source", 0x0B, 0, 0, &bad_src, XmsResult::InvalidSourceHandle},
        {"source beyond the block", 0x0B, 0, 0, &src_past_end, XmsResult::InvalidSourceOffset},
        {"unknown destination", 0x0B, 0, 0, &bad_dst, XmsResult::InvalidDestHandle},
        {"destination beyond the block", 0x0B, 0, 0, &dst_past_end, XmsResult::InvalidDestOffset},
        {"no conventional address", 0x0B, 0, 0, &no_host, XmsResult::InvalidDestOffset},
        {"function not provided", 0x05, 0, 0, nullptr, XmsResult::NotImplemented},
    };
    // The cases share a and locked, so a refused call must change nothing. With 4 + 1 KB taken, 59
    // KB are free: asking for 60, or growing a from 4 to 64, is 1 KB too much.
    for (const Case& c : cases)
        EXPECT_EQ(result(xms(c.ah, c.dx, c.bx, c.ptr)), static_cast<uint8_t>(c.code)) << c.what;
    EXPECT_EQ(xms_driver.block[a].kb, 4);
    EXPECT_EQ(xmsdrv_free_kb(), 64u - 5);

    // Two handles are in use already, so this takes the rest with empty blocks. The 59 KB stay
    // free, which leaves the lack of a handle as the reason for the refusal.
    for (int i = 2; i < XMS_MAX_HANDLES; ++i) alloc(0);
    EXPECT_EQ(result(xms(0x09, 1)), static_cast<uint8_t>(XmsResult::OutOfHandles));
}

TEST_F(XmsDriver, MovesKeepTheBytes) {
    uint16_t a = alloc(4), b = alloc(2);
    std::vector<uint8_t> src(2048), back(2048);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 3);

    // Conventional memory to the last 2 KB of a, a to b, b back to conventional memory.
    XMSMOVE m = block_move(2048, 0, 0, a, 2048, src.data());
    ASSERT_EQ(result(xms(0x0B, 0, 0, &m)), 0);
    m = block_move(2048, a, 2048, b, 0);
    ASSERT_EQ(result(xms(0x0B, 0, 0, &m)), 0);
    m = block_move(2048, b, 0, 0, 0, nullptr, back.data());
    ASSERT_EQ(result(xms(0x0B, 0, 0, &m)), 0);
    EXPECT_EQ(back, src);

    // Overlapping ranges inside one block.
    m = block_move(2000, a, 2048, a, 2050);
    ASSERT_EQ(result(xms(0x0B, 0, 0, &m)), 0);
    EXPECT_EQ(std::memcmp(xmsdrv_block_data(a) + 2050, src.data(), 2000), 0);

    // Zero bytes at the very end of a block is a valid move.
    m = block_move(0, a, 4096, b, 2048);
    EXPECT_EQ(result(xms(0x0B, 0, 0, &m)), 0);
}

TEST_F(XmsDriver, ResizeKeepsTheBytesItKeeps) {
    uint16_t a = alloc(1);
    std::memset(xmsdrv_block_data(a), 'q', 1024);
    ASSERT_EQ(result(xms(0x0F, a, 8)), 0);
    EXPECT_EQ(xms_driver.block[a].data.size(), 8u * 1024);
    // Byte 1023 is the last one of the old 1 KB block, so it shows that growing kept the contents
    // to the end.
    EXPECT_EQ(xmsdrv_block_data(a)[1023], 'q');
    EXPECT_EQ(xmsdrv_free_kb(), 64u - 8);
    ASSERT_EQ(result(xms(0x0F, a, 1)), 0);
    EXPECT_EQ(xmsdrv_block_data(a)[0], 'q');
    EXPECT_EQ(xmsdrv_free_kb(), 64u - 1);
    char two[2];
    // Offset 1024 was inside the block while it had 8 KB; after shrinking, it must be refused.
    XMSMOVE m = block_move(2, a, 1024, 0, 0, nullptr, two);
    EXPECT_EQ(result(xms(0x0B, 0, 0, &m)), static_cast<uint8_t>(XmsResult::InvalidSourceOffset));

    ASSERT_EQ(result(xms(0x0A, a)), 0);
    EXPECT_EQ(xmsdrv_free_kb(), 64u);
    EXPECT_EQ(xmsdrv_block_data(a), nullptr);
}

TEST_F(XmsDriver, VersionQueryAndScripting) {
    Regs r = xms(0x00);
    EXPECT_EQ(r.ax, 0x0300);
    r = xms(0x08);
    EXPECT_EQ(r.ax, 64);
    EXPECT_EQ(r.dx, 64);
    xms_driver.version = 0x0199;
    EXPECT_EQ(xms(0x00).ax, 0x0199);

    uint16_t a = alloc(1);
    // 63 KB are free, so growing from 1 to 2 KB would otherwise succeed, as the same call does
    // right after.
    xmsdrv_refuse_next_resize();
    EXPECT_EQ(result(xms(0x0F, a, 2)), static_cast<uint8_t>(XmsResult::OutOfMemory));
    EXPECT_EQ(xms_driver.block[a].kb, 1);
    EXPECT_EQ(result(xms(0x0F, a, 2)), 0);  // one-shot
    EXPECT_EQ(xms_driver.last_function, 0x0F);
}

TEST(XmsDriverSetup, MultiplexAnswers) {
    xmsdrv_setup(16384);
    Regs r{};
    r.ax = 0x4300;
    int86(0x2F, &r);
    EXPECT_EQ(r.al, 0x80);
    r = Regs{};
    r.ax = 0x4310;
    int86(0x2F, &r);
    EXPECT_EQ(r.ptr_out, reinterpret_cast<void*>(&xmsdrv_entry));
    EXPECT_EQ(xmsdrv_free_kb(), 16384u);

    xmsdrv_setup(0);
    r = Regs{};
    // With a pool size of 0 nothing answers the query, so AX comes back as it was sent.
    r.ax = 0x4300;
    int86(0x2F, &r);
    EXPECT_EQ(r.ax, 0x4300);
}

}  // namespace
