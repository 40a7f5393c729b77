// The fault layer: every host file call counted by kind and by file, and
// the chosen ones failed as a real failure would, before they reach the
// file; its configuration through QUILVEX_TEST_FAIL and its counts file.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/dos/dos.h"
#include "platform/host/faults.h"
#include "platform/host/host.h"
#include "platform/host/layers/layers.h"
#include "platform/dos/plat_internal.h"

namespace {

// Stands in the stack of host layers as a table of operations: the calls that can be failed go
// through hits(), which counts them and decides, and then fail on the spot or go on to the table
// below. Which file a handle belongs to is remembered when it is opened or created, so later calls
// by handle alone can be matched to faults set for one name. Faults come from plat_fault_set,
// directly or through the parser of the configuration string, and hits() reads them without a
// lock, so set or clear them while no other thread makes host calls. The counts are atomics, while
// the per-file maps share files_lock.
constexpr int FAULT_CODE_MAX = 255;  // DOS extended error codes are byte values
const char TEMP_FILE[] = "<temp>";   // the files made to vanish with their handle

struct Fault {
    uint64_t nth;      // the call that fails, from 1
    bool onward;       // and every later one
    int error;         // DOS error code
    std::string file;  // only this file's calls count (its key); empty: every call
};

// Slots 0 to count - 1 are in use. Clearing only resets count, so what stands in later slots is
// stale and must not be read.
struct KindFaults {
    int count = 0;  // faults set
    Fault at[FAULT_MAX_PER_KIND];
};

// Indexed by FaultKind, so the order must follow that enum. The same words are matched by the
// parser and written to the counts file.
const char* const KIND_NAMES[FAULT_KINDS] = {"open",  "create", "read",   "write",  "seek",    "close",
                                             "delete", "rename", "commit", "lock", "truncate", "thread"};
// Also indexed by FaultKind; used when a fault is set with error code 0.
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

const HostOps* below = nullptr;
KindFaults faults[FAULT_KINDS];
std::atomic<bool> armed{false};  // some fault is set: calls look at the table
std::atomic<uint64_t> counts[FAULT_KINDS];
std::atomic<uint64_t> all_calls{0};
std::atomic<uint64_t> first_failed{0};  // the number among all calls of the first that failed, 0: none

// Each file's counts by kind, and the file of each handle the layer saw
// opened or created (by its key: the upper-cased last name, or TEMP_FILE).
std::mutex files_lock;
std::map<std::string, std::array<uint64_t, FAULT_KINDS>> file_counts;
std::unordered_map<int, std::string> handle_files;

// Folds only ASCII a to z, whatever the locale; other bytes stay as they are. As a real name is
// upper-cased here, a file really called "<temp>" becomes "<TEMP>" and can't be mixed up with
// TEMP_FILE.
std::string key_of_name(const std::string& name) {
    std::string key = name;
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return key;
}
std::string key_of_path(const char* path) { return key_of_name(layer_last_name(path)); }

// Gives an empty key for a handle the layer did not see opened; its calls then count by kind only,
// and faults set for a file pass them by. Returns a copy, since the entry may go once the lock is
// released.
std::string key_of_handle(int handle) {
    std::lock_guard<std::mutex> hold(files_lock);
    auto it = handle_files.find(handle);
    return it == handle_files.end() ? std::string() : it->second;
}

// Overwrites an older entry, because the host gives out handle numbers again and link_new moves a
// handle to a new name.
void record(int handle, const std::string& key) {
    std::lock_guard<std::mutex> hold(files_lock);
    handle_files[handle] = key;
}

// Counts one call of the kind on the file (key, empty when unknown); true
// when it must fail, the error state then set.
bool hits(FaultKind kind, const std::string& key) {
    // fetch_add returns the value before the addition, so + 1 makes this call's own number, from
    // 1, distinct even when threads call at once.
    uint64_t call = all_calls.fetch_add(1) + 1;
    uint64_t n = counts[kind].fetch_add(1) + 1;
    uint64_t nf = 0;
    if (!key.empty()) {
        std::lock_guard<std::mutex> hold(files_lock);
        // A key seen for the first time gets a row of zeros from the map, so its first call of the
        // kind is number 1.
        nf = ++file_counts[key][size_t(kind)];
    }
    // Checked after the counting, so the counts are complete even when no fault is set.
    if (!armed.load(std::memory_order_relaxed)) return false;
    const KindFaults& k = faults[kind];
    for (int i = 0; i < k.count; ++i) {
        const Fault& f = k.at[i];
        if (!f.file.empty() && f.file != key) continue;
        // A fault without a file compares the number among all calls of the kind, one with a file
        // the number on that file. With a fault on DATA's second write and writes going to OTHER,
        // DATA, DATA, the third write fails: n is 3 but nf is 2.
        uint64_t c = f.file.empty() ? n : nf;
        if (c == f.nth || (f.onward && c > f.nth)) {
            uint64_t none = 0;
            // The exchange succeeds only while the value is still 0, so later failures leave the
            // first number in place.
            first_failed.compare_exchange_strong(none, call);
            plat_fail(f.error, host_error_for(f.error));
            return true;
        }
    }
    return false;
}

// A call opening or creating by name: counted on its file, which then
// names the handle's calls.
template <typename Open>
HostStatus opening(FaultKind kind, const std::string& key, int* handle, Open open) {
    // Counted before the host is asked, so an open the host itself refuses counts too; the handle
    // is recorded only on success, as otherwise *handle names no open file.
    if (hits(kind, key)) return HOST_FAILED;
    HostStatus st = open();
    if (st == HOST_OK) record(*handle, key);
    return st;
}

HostStatus open(const char* path, int mode, int* handle) {
    return opening(FAULT_OPEN, key_of_path(path), handle, [&] { return below->open(path, mode, handle); });
}
HostStatus create(const char* path, int* handle) {
    return opening(FAULT_CREATE, key_of_path(path), handle, [&] { return below->create(path, handle); });
}
HostStatus create_new(const char* path, int* handle) {
    return opening(FAULT_CREATE, key_of_path(path), handle, [&] { return below->create_new(path, handle); });
}
HostStatus create_temp(const char* path, int* handle, int* name_kept) {
    return opening(FAULT_CREATE, TEMP_FILE, handle, [&] { return below->create_temp(path, handle, name_kept); });
}
HostStatus remove(const char* path) {
    return hits(FAULT_DELETE, key_of_path(path)) ? HOST_FAILED : below->remove(path);
}
HostStatus rename(const char* from, const char* to) {
    // Counted under the old name only. Handles already open on the file keep the key they were
    // recorded with.
    return hits(FAULT_RENAME, key_of_path(from)) ? HOST_FAILED : below->rename(from, to);
}
HostStatus path_info(const char* path, HostFileInfo* info) {
    // Part of the total but of no kind, so no fault can be set for it; the same holds for info,
    // set_mtime and free_space.
    all_calls.fetch_add(1);
    return below->path_info(path, info);
}
HostStatus pread(int handle, void* buf, size_t count, int64_t offset, size_t* got) {
    return hits(FAULT_READ, key_of_handle(handle)) ? HOST_FAILED : below->pread(handle, buf, count, offset, got);
}
HostStatus read(int handle, void* buf, size_t count, size_t* got) {
    return hits(FAULT_READ, key_of_handle(handle)) ? HOST_FAILED : below->read(handle, buf, count, got);
}
HostStatus write(int handle, const void* buf, size_t count, size_t* put) {
    return hits(FAULT_WRITE, key_of_handle(handle)) ? HOST_FAILED : below->write(handle, buf, count, put);
}
HostStatus seek(int handle, int64_t offset, int origin, int64_t* pos) {
    return hits(FAULT_SEEK, key_of_handle(handle)) ? HOST_FAILED : below->seek(handle, offset, origin, pos);
}
HostStatus pwrite(int handle, const void* buf, size_t count, int64_t offset, size_t* put) {
    return hits(FAULT_WRITE, key_of_handle(handle)) ? HOST_FAILED : below->pwrite(handle, buf, count, offset, put);
}
HostStatus start_writeback(int handle, int64_t offset, int64_t length) {
    // Shares the commit kind, so these calls move the numbers of the commits that follow.
    return hits(FAULT_COMMIT, key_of_handle(handle)) ? HOST_FAILED : below->start_writeback(handle, offset, length);
}
HostStatus close(int handle) {
    // Looked up first, because the entry is gone by the time the call is counted.
    std::string key = key_of_handle(handle);
    {
        // Erased before the host closes the handle: once closed, its number may be given to
        // another thread's open, whose new record a later erase would remove. The block ends
        // before hits(), which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> hold(files_lock);
        handle_files.erase(handle);
    }
    if (hits(FAULT_CLOSE, key)) {
        // A failed close releases the handle all the same.
        int dos_error = dos_last_error(), host_error = plat_host_errno();
        (void)below->close(handle);
        // The real close may have changed the error state, so the one set by hits() is put back
        // for the caller.
        plat_fail(dos_error, host_error);
        return HOST_FAILED;
    }
    return below->close(handle);
}
HostStatus drop_cache(const char* path) {
    // Counted as an open of the named file, as it takes a path and no handle.
    return hits(FAULT_OPEN, key_of_path(path)) ? HOST_FAILED : below->drop_cache(path);
}
HostStatus commit(int handle, const char* path) {
    return hits(FAULT_COMMIT, key_of_handle(handle)) ? HOST_FAILED : below->commit(handle, path);
}
HostStatus lock(int handle) {
    return hits(FAULT_LOCK, key_of_handle(handle)) ? HOST_FAILED : below->lock(handle);
}
HostStatus truncate(int handle, int64_t length) {
    return hits(FAULT_TRUNCATE, key_of_handle(handle)) ? HOST_FAILED : below->truncate(handle, length);
}
HostStatus info(int handle, HostFileInfo* info) {
    all_calls.fetch_add(1);
    return below->info(handle, info);
}
HostStatus set_mtime(int handle, int64_t seconds) {
    all_calls.fetch_add(1);
    return below->set_mtime(handle, seconds);
}
HostStatus free_space(const char* dir, uint64_t* bytes) {
    all_calls.fetch_add(1);
    return below->free_space(dir, bytes);
}

// A file with no name counts as the files made to vanish with their handle;
// giving it a name, as a rename to that name; a rename that never replaces,
// as a rename of its source.
HostStatus create_unnamed(const char* path, int* handle) {
    return opening(FAULT_CREATE, TEMP_FILE, handle, [&] { return below->create_unnamed(path, handle); });
}
HostStatus link_new(int handle, const char* path) {
    if (hits(FAULT_RENAME, key_of_path(path))) return HOST_FAILED;
    HostStatus st = below->link_new(handle, path);
    // From here on the handle's calls count under its new name and no longer under TEMP_FILE.
    if (st == HOST_OK) record(handle, key_of_path(path));
    return st;
}
HostStatus rename_new(const char* from, const char* to) {
    return hits(FAULT_RENAME, key_of_path(from)) ? HOST_FAILED : below->rename_new(from, to);
}
// Belongs to no file; the empty key keeps it out of the per-file counts.
HostStatus thread() { return hits(FAULT_THREAD, std::string()) ? HOST_FAILED : below->thread(); }

// Filled by position, so the order must be that of HostOps. Some operations have the same
// signature, such as create and create_new or rename and rename_new, and swapping those would
// still compile.
const HostOps table = {
    open, create, create_new, create_temp, remove, rename, path_info, pread, read, write, seek,
    pwrite, start_writeback, close, drop_cache, commit, lock, truncate, info, set_mtime, free_space,
    create_unnamed, link_new, rename_new, thread,
};

// A decimal number from *p, 1 to max.
bool take_number(const char** p, uint64_t max, uint64_t* value) {
    const char* q = *p;
    uint64_t v = 0;
    if (*q < '0' || *q > '9') return false;
    for (; *q >= '0' && *q <= '9'; ++q) {
        unsigned d = unsigned(*q - '0');
        // Tests before multiplying, so v can't overflow even with max at UINT64_MAX. With max 255,
        // "255" passes at its last digit as 25 > (255 - 5) / 10 = 25 is false, while "256" fails
        // as 25 > 249 / 10 = 24.
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    if (v == 0) return false;
    *p = q;
    *value = v;
    return true;
}

// One entry "[FILE@]kind:N[+][:code]" from *p; *p then stands after it.
bool take_entry(const char** p) {
    const char* colon = std::strchr(*p, ':');
    if (!colon) return false;
    std::string head(*p, size_t(colon - *p)), file;
    // The last "@" splits, so a file name may itself contain one: "A@B@read:1" means file A@B.
    size_t at = head.rfind('@');
    if (at != std::string::npos) {
        file = head.substr(0, at);
        head = head.substr(at + 1);
        // Keys are last names, so one with a slash could not match. A comma means that the colon
        // found belongs to a later entry.
        if (file.empty() || file.find_first_of("/,") != std::string::npos) return false;
    }
    int kind = 0;
    while (kind < FAULT_KINDS && head != KIND_NAMES[kind]) ++kind;
    if (kind == FAULT_KINDS) return false;
    const char* q = colon + 1;
    // Code 0 stands for none given and picks the kind's default; it can't be written out, as
    // take_number refuses zero.
    uint64_t nth, code = 0;
    if (!take_number(&q, UINT64_MAX, &nth)) return false;
    bool onward = *q == '+';
    if (onward) ++q;
    if (*q == ':') {
        ++q;
        if (!take_number(&q, FAULT_CODE_MAX, &code)) return false;
    }
    // An entry must end at a comma or the end of the string, so trailing characters make the value
    // bad.
    if (*q != ',' && *q != '\0') return false;
    *p = q;
    return plat_fault_set(FaultKind(kind), nth, int(code), onward, file.empty() ? nullptr : file.c_str());
}

}  // namespace

// Must run before any call goes through the table, since the operations use below unchecked. The
// layer keeps one such pointer, so it can stand in the stack once.
const HostOps* fault_layer(const HostOps* below_it) {
    below = below_it;
    return &table;
}

// "dir/data" gives "data", and a path without a slash is returned whole. A path ending in a slash
// gives an empty name, which counts as no file.
std::string layer_last_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

const char* plat_fault_name(FaultKind kind) { return KIND_NAMES[kind]; }
int plat_fault_default_error(FaultKind kind) { return DEFAULT_ERRORS[kind]; }

// Returns false and changes nothing when nth is 0, the code is out of range or the kind's slots
// are full. The file is a bare name in any case, as no directory is stripped here; null or empty
// means every call of the kind.
bool plat_fault_set(FaultKind kind, uint64_t nth, int dos_error, bool onward, const char* file) {
    KindFaults& k = faults[kind];
    if (nth == 0 || dos_error < 0 || dos_error > FAULT_CODE_MAX || k.count == FAULT_MAX_PER_KIND)
        return false;
    std::string key;
    // TEMP_FILE is kept as it is, since upper-casing it would give a key that no vanishing file
    // has.
    if (file) key = std::strcmp(file, TEMP_FILE) == 0 ? std::string(TEMP_FILE) : key_of_name(file);
    k.at[k.count++] = Fault{nth, onward, dos_error ? dos_error : DEFAULT_ERRORS[kind], key};
    armed.store(true);
    return true;
}

// Leaves handle_files alone: handles open now still need their names for the calls to come.
void plat_fault_clear() {
    armed.store(false);
    for (int k = 0; k < FAULT_KINDS; ++k) {
        faults[k].count = 0;
        counts[k].store(0);
    }
    all_calls.store(0);
    first_failed.store(0);
    std::lock_guard<std::mutex> hold(files_lock);
    file_counts.clear();
}

uint64_t plat_fault_count(FaultKind kind) { return counts[kind].load(); }

uint64_t plat_fault_file_count(const char* file, FaultKind kind) {
    std::string key = std::strcmp(file, TEMP_FILE) == 0 ? std::string(TEMP_FILE) : key_of_name(file);
    std::lock_guard<std::mutex> hold(files_lock);
    // Uses find rather than indexing, so asking about an unknown file adds no row.
    auto it = file_counts.find(key);
    return it == file_counts.end() ? 0 : it->second[size_t(kind)];
}

uint64_t plat_fault_calls() { return all_calls.load(); }

// Returns null on success, otherwise a message in a static string that the next bad value
// overwrites. Earlier faults and counts are dropped in either case.
const char* plat_fault_configure(const char* value) {
    static std::string error;
    plat_fault_clear();
    const char* p = value;
    bool ok = *p != '\0';
    while (ok && *p) {
        ok = take_entry(&p);
        // Steps over the comma and demands something after it, so "open:1," is refused, as is an
        // empty value.
        if (ok && *p == ',') ok = *++p != '\0';
    }
    if (ok) return nullptr;
    // Entries before the bad one were already set, so they are taken back and a bad value leaves
    // no fault armed.
    plat_fault_clear();
    error = "QUILVEX_TEST_FAIL: bad value";
    bool printable = true;
    for (const char* c = value; *c; ++c)
        if ((unsigned char)*c < 0x20 || (unsigned char)*c >= 0x7F) printable = false;
    // A value with control or non-ASCII bytes is left out of the message.
    if (printable) error += std::string(" \"") + value + "\"";
    error += " ([FILE@]kind:N[+][:code] entries separated by commas expected; kinds open, create, read, write, "
             "seek, close, delete, rename, commit, lock, truncate; N from 1, code 1 to 255; FILE a file's name "
             "or <temp>)";
    return error.c_str();
}

// Writes a line for each kind, zeros included, then the total, the first failed call if there was
// one, and the non-zero counts by file in key order. Returns 0, or -1 when creating, writing or
// closing fails.
int plat_fault_write_counts(const char* host_path) {
    std::string text;
    char line[128];
    for (int k = 0; k < FAULT_KINDS; ++k) {
        std::snprintf(line, sizeof line, "%s %llu\n", KIND_NAMES[k],
                      static_cast<unsigned long long>(counts[k].load()));
        text += line;
    }
    std::snprintf(line, sizeof line, "calls %llu\n", static_cast<unsigned long long>(all_calls.load()));
    text += line;
    if (uint64_t failed = first_failed.load()) {
        std::snprintf(line, sizeof line, "failed %llu\n", static_cast<unsigned long long>(failed));
        text += line;
    }
    {
        std::lock_guard<std::mutex> hold(files_lock);
        for (const auto& [file, by_kind] : file_counts)
            for (int k = 0; k < FAULT_KINDS; ++k)
                if (by_kind[size_t(k)])
                    text += file + ":" + KIND_NAMES[k] + " " + std::to_string(by_kind[size_t(k)]) + "\n";
    }
    // Straight to the host: these calls are neither counted nor failed.
    int handle;
    if (host_table.create(host_path, &handle) != HOST_OK) return -1;
    size_t done = 0;
    HostStatus written;
    do {
        size_t put = 0;
        written = host_table.write(handle, text.data() + done, text.size() - done, &put);
        // Adds what each try put, even an interrupted one, so the next try sends only the rest.
        done += put;
    } while (written == HOST_INTERRUPTED);
    // Closes even after a failed write, so the handle is not left open.
    bool closed = host_table.close(handle) == HOST_OK;
    return written == HOST_OK && closed ? 0 : -1;
}
