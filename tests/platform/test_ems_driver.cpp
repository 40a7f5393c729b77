// The software EMS driver through INT 67h: status codes, the page frame,
// resizing and names.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/drivers/drivers_setup.h"
#include "platform/drivers/ems_driver.h"
#include "platform/drivers/interrupts.h"

namespace {

Regs ems(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0, void* ptr = nullptr) {
    Regs r{};
    r.ax = ax;
    r.bx = bx;
    r.dx = dx;
    r.ptr = ptr;
    int86(0x67, &r);
    return r;
}

uint8_t* frame_page(int physical) { return ems_driver.frame[physical]; }

class EmsDriver : public ::testing::Test {
protected:
    void SetUp() override { emsdrv_setup(64); }  // 4 pages
    void TearDown() override { emsdrv_setup(0); }
};

TEST_F(EmsDriver, StatusCodes) {
    char taken[8] = {'t', 'a', 'k', 'e', 'n'};
    char absent[8] = {'a', 'b', 's', 'e', 'n', 't'};
    char null_name[8] = {};
    int16_t h = emsdrv_alloc(2, "taken");
    ASSERT_GT(h, 0);
    ASSERT_GT(emsdrv_alloc(1, nullptr), h);  // memory held by another program
    uint16_t uh = static_cast<uint16_t>(h);
    struct Case {
        const char* what;
        uint16_t ax, bx, dx;
        void* ptr;
        EmsStatus status;
    } cases[] = {
        {"map, no such handle", 0x4400, 0, 77, nullptr, EmsStatus::InvalidHandle},
        {"deallocate, no such handle", 0x4500, 0, 77, nullptr, EmsStatus::InvalidHandle},
        {"reallocate, no such handle", 0x5100, 1, 77, nullptr, EmsStatus::InvalidHandle},
        {"name, handle beyond the table", 0x5301, 0, 300, taken, EmsStatus::InvalidHandle},
        {"allocate zero pages", 0x4300, 0, 0, nullptr, EmsStatus::ZeroPages},
        {"allocate more than the system has", 0x4300, 5, 0, nullptr, EmsStatus::NotEnoughTotalPages},
        {"allocate more than is free", 0x4300, 2, 0, nullptr, EmsStatus::NotEnoughFreePages},
        {"grow beyond the free pages", 0x5100, 4, uh, nullptr, EmsStatus::NotEnoughFreePages},
        {"grow beyond the system", 0x5100, 5, uh, nullptr, EmsStatus::NotEnoughTotalPages},
        {"map the page after the last", 0x4400, 2, uh, nullptr, EmsStatus::LogicalPageOutOfRange},
        {"map into physical page 4", 0x4404, 0, uh, nullptr, EmsStatus::PhysicalPageOutOfRange},
        {"undefined function", 0x6000, 0, 0, nullptr, EmsStatus::UndefinedFunction},
        {"undefined subfunction", 0x5402, 0, 0, nullptr, EmsStatus::InvalidSubfunction},
        {"search, name absent", 0x5401, 0, 0, absent, EmsStatus::NameNotFound},
        {"search, null name", 0x5401, 0, 0, null_name, EmsStatus::NameExists},
        {"name taken by another handle", 0x5301, 0, 0, taken, EmsStatus::NameExists},
    };
    for (const Case& c : cases) {
        Regs r = ems(c.ax, c.bx, c.dx, c.ptr);
        EXPECT_EQ(r.ah, static_cast<uint8_t>(c.status)) << c.what;
    }
    // None of the refusals changed the handle or the free count.
    EXPECT_EQ(emsdrv_handle_pages(h), 2);
    EXPECT_EQ(emsdrv_free_pages(), 1u);
    EXPECT_EQ(std::memcmp(ems_driver.handle[0].name, null_name, 8), 0);
}

TEST_F(EmsDriver, CountsFrameAndVersion) {
    Regs r = ems(0x4200);
    EXPECT_EQ(r.ah, 0);
    EXPECT_EQ(r.dx, 4);
    EXPECT_EQ(r.bx, 4);
    ASSERT_GT(emsdrv_alloc(3, nullptr), 0);
    EXPECT_EQ(ems(0x4200).bx, 1);

    r = ems(0x4100);
    EXPECT_EQ(r.ah, 0);
    EXPECT_EQ(r.bx, EMS_FRAME_SEGMENT);
    EXPECT_EQ(r.ptr_out, static_cast<void*>(ems_driver.frame));
    r = ems(0x5801);
    EXPECT_EQ(r.ah, 0);
    EXPECT_EQ(r.cx, EMS_FRAME_PAGES);
    r = ems(0x4600);
    EXPECT_EQ(r.ah, 0);
    EXPECT_EQ(r.al, 0x40);
}

TEST_F(EmsDriver, FrameWritesSurviveRemapping) {
    Regs r = ems(0x4300, 3);
    ASSERT_EQ(r.ah, 0);
    uint16_t h = r.dx;
    for (uint16_t logical = 0; logical < 3; ++logical) {
        ASSERT_EQ(ems(0x4400, logical, h).ah, 0);
        std::memset(frame_page(0), 'a' + logical, EMS_PAGE_SIZE);
    }
    // Page 1 into physical page 2, page 0 back into physical page 0.
    ASSERT_EQ(ems(0x4402, 1, h).ah, 0);
    ASSERT_EQ(ems(0x4400, 0, h).ah, 0);
    EXPECT_EQ(frame_page(0)[0], 'a');
    EXPECT_EQ(frame_page(0)[EMS_PAGE_SIZE - 1], 'a');
    EXPECT_EQ(frame_page(2)[100], 'b');
    // A write through physical page 2 reaches logical page 1 after an unmap.
    frame_page(2)[7] = 'Z';
    ASSERT_EQ(ems(0x4402, 0xFFFF, h).ah, 0);
    EXPECT_EQ(emsdrv_page_data(h, 1)[7], 'Z');
    EXPECT_EQ(emsdrv_page_data(h, 2)[EMS_PAGE_SIZE - 1], 'c');
}

// A remapping copies back every byte changed through the frame, at any place
// of the page (the first and last of the parts compared at once included),
// and the page keeps the rest.
TEST_F(EmsDriver, RemappingKeepsEveryChangedByte) {
    Regs r = ems(0x4300, 2);
    ASSERT_EQ(r.ah, 0);
    uint16_t h = r.dx;
    const size_t places[] = {0, 1, 1023, 1024, 2047, 2048, 8191, 8192, EMS_PAGE_SIZE - 2, EMS_PAGE_SIZE - 1};
    for (size_t place : places) {
        SCOPED_TRACE(place);
        ASSERT_EQ(ems(0x4400, 0, h).ah, 0);
        std::memset(frame_page(0), '.', EMS_PAGE_SIZE);
        ASSERT_EQ(ems(0x4400, 1, h).ah, 0);  // page 0 copied back whole
        ASSERT_EQ(ems(0x4400, 0, h).ah, 0);
        frame_page(0)[place] = '#';
        ASSERT_EQ(ems(0x4400, 1, h).ah, 0);
        const uint8_t* page = emsdrv_page_data(h, 0);
        for (size_t i = 0; i < EMS_PAGE_SIZE; ++i)
            ASSERT_EQ(page[i], i == place ? '#' : '.') << "byte " << i;
    }
    // Mapped and left unchanged, the page comes back as it was.
    ASSERT_EQ(ems(0x4400, 0, h).ah, 0);
    ASSERT_EQ(ems(0x4400, 1, h).ah, 0);
    EXPECT_EQ(emsdrv_page_data(h, 0)[places[9]], '#');
    EXPECT_EQ(emsdrv_page_data(h, 0)[5], '.');
}

TEST_F(EmsDriver, ResizeKeepsThePagesItKeeps) {
    int16_t h = emsdrv_alloc(1, nullptr);
    uint16_t uh = static_cast<uint16_t>(h);
    ASSERT_EQ(ems(0x4400, 0, uh).ah, 0);
    std::memset(frame_page(0), 'x', EMS_PAGE_SIZE);
    // Growing while page 0 is mapped: the frame's bytes stay page 0's.
    Regs r = ems(0x5100, 3, uh);
    ASSERT_EQ(r.ah, 0);
    EXPECT_EQ(r.bx, 3);
    EXPECT_EQ(emsdrv_free_pages(), 1u);
    ASSERT_EQ(ems(0x4401, 2, uh).ah, 0);
    std::memset(frame_page(1), 'y', EMS_PAGE_SIZE);
    EXPECT_EQ(emsdrv_page_data(h, 0)[EMS_PAGE_SIZE - 1], 'x');

    // Shrinking drops the mapping of the page that goes.
    r = ems(0x5100, 1, uh);
    ASSERT_EQ(r.ah, 0);
    EXPECT_EQ(r.bx, 1);
    EXPECT_EQ(ems_driver.mapped[1].handle, -1);
    EXPECT_EQ(ems(0x4401, 2, uh).ah, static_cast<uint8_t>(EmsStatus::LogicalPageOutOfRange));
    EXPECT_EQ(emsdrv_page_data(h, 0)[0], 'x');
    EXPECT_EQ(ems_driver.handle[h].data.size(), EMS_PAGE_SIZE);

    // Zero pages is allowed, and the handle stays.
    EXPECT_EQ(ems(0x5100, 0, uh).ah, 0);
    EXPECT_EQ(emsdrv_handle_pages(h), 0);
    EXPECT_EQ(emsdrv_free_pages(), 4u);
}

TEST_F(EmsDriver, NamesFollowTheirHandles) {
    char name[8] = {'d', 'e', 'd', '_', 'U', 'v', 'a'};
    Regs r = ems(0x4300, 1);
    uint16_t h = r.dx;
    ASSERT_EQ(ems(0x5301, 0, h, name).ah, 0);
    // Naming the same handle again with its own name is no clash.
    EXPECT_EQ(ems(0x5301, 0, h, name).ah, 0);
    r = ems(0x5401, 0, 0, name);
    ASSERT_EQ(r.ah, 0);
    EXPECT_EQ(r.dx, h);
    char got[8];
    EXPECT_EQ(ems(0x5300, 0, h, got).ah, 0);
    EXPECT_EQ(std::memcmp(got, name, 8), 0);
    // Deallocation frees the pages and the name.
    ASSERT_EQ(ems(0x4500, 0, h).ah, 0);
    EXPECT_EQ(emsdrv_free_pages(), 4u);
    EXPECT_EQ(ems(0x5401, 0, 0, name).ah, static_cast<uint8_t>(EmsStatus::NameNotFound));
    EXPECT_EQ(emsdrv_handle_pages(static_cast<int16_t>(h)), -1);
}

TEST_F(EmsDriver, ScriptedAnswers) {
    int16_t h = emsdrv_alloc(1, nullptr);
    uint16_t uh = static_cast<uint16_t>(h);

    ems_driver.resize_answer = 2;
    Regs r = ems(0x5100, 1, uh);
    EXPECT_EQ(r.ah, 0);
    EXPECT_EQ(r.bx, 2);
    EXPECT_EQ(emsdrv_handle_pages(h), 2);
    EXPECT_EQ(ems_driver.resize_answer, -1);

    emsdrv_refuse_next_resize();
    EXPECT_NE(ems(0x5100, 3, uh).ah, 0);
    EXPECT_EQ(emsdrv_handle_pages(h), 2);
    EXPECT_EQ(ems(0x5100, 3, uh).ah, 0);  // one-shot

    emsdrv_fail_next_dealloc();
    EXPECT_NE(ems(0x4500, 0, uh).ah, 0);
    EXPECT_EQ(emsdrv_handle_pages(h), 3);

    ems_driver.version = 0x32;
    EXPECT_EQ(ems(0x4600).al, 0x32);
    EXPECT_EQ(ems_driver.last_function, 0x4600);
}

TEST(EmsDriverSetup, DeviceHeaderAndMissingDriver) {
    Regs r{};
    r.ah = 0x35;
    r.al = 0x67;
    emsdrv_setup(8192);
    int86(0x21, &r);
    ASSERT_NE(r.ptr_out, nullptr);
    EXPECT_EQ(std::memcmp(static_cast<char*>(r.ptr_out) + 0x0A, "EMMXXXX0", 8), 0);
    EXPECT_EQ(ems(0x4200).dx, 512);
    EXPECT_EQ(ems_driver.handle[1].data.capacity(), 0u);  // no host memory before a handle grows

    emsdrv_setup(65536);
    EXPECT_EQ(ems(0x4200).dx, EMS_MAX_PAGES);

    emsdrv_setup(0);
    r = Regs{};
    r.ah = 0x35;
    r.al = 0x67;
    int86(0x21, &r);
    ASSERT_NE(r.ptr_out, nullptr);
    EXPECT_NE(std::memcmp(static_cast<char*>(r.ptr_out) + 0x0A, "EMMXXXX0", 8), 0);
    // The vector then leads to an IRET: nothing answers, nothing changes.
    r = ems(0x4300, 1);
    EXPECT_EQ(r.ax, 0x4300);
    EXPECT_EQ(ems_driver.calls, 0u);
}

}  // namespace
