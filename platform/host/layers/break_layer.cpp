// The interruption layer: at the chosen host call the interruption comes as
// the user would make it, so that a test meets every moment of a run
// deterministically instead of sleeping to one.
#include <atomic>

#include "platform/host/layers/layers.h"

namespace {

std::atomic<uint64_t> calls{0};  // host calls made through the layer
std::atomic<uint64_t> at{0};     // the call the interruption comes at, 0: none

struct Layer {
    static inline const HostOps* below = nullptr;
    // The interruption comes first; a read or write it meets ends as one
    // the interruption ended before it started (the platform makes it again
    // once its handler has run).
    static bool before(bool moves_data, HostStatus* st) {
        uint64_t n = calls.fetch_add(1) + 1;
        if (n != at.load(std::memory_order_relaxed)) return false;
        host_layer_interrupt();
        if (!moves_data) return false;
        *st = HOST_INTERRUPTED;
        return true;
    }
};

template <auto Op>
constexpr auto via = &Through<Layer, Op>::call;

const HostOps table = {
    via<&HostOps::open>,      via<&HostOps::create>,          via<&HostOps::create_new>,
    via<&HostOps::create_temp>, via<&HostOps::remove>,        via<&HostOps::rename>,
    via<&HostOps::path_info>, via<&HostOps::pread>,           via<&HostOps::read>,
    via<&HostOps::write>,     via<&HostOps::seek>,            via<&HostOps::pwrite>,
    via<&HostOps::start_writeback>, via<&HostOps::close>,     via<&HostOps::drop_cache>,
    via<&HostOps::commit>,    via<&HostOps::lock>,            via<&HostOps::truncate>,
    via<&HostOps::info>,      via<&HostOps::set_mtime>,       via<&HostOps::free_space>,
    via<&HostOps::create_unnamed>, via<&HostOps::link_new>,   via<&HostOps::rename_new>,
    via<&HostOps::thread>,
};

}  // namespace

const HostOps* break_layer(const HostOps* below) {
    Layer::below = below;
    return &table;
}

void break_arm(uint64_t call) { at.store(call); }
