// Long random runs of every entry against a reference map handle -> bytes,
// under a small ceiling so that pages go out and come back all the time,
// once for each combination of swap stores.
#include <cstring>
#include <map>
#include <random>
#include "platform/drivers/ems_driver.h"
#include "platform/drivers/xms_driver.h"
#include "vm_test_support.h"

namespace {

// One entry per lock taken, not per block: Step may lock a block that is already held, and it then
// stands here twice until both locks are released.
struct Held {
    VmHandle h;
    uint8_t* p;
    bool wrote;
};

struct Combo {
    const char* name;
    uint16_t flags;
    uint16_t maxPara;  // 0: no ceiling (no store: nothing may ever go out)
    uint8_t pageK;
};

class RandomRun : public VmTest, public ::testing::WithParamInterface<Combo> {
protected:
    // The fixed seed starts each combination from the same random numbers, so a failing run can be
    // repeated.
    std::mt19937 rng{12345};
    std::map<VmHandle, std::vector<uint8_t>> ref;
    std::vector<Held> held;
    uint32_t pageIns = 0;

    // n must be at least 1: with 0, n - 1 wraps round to the largest uint32_t. Callers check for
    // an empty container first.
    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
    bool IsHeld(VmHandle h) const {
        for (const Held& x : held)
            if (x.h == h) return true;
        return false;
    }
    // A block nobody holds locked, or 0.
    VmHandle PickFree() {
        if (ref.empty()) return 0;
        // Gives up after eight draws, so 0 may come back although a free block exists; callers
        // just skip the step.
        for (int tries = 0; tries < 8; ++tries) {
            auto it = std::next(ref.begin(), Pick(uint32_t(ref.size())));
            if (!IsHeld(it->first)) return it->first;
        }
        return 0;
    }
    // Writes the same random bytes to the block and to its reference from offset from on. Earlier
    // bytes stay as they were, so the next comparison still tests them.
    void Scribble(VmHandle h, uint8_t* p, uint16_t from) {
        std::vector<uint8_t>& bytes = ref[h];
        for (size_t i = from; i < bytes.size(); ++i) p[i] = bytes[i] = uint8_t(rng());
    }
    void Created(VmHandle h, uint16_t size) {
        ASSERT_NE(h, 0u);
        ASSERT_EQ(ref.count(h), 0u) << "handle handed out twice";
        ref[h].resize(size);
        uint8_t* p = static_cast<uint8_t*>(vm_lock(h));
        ASSERT_NE(p, nullptr);
        Scribble(h, p, 0);
        vm_unlock(h, 1);
    }
    // After a free or a vm_realloc the old handle must be dead: locking it has to give null.
    void Forget(VmHandle h) {
        ref.erase(h);
        EXPECT_EQ(vm_lock(h), nullptr);
    }

