// The fault layer's counts and chosen failures, and its configuration for the
// real binary through QUILVEX_TEST_FAIL and QUILVEX_TEST_CALLS.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/faults.h"
#include "platform/host.h"
#include "platform/plat_internal.h"

namespace {

constexpr int FAULT_CODE_MAX = 255;  // DOS extended error codes are byte values

// The members stand in the order in which plat_fault_set fills them by position in Fault{nth,
// onward, error}. The error held here is already final: a request for the default is resolved when
// the fault is set, not when it fires.
struct Fault {
    uint64_t nth;  // the call that fails, from 1
    bool onward;   // and every later one
    int error;     // DOS error code
};

struct KindFaults {
    int count = 0;  // faults set
    Fault at[FAULT_MAX_PER_KIND];
};

// Indexed by FaultKind, as are DEFAULT_ERRORS, faults and counts, so a new kind needs its entry at
// the same place in both tables. The counts file and the parser take their spelling from here.
const char* const KIND_NAMES[FAULT_KINDS] = {"open",  "create", "read",   "write",  "seek",    "close",
                                             "delete", "rename", "commit", "lock", "truncate", "thread"};
const int DEFAULT_ERRORS[FAULT_KINDS] = {
    DOSERR_ACCESS_DENIED,  // open
    DOSERR_ACCESS_DENIED,  // create
    DOSERR_READ_FAULT,     // read
    DOSERR_DISK_FULL,      // write
    DOSERR_SEEK,           // seek
    DOSERR_OTHER,          // close
    DOSERR_ACCESS_DENIED,  // delete
    DOSERR_ACCESS_DENIED,  // rename
    DOSERR_WRITE_FAULT,    // commit
    DOSERR_LOCK_VIOLATION, // lock
    DOSERR_WRITE_FAULT,    // truncate
    DOSERR_OTHER,          // thread
};

KindFaults faults[FAULT_KINDS];
std::atomic<bool> armed{false};  // some fault is set: calls look at the table
std::atomic<uint64_t> counts[FAULT_KINDS];
std::string counts_path;         // QUILVEX_TEST_CALLS, empty when not asked for

const char TEST_FAIL[] = "QUILVEX_TEST_FAIL";
const char TEST_CALLS[] = "QUILVEX_TEST_CALLS";

// A decimal number from *p up to a byte of stops or the end, 1 to max.
bool take_number(const char** p, uint64_t max, uint64_t* value) {
    const char* q = *p;
    uint64_t v = 0;
    if (*q < '0' || *q > '9') return false;
    // The limit is tested before multiplying, so v never wraps. With max 255, "255" reaches v =
    // 25, d = 5 and passes as 25 > 25 is false; "256" is refused as 25 > (255 - 6) / 10 = 24.
    for (; *q >= '0' && *q <= '9'; ++q) {
        unsigned d = unsigned(*q - '0');
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    if (v == 0) return false;
    *p = q;
    *value = v;
    return true;
}

// One entry "kind:N[+][:code]" from *p; *p then stands after it.
bool take_entry(const char** p) {
    // For "read:3+:30,open:1" the name is "read", nth 3, onward true and code 30, and *p is left
    // on the comma, which plat_fault_configure steps over.
    const char* colon = std::strchr(*p, ':');
    if (!colon) return false;
    std::string name(*p, size_t(colon - *p));
    int kind = 0;
    while (kind < FAULT_KINDS && name != KIND_NAMES[kind]) ++kind;
    if (kind == FAULT_KINDS) return false;
    const char* q = colon + 1;
    uint64_t nth, code = 0;
    if (!take_number(&q, UINT64_MAX, &nth)) return false;
    bool onward = *q == '+';
    if (onward) ++q;
    // Without a second colon code stays 0, which plat_fault_set takes as the kind's default. A
    // written 0 cannot be mistaken for it, since take_number refuses zero.
    if (*q == ':') {
        ++q;
        if (!take_number(&q, FAULT_CODE_MAX, &code)) return false;
    }
    if (*q != ',' && *q != '\0') return false;
    *p = q;
    return plat_fault_set(FaultKind(kind), nth, int(code), onward);
}

void write_counts_at_exit() { faults_at_exit(); }

}  // namespace

const char* plat_fault_name(FaultKind kind) { return KIND_NAMES[kind]; }
int plat_fault_default_error(FaultKind kind) { return DEFAULT_ERRORS[kind]; }

bool plat_fault_set(FaultKind kind, uint64_t nth, int dos_error, bool onward) {
    KindFaults& k = faults[kind];
    if (nth == 0 || dos_error < 0 || dos_error > FAULT_CODE_MAX || k.count == FAULT_MAX_PER_KIND)
        return false;
    // Faults are kept in the order set, and fault_hits takes the first that matches. After
    // "write:2+:5,write:3:29" the third write therefore fails with 5, not 29.
    k.at[k.count++] = Fault{nth, onward, dos_error ? dos_error : DEFAULT_ERRORS[kind]};
    armed.store(true);
    return true;
}

void plat_fault_clear() {
    // Only the counts of faults are reset; old entries in at stay behind but lie beyond count,
    // where fault_hits does not look.
    armed.store(false);
    for (int k = 0; k < FAULT_KINDS; ++k) {
        faults[k].count = 0;
        counts[k].store(0);
    }
}

uint64_t plat_fault_count(FaultKind kind) { return counts[kind].load(); }

bool fault_hits(FaultKind kind) {
    // Counting comes before the armed test, so calls are numbered even with no fault set. The
    // atomic increment gives each caller its own n, so a fault without onward hits a single call
    // whichever thread makes it.
    uint64_t n = counts[kind].fetch_add(1) + 1;
    if (!armed.load(std::memory_order_relaxed)) return false;
    const KindFaults& k = faults[kind];
    for (int i = 0; i < k.count; ++i) {
        const Fault& f = k.at[i];
        if (n == f.nth || (f.onward && n > f.nth)) {
            plat_fail(f.error, host_error_for(f.error));
            return true;
        }
    }
    return false;
}

const char* plat_fault_configure(const char* value) {
    // The returned message points into this string and holds only until the next bad value
    // replaces it.
    static std::string error;
    plat_fault_clear();
    const char* p = value;
    bool ok = *p != '\0';
    while (ok && *p) {
        ok = take_entry(&p);
        // A comma must be followed by another entry, so "open:1," is refused, as is an empty value
        // by the test above.
        if (ok && *p == ',') ok = *++p != '\0';
    }
    if (ok) return nullptr;
    // Entries ahead of the bad one have already been set; this drops them, so a bad value leaves
    // no fault behind.
    plat_fault_clear();
    error = std::string(TEST_FAIL) + ": bad value";
    // The value is quoted only if all its bytes are printable ASCII; a line break or control byte
    // in it would otherwise spoil the one-line message.
    bool printable = true;
    for (const char* c = value; *c; ++c)
        if ((unsigned char)*c < 0x20 || (unsigned char)*c >= 0x7F) printable = false;
    if (printable) error += std::string(" \"") + value + "\"";
    error += " (kind:N[+][:code] entries separated by commas expected; kinds open, create, read, write, "
             "seek, close, delete, rename, commit, lock, truncate, thread; N from 1, code 1 to 255)";
    return error.c_str();
}

int plat_fault_write_counts(const char* host_path) {
    std::string text;
    char line[64];
    for (int k = 0; k < FAULT_KINDS; ++k) {
        std::snprintf(line, sizeof line, "%s %llu\n", KIND_NAMES[k],
                      static_cast<unsigned long long>(counts[k].load()));
        text += line;
    }
    // Straight to the host: these calls are neither counted nor failed.
    int handle;
    if (host_create(host_path, &handle) != HOST_OK) return -1;
    size_t done = 0;
    HostStatus written;
    // An interrupted write may have put out part of the text, so the next try starts after the
    // bytes already gone.
    do {
        size_t put = 0;
        written = host_write(handle, text.data() + done, text.size() - done, &put);
        done += put;
    } while (written == HOST_INTERRUPTED);
    // Closed before the result is judged, so the handle is released after a failed write too.
    bool closed = host_close(handle) == HOST_OK;
    return written == HOST_OK && closed ? 0 : -1;
}

const char* faults_startup() {
    std::string calls, fail;
    // The test for an empty counts_path keeps a second call from registering the exit handler
    // twice. This comes before the fault value is parsed, so the counts file is arranged even when
    // that value is bad.
    if (host_getenv(TEST_CALLS, &calls) && !calls.empty() && counts_path.empty()) {
        counts_path = calls;
        std::atexit(write_counts_at_exit);
    }
    return host_getenv(TEST_FAIL, &fail) ? plat_fault_configure(fail.c_str()) : nullptr;
}

void faults_at_exit() {
    if (counts_path.empty()) return;
    if (plat_fault_write_counts(counts_path.c_str()) != 0)
        con_err((std::string(TEST_CALLS) + ": cannot write " + counts_path + "\n").c_str());
}
