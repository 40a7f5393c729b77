// The test layers' place in the platform: their start and their part of the
// way out, when a test build's layer library has registered them; nothing
// in the release program, which has none.
#include "platform/host/faults.h"

namespace {
const TestLayers* registered = nullptr;  // the layer library's, null in a release build
}  // namespace

void plat_test_layers(const TestLayers* layers) { registered = layers; }

const char* faults_startup() { return registered ? registered->startup() : nullptr; }

void faults_at_exit() {
    if (registered) registered->at_exit();
}
