// The test build's stack of host layers: crash, interruption and fault
// layers put on the host's table before the program starts, and their
// variables read at its start.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/console.h"
#include "platform/host/faults.h"
#include "platform/host/host.h"
#include "platform/host/layers/layers.h"

namespace {

const char TEST_FAIL[] = "QUILVEX_TEST_FAIL";
const char TEST_CALLS[] = "QUILVEX_TEST_CALLS";
const char TEST_BREAK[] = "QUILVEX_TEST_BREAK";
const char TEST_CRASH[] = "QUILVEX_TEST_CRASH";

std::string counts_path;  // QUILVEX_TEST_CALLS, empty when not asked for

void at_exit() {
    if (counts_path.empty()) return;
    if (plat_fault_write_counts(counts_path.c_str()) != 0)
        con_err((std::string(TEST_CALLS) + ": cannot write " + counts_path + "\n").c_str());
}

void write_counts_at_exit() { at_exit(); }

// A call number: decimal, from 1; *end stands after it.
bool call_number(const char* p, uint64_t* n, const char** end) {
    uint64_t v = 0;
    const char* q = p;
    for (; *q >= '0' && *q <= '9'; ++q) {
        if (v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + uint64_t(*q - '0');
    }
    if (q == p || v == 0) return false;
    *n = v;
    *end = q;
    return true;
}

const char* startup() {
    static std::string error;
    std::string calls, fail, brk, crash;
    if (host_getenv(TEST_CALLS, &calls) && !calls.empty() && counts_path.empty()) {
        counts_path = calls;
        std::atexit(write_counts_at_exit);
    }
    if (host_getenv(TEST_FAIL, &fail)) {
        if (const char* bad = plat_fault_configure(fail.c_str())) return bad;
    }
    if (host_getenv(TEST_BREAK, &brk)) {
        uint64_t n;
        const char* end;
        if (!call_number(brk.c_str(), &n, &end) || *end) {
            error = std::string(TEST_BREAK) + ": bad value (a host call's number, from 1, expected)";
            return error.c_str();
        }
        break_arm(n);
    }
    if (host_getenv(TEST_CRASH, &crash)) {
        if (const char* refused = host_layer_crash_refused()) return refused;
        static const char* const HOWS[] = {"dropped", "kept", "names"};
        uint64_t n;
        const char* end;
        int how = 0;
        bool ok = call_number(crash.c_str(), &n, &end) && *end == ':';
        if (ok) {
            while (how < 3 && std::strcmp(end + 1, HOWS[how]) != 0) ++how;
            ok = how < 3;
        }
        if (!ok) {
            error = std::string(TEST_CRASH) + ": bad value (N:how expected; N a host call's number, from 1; "
                                              "how dropped, kept or names)";
            return error.c_str();
        }
        crash_arm(n, CrashHow(how));
    }
    return nullptr;
}

const TestLayers layers = {startup, at_exit};

// Bottom first: the crash layer sees the calls that reach the host.
const bool stacked = [] {
    host_stack_push(crash_layer(plat_host));
    host_stack_push(break_layer(plat_host));
    host_stack_push(fault_layer(plat_host));
    plat_test_layers(&layers);
    return true;
}();

}  // namespace