    void Step() {
        uint16_t maxFix = uint16_t(wPageSize - 13), maxMov = uint16_t(wPageSize - 17);
        // With 250 blocks in ref both allocation branches are closed and their numbers fall
        // through to vm_realloc, which then gets 0 to 39 instead of 34 to 39. The number of blocks
        // thus stays bounded.
        uint32_t op = Pick(100);
        bool room = ref.size() < 250;
        if (op < 18 && room) {
            static const uint16_t sizes[] = {1, 2, 7, 20, 20, 20, 64, 333};
            uint16_t s = Pick(6) ? sizes[Pick(8)] : maxFix;
            // A request for 1 byte is expected to give a block of 2.
            Created(vm_allocFix(s), s == 1 ? 2 : s);
        } else if (op < 34 && room) {
            uint16_t s = Pick(8) ? uint16_t(1 + Pick(200)) : uint16_t(1 + Pick(maxMov));
            Created(vm_alloc(s), s);
        } else if (op < 40) {
            VmHandle h = PickFree();
            if (!h) return;
            uint16_t s = uint16_t(1 + Pick(Pick(4) ? 150 : maxMov));
            VmHandle g = vm_realloc(h, s);
            ASSERT_NE(g, 0u);
            std::vector<uint8_t> old = ref[h];
            Forget(h);
            ref[g] = old;
            ref[g].resize(s);
            uint8_t* p = static_cast<uint8_t*>(vm_lock(g));
            // Only the grown part gets new bytes. From 20 to 50 bytes, 0 to 19 must have been
            // carried over by vm_realloc and 20 to 49 are filled here; from 50 to 20 nothing is
            // written.
            Scribble(g, p, uint16_t(std::min<size_t>(old.size(), s)));
            vm_unlock(g, 1);
        } else if (op < 50) {
            VmHandle h = PickFree();
            if (!h) return;
            if (Pick(2)) vm_free(h);
            else vm_freeQuick(h);
            Forget(h);
        } else if (op < 52) {
            vm_compact();
        } else if (op < 70) {
            // At most three locks are held at once, so pages remain that can go out.
            if (held.size() >= 3 || ref.empty()) {
                Release();
                return;
            }
            VmHandle h = std::next(ref.begin(), Pick(uint32_t(ref.size())))->first;
            uint8_t* p = static_cast<uint8_t*>(vm_lock(h));
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(std::memcmp(p, ref[h].data(), ref[h].size()), 0);
            bool write = Pick(2);
            if (write) Scribble(h, p, uint16_t(Pick(uint32_t(ref[h].size()))));
            held.push_back({h, p, write});
        } else if (op < 82) {
            Release();
        } else if (op < 88) {
            VmHandle h = PickFree();
            if (!h) return;
            // No lock is taken, so the pointer is used up before the next vm call, which might
            // move the page out.
            uint8_t* p = static_cast<uint8_t*>(vm_load(h, 1));
            ASSERT_NE(p, nullptr);
            Scribble(h, p, 0);
        } else if (op < 90 && held.empty() == false && Pick(4) == 0) {
            // Passes 1 because some of the held blocks may have been written.
            vm_unlockAll(1);
            held.clear();
        } else {
            // Touch a random block through vm_size.
            if (ref.empty()) return;
            auto it = std::next(ref.begin(), Pick(uint32_t(ref.size())));
            ASSERT_EQ(vm_size(it->first), it->second.size());
        }
    }
    void Release() {
        if (held.empty()) return;
        size_t i = Pick(uint32_t(held.size()));
        Held x = held[i];
        held.erase(held.begin() + long(i));
        static const int16_t cleanDirty[] = {0, 2, 1};
        // A written block must be unlocked with 1 or its change could be lost; an unwritten one
        // may get any of the three values.
        vm_unlock(x.h, x.wrote ? 1 : cleanDirty[Pick(3)]);
    }
    void CheckAll() {
        CheckInvariants();
        for (const Held& x : held) {
            VmIndex* p = FindIndex(x.h);
            ASSERT_TRUE(p && (p->wFlag & IX_RESIDENT)) << "a locked page went out";
            ASSERT_GT(Head(p)->dwLock, 0u);
        }
        for (uint16_t s : {2, 20, 64, 333}) ASSERT_EQ(FixPageChoice(s), FixPageChoiceByWalk(s));
        for (auto& [h, bytes] : ref) {
            if (!IsFixHandle(h)) {
                ASSERT_EQ(vm_size(h), bytes.size());
            }
            VmIndex* p = FindIndex(h);
            ASSERT_NE(p, nullptr);
            // Must be looked at before vm_load, which brings the page in. Loading every block
            // after every step also pushes other pages out under a ceiling.
            if (!(p->wFlag & IX_RESIDENT)) ++pageIns;
            const uint8_t* q = static_cast<uint8_t*>(vm_load(h, 0));
            ASSERT_NE(q, nullptr);
            ASSERT_EQ(std::memcmp(q, bytes.data(), bytes.size()), 0) << std::hex << h;
        }
    }
};

TEST_P(RandomRun, MatchesTheReference) {
    const Combo& c = GetParam();
    xmsdrv_setup(16384);
    emsdrv_setup(8192);
    test_host::set_env("VMTMP", DosDir(dir).c_str());
    far_set_capacity(4u << 20);
    ASSERT_EQ(vm_init(0, c.maxPara, c.flags, c.pageK, nullptr), 0);
    for (int step = 0; step < 1500; ++step) {
        Step();
        // A failed ASSERT in a helper leaves only that helper, so the loop has to stop the run
        // itself.
        if (HasFatalFailure()) return;
        CheckAll();
        if (HasFatalFailure()) return;
    }
    if (c.flags == 0) {
        EXPECT_EQ(pageIns, 0u);
    } else {
        // Shows that the ceiling really forced paging; without it the run could pass with
        // everything in memory.
        EXPECT_GT(pageIns, 1000u);
    }
    // Called with blocks, and perhaps locks, still outstanding: vm_term has to give back all the
    // memory by itself.
    vm_term();
    EXPECT_EQ(far_used(), 0u);
    EXPECT_EQ(DirFiles(), std::vector<std::string>{});  // the swap file is gone
}

// Ceilings: a dozen or so pages in memory besides the records.
INSTANTIATE_TEST_SUITE_P(
    Stores, RandomRun,
    ::testing::Values(Combo{"none", 0, 0, 1}, Combo{"xms", VMF_XMS, 1200, 1},
                      Combo{"ems", VMF_EMS, 1200, 1}, Combo{"disk", VMF_DISK, 1200, 1},
                      Combo{"all", VMF_XMS | VMF_EMS | VMF_DISK, 2400, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
