// Injected failures of the platform's host file calls, as a test file system
// would make them. Every host file call the platform makes is counted by
// kind (from 1, across threads, since the last plat_fault_clear); a call
// chosen by its number fails as a real failure would, with a chosen DOS
// error code, before anything reaches the file: -1 or a short count, the
// error state set (a failed close still releases the handle, as a real one
// does). The starts of worker threads are counted and failed the same way
// (kind "thread": the host has no thread to give).
//
// The real binary takes its faults from the environment, read once at start:
//   QUILVEX_TEST_FAIL=kind:N[+][:code][,kind:N[+][:code]...]
//     the Nth call of kind fails (with N+ the Nth and every later one) with
//     DOS error code (1 to 255; the kind's default when left out);
//   QUILVEX_TEST_CALLS=<host path>
//     at every way out of the program the file gets one line "kind count"
//     per kind, in the order of FaultKind, of the calls made.
#pragma once
#include <cstdint>

enum FaultKind : int {
    FAULT_OPEN,      // opening a file by name
    FAULT_CREATE,    // creating one: truncating, exclusive, the swap file's
    FAULT_READ,      // every read, at an offset or in order (streams included)
    FAULT_WRITE,     // every write
    FAULT_SEEK,
    FAULT_CLOSE,
    FAULT_DELETE,
    FAULT_RENAME,
    FAULT_COMMIT,
    FAULT_LOCK,
    FAULT_TRUNCATE,  // setting a file's length
    FAULT_THREAD,    // starting a worker thread (the host has none to give)
    FAULT_KINDS
};

constexpr int FAULT_MAX_PER_KIND = 8;  // faults set at a time for one kind

const char* plat_fault_name(FaultKind kind);  // "open", "create", ... as QUILVEX_TEST_FAIL spells them
int plat_fault_default_error(FaultKind kind);  // e.g. DOSERR_DISK_FULL for a write
// The nth call of the kind fails with dos_error (0: the kind's default); with
// onward, that call and every later one. False (nothing set) when nth is 0,
// the code is out of range or the kind has FAULT_MAX_PER_KIND faults already.
// Set faults while no other thread makes host calls.
bool plat_fault_set(FaultKind kind, uint64_t nth, int dos_error = 0, bool onward = false);
void plat_fault_clear();                      // no fault left, every count back to 0
uint64_t plat_fault_count(FaultKind kind);    // calls made since the last clear, failed ones included
// Clears, then sets the faults a QUILVEX_TEST_FAIL value names. Null, or the
// one-line message naming the variable (nothing is set then).
const char* plat_fault_configure(const char* value);
// The counts file: "kind count" lines to the host path. 0, or -1 when it
// cannot be written.
int plat_fault_write_counts(const char* host_path);

// Platform side. At start: reads QUILVEX_TEST_CALLS (the counts file is then
// written at exit) and QUILVEX_TEST_FAIL; null, or the message of a bad value.
const char* faults_startup();
// Writes the counts file, when one was asked for (dos_break_exit's way out).
void faults_at_exit();
// Counts one call of the kind; true when it must fail, the error state then set.
bool fault_hits(FaultKind kind);
