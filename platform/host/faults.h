// The test layers of the host stack and their place in the platform. The
// release program has none: its host calls go straight to the host's own
// table and it reads no QUILVEX_TEST_* variable. A test build links the
// layer library (platform/host/layers/), which stacks three layers on the host's
// table at static initialisation and reads its variables at start:
//
// The fault layer (top) counts every host file call by kind (from 1, across
// threads, since the last plat_fault_clear), and by kind for each file; a
// call chosen by its number fails as a real failure would, with a chosen DOS
// error code, before anything reaches the file: -1 or a short count, the
// error state set (a failed close still releases the handle, as a real one
// does). The starts of worker threads are counted and failed the same way
// (kind "thread": the host has no thread to give).
//   QUILVEX_TEST_FAIL=entry[,entry...], each entry [FILE@]kind:N[+][:code]
//     the Nth call of kind fails (with N+ the Nth and every later one) with
//     DOS error code (1 to 255; the kind's default when left out). With
//     FILE@ only calls on that file count: FILE is the last component of a
//     name (LOG.TXT, ~QUILVEX.$$$; letters compare without case), or <temp>
//     for the files made to vanish with their handle (the swap files). A
//     handle's calls are its name's as it was opened or created; a rename
//     is its source's, a delete or a dropped cache the name's own.
//   QUILVEX_TEST_CALLS=<host path>
//     at every way out of the program the file gets one line "kind count"
//     per kind, in the order of FaultKind, then "calls count" (every host
//     call: the kinds', the facts, stamps and free space), "failed N" when
//     a fault came (N: the first failed call's number among all calls),
//     then a line "FILE:kind count" for each file and kind that had calls,
//     sorted.
// The interruption layer delivers an interruption as the user would make it
// (SIGINT on Linux, Ctrl-C on Windows) at host call N (every call counts,
// from 1, as "calls" counts them); a blocking call there (a read or write)
// ends as the interrupted call would, with nothing done:
//   QUILVEX_TEST_BREAK=N
// The crash layer (bottom) ends the process at host call N as a power loss
// would, after putting the files the run touched in a state the host's
// guarantees allow (see platform/host/layers/layers.h):
//   QUILVEX_TEST_CRASH=N:how, how one of dropped, kept, names
#pragma once
#include <cstdint>

enum FaultKind : int {
    FAULT_OPEN,      // opening a file by name (and letting its cache go)
    FAULT_CREATE,    // creating one: truncating, exclusive, the swap file's
    FAULT_READ,      // every read, at an offset or in order (streams included)
    FAULT_WRITE,     // every write
    FAULT_SEEK,
    FAULT_CLOSE,
    FAULT_DELETE,
    FAULT_RENAME,
    FAULT_COMMIT,    // a commit, and the start of one
    FAULT_LOCK,
    FAULT_TRUNCATE,  // setting a file's length
    FAULT_THREAD,    // starting a worker thread (the host has none to give)
    FAULT_KINDS
};

constexpr int FAULT_MAX_PER_KIND = 8;  // faults set at a time for one kind

// The fault layer (test builds). Set faults while no other thread makes
// host calls.
const char* plat_fault_name(FaultKind kind);  // "open", "create", ... as QUILVEX_TEST_FAIL spells them
int plat_fault_default_error(FaultKind kind);  // e.g. DOSERR_DISK_FULL for a write
// The nth call of the kind fails with dos_error (0: the kind's default); with
// onward, that call and every later one. With file (a last name component,
// or "<temp>") only that file's calls of the kind count. False (nothing set)
// when nth is 0, the code is out of range or the kind has
// FAULT_MAX_PER_KIND faults already.
bool plat_fault_set(FaultKind kind, uint64_t nth, int dos_error = 0, bool onward = false,
                    const char* file = nullptr);
void plat_fault_clear();                      // no fault left, every count back to 0
uint64_t plat_fault_count(FaultKind kind);    // calls made since the last clear, failed ones included
uint64_t plat_fault_file_count(const char* file, FaultKind kind);  // of one file's
uint64_t plat_fault_calls();                  // every host call since the last clear
// Clears, then sets the faults a QUILVEX_TEST_FAIL value names. Null, or the
// one-line message naming the variable (nothing is set then).
const char* plat_fault_configure(const char* value);
// The counts file to the host path. 0, or -1 when it cannot be written.
int plat_fault_write_counts(const char* host_path);

// Where the test layers meet the platform: a layer library gives its start
// (reading its variables: null, or the message of a bad value) and its part
// of every way out of the program (writing the counts file).
struct TestLayers {
    const char* (*startup)();
    void (*at_exit)();
};
void plat_test_layers(const TestLayers* layers);

// Platform side: the layers' start and way out, nothing in a release build.
const char* faults_startup();
void faults_at_exit();  // dos_break_exit's way out
