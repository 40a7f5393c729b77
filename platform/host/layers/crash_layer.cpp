// The crash layer: what a power loss would leave of the run's files. It
// keeps, for every name the run touches, what the last commit of its
// directory made of it, and for every file the data of its last commit; at
// the chosen host call it makes one of the states a power loss may leave
// (layers.h) on the real files and ends the process.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/dos/dos.h"
#include "platform/host/layers/layers.h"

namespace {

using Identity = std::pair<uint64_t, uint64_t>;  // device, file number

struct Committed {
    bool present = false;   // the name stood for a file
    Identity file;          // which one
    bool vanishing = false; // a file that goes with its handle however the process ends
};

const HostOps* below = nullptr;
std::atomic<uint64_t> calls{0};  // host calls made through the layer while armed
std::atomic<uint64_t> at{0};     // the call the crash comes at, 0: none
CrashHow how = CRASH_DROPPED;
std::atomic<bool> crashing{false};

// The record. Calls that change names or commit hold the lock across the
// call, so that the crash never meets one half recorded; the crash holds it
// to the end, so that no other thread changes a name meanwhile.
std::recursive_mutex lock;
std::map<std::string, Committed> names;          // every name touched, as last committed
std::map<Identity, std::string> images;          // every file's data at its last commit
std::unordered_map<int, std::string> handle_of;  // open handles: the name they were opened by

bool live(const std::string& path, Identity* id) {
    HostFileInfo info;
    if (below->path_info(path.c_str(), &info) != HOST_OK || !info.regular) return false;
    *id = {info.device, info.file};
    return true;
}

bool identity_of(int handle, Identity* id) {
    HostFileInfo info;
    if (below->info(handle, &info) != HOST_OK || !info.regular) return false;
    *id = {info.device, info.file};
    return true;
}

// The whole data of an open handle.
bool read_handle(int handle, std::string* data) {
    data->clear();
    char buf[65536];
    for (int64_t off = 0;;) {
        size_t got = 0;
        HostStatus st = below->pread(handle, buf, sizeof buf, off, &got);
        if (st == HOST_INTERRUPTED) continue;
        if (st != HOST_OK) return false;
        if (got == 0) return true;
        data->append(buf, got);
        off += int64_t(got);
    }
}

bool read_path(const std::string& path, std::string* data) {
    int handle;
    if (below->open(path.c_str(), DOS_READ, &handle) != HOST_OK) return false;
    bool ok = read_handle(handle, data);
    (void)below->close(handle);
    return ok;
}

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A name first met: committed as it stands now (a run starts on files that
// are there), and its file's data with it.
void touch(const char* path) {
    if (names.count(path)) return;
    // Only names of disk files are the layer's to remake: a device, a pipe
    // or a directory of that name is never touched.
    HostFileInfo info;
    if (below->path_info(path, &info) == HOST_OK && !info.regular) return;
    Committed c;
    c.present = live(path, &c.file);
    if (c.present && !images.count(c.file)) {
        std::string data;
        if (read_path(path, &data)) images[c.file] = data;
    }
    names[path] = c;
}

// A directory's entries on stable storage: every name of it as it stands.
void commit_dir(const std::string& dir) {
    for (auto& [name, c] : names)
        if (parent_of(name) == dir && !c.vanishing) c.present = live(name, &c.file);
}

// A handle opened or created by name; a file made has no data on stable
// storage yet.
void opened(int handle, const char* path, bool made) {
    Identity id;
    if (made && identity_of(handle, &id) && !images.count(id)) images[id] = std::string();
    if (path) handle_of[handle] = path;
}

// The data each file has now, for those that a name as committed holds:
// read through a name or a handle that has it.
std::map<Identity, std::string> data_now() {
    std::map<Identity, std::string> now;
    for (const auto& [name, c] : names) {
        Identity id;
        if (c.present && !now.count(c.file) && live(name, &id) && id == c.file) {
            std::string data;
            if (read_path(name, &data)) now[c.file] = data;
        }
    }
    for (const auto& [handle, name] : handle_of) {
        Identity id;
        std::string data;
        if (identity_of(handle, &id) && !now.count(id) && read_handle(handle, &data)) now[id] = data;
    }
    return now;
}

// A committed name's data: as it stands (from now, when it is there) or as
// last committed; null for a file that never had any.
const std::string* data_of(const Committed& c, const std::map<Identity, std::string>& now) {
    if (auto it = now.find(c.file); it != now.end()) return &it->second;
    if (auto im = images.find(c.file); im != images.end()) return &im->second;
    return nullptr;
}

// A new file at name holding data; false when it could not be made.
bool make_file(const std::string& name, const std::string* data) {
    int handle;
    if (below->create(name.c_str(), &handle) != HOST_OK) return false;
    for (size_t done = 0; data && done < data->size();) {
        size_t put = 0;
        HostStatus st = below->write(handle, data->data() + done, data->size() - done, &put);
        done += put;
        if (st == HOST_FAILED) break;
    }
    (void)below->close(handle);
    return true;
}

// A name removed, waiting a while for a call of another thread that still
// holds its file (a write under way when the crash came) to end.
void remove_name(const std::string& name) {
    for (int tries = 0; tries < 500; ++tries) {
        if (below->remove(name.c_str()) == HOST_OK) return;
        int e = dos_last_error();
        if (e != DOSERR_SHARING_VIOLATION && e != DOSERR_ACCESS_DENIED) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Every name the run touched as last committed, holding its file's data as
// last committed (with_data_now false) or as it stands. Names are made
// afresh, so that a write of another thread still under way lands in a
// file that no name holds.
void make_committed_names(bool with_data_now) {
    std::map<Identity, std::string> now;
    if (with_data_now) now = data_now();
    if (!host_layer_crash_closes()) {
        for (const auto& [name, c] : names) (void)below->remove(name.c_str());
        for (const auto& [name, c] : names)
            if (c.present) (void)make_file(name, data_of(c, now));
        return;
    }
    // A host whose open files keep their names (Windows) has them closed
    // first. The new files are made beside the names before that and take
    // them last, so that no handle number the run had is given again: a
    // call of another thread that still uses one fails rather than write
    // into a file of the state.
    const std::string ASIDE = ".~crash";
    std::map<std::string, std::string> made;  // name: the file made for it beside it
    for (const auto& [name, c] : names)
        if (c.present && make_file(name + ASIDE, data_of(c, now))) made[name] = name + ASIDE;
    for (const auto& [handle, name] : handle_of) (void)below->close(handle);
    handle_of.clear();
    for (const auto& [name, c] : names)
        if (!c.vanishing) remove_name(name);
    for (const auto& [name, aside] : made) (void)below->rename(aside.c_str(), name.c_str());
}

// The crash: no other thread changes a name from here on (each waits for
// the lock at its next call); the state made, the process ends.
[[noreturn]] void crash_now(bool names_committed, bool with_data_now) {
    crashing.store(true);
    lock.lock();
    if (names_committed) make_committed_names(with_data_now);
    std::_Exit(CRASH_STATUS);
}

// The frame of every call while armed: the count, the crash before the
// call (the call is lost with every name change not committed) or after it
// (everything kept).
template <typename Call>
HostStatus crash_frame(Call call) {
    if (crashing.load()) std::lock_guard<std::recursive_mutex> wait(lock);
    uint64_t n = calls.fetch_add(1) + 1;
    bool here = n == at.load(std::memory_order_relaxed);
    if (here && how == CRASH_DROPPED) crash_now(true, false);
    if (here && how == CRASH_NAMES) crash_now(true, true);
    HostStatus st = call();
    if (here) crash_now(false, false);
    return st;
}

bool armed() { return at.load(std::memory_order_relaxed) != 0; }

// A call that changes names or commits: recorded under the lock.
template <typename Call>
HostStatus recorded(Call call) {
    if (!armed()) return call();
    return crash_frame([&] {
        std::lock_guard<std::recursive_mutex> hold(lock);
        return call();
    });
}

// A handle opened or created by name: the name recorded first, the handle
// after (made: a file new to the disk, no data committed yet).
template <typename Open>
HostStatus opening(const char* path, int* handle, bool made, Open open_below) {
    return recorded([&] {
        if (armed()) touch(path);
        HostStatus st = open_below();
        if (st == HOST_OK && armed()) opened(*handle, path, made);
        return st;
    });
}
HostStatus open(const char* path, int mode, int* handle) {
    return opening(path, handle, false, [&] { return below->open(path, mode, handle); });
}
HostStatus create(const char* path, int* handle) {
    return opening(path, handle, true, [&] { return below->create(path, handle); });
}
HostStatus create_new(const char* path, int* handle) {
    return opening(path, handle, true, [&] { return below->create_new(path, handle); });
}
HostStatus create_temp(const char* path, int* handle, int* name_kept) {
    return recorded([&] {
        if (armed()) touch(path);
        HostStatus st = below->create_temp(path, handle, name_kept);
        if (st == HOST_OK && armed()) opened(*handle, *name_kept ? path : nullptr, true);
        // Where the host keeps the name until the handle goes (Windows'
        // delete on close), it is still nothing a crash leaves: the name is
        // no state's to make, nor to remove.
        if (st == HOST_OK && armed() && !*name_kept) names[path].vanishing = true;
        return st;
    });
}
HostStatus remove(const char* path) {
    return recorded([&] {
        if (armed()) touch(path);
        return below->remove(path);
    });
}
// A rename (either kind) that returns HOST_OK has both directories' entries
// committed; the handles opened by the old name are the new name's.
template <typename Rename>
HostStatus renaming(const char* from, const char* to, Rename rename_below) {
    return recorded([&] {
        if (!armed()) return rename_below();
        touch(from);
        touch(to);
        HostStatus st = rename_below();
        if (st != HOST_OK) return st;
        commit_dir(parent_of(from));
        commit_dir(parent_of(to));
        for (auto& [handle, name] : handle_of)
            if (name == from) name = to;
        return st;
    });
}
HostStatus rename(const char* from, const char* to) {
    return renaming(from, to, [&] { return below->rename(from, to); });
}
// A file with no name: nothing of it survives a crash until it has one.
HostStatus create_unnamed(const char* path, int* handle) {
    return recorded([&] {
        HostStatus st = below->create_unnamed(path, handle);
        if (st == HOST_OK && armed()) opened(*handle, nullptr, true);
        return st;
    });
}
// A name given that returns HOST_OK has its directory entry committed.
HostStatus link_new(int handle, const char* path) {
    return recorded([&] {
        if (!armed()) return below->link_new(handle, path);
        touch(path);
        HostStatus st = below->link_new(handle, path);
        if (st != HOST_OK) return st;
        commit_dir(parent_of(path));
        handle_of[handle] = path;
        return st;
    });
}
HostStatus rename_new(const char* from, const char* to) {
    return renaming(from, to, [&] { return below->rename_new(from, to); });
}
// A commit makes the file's data as it stands its committed data, and with
// a name that name's directory entries.
HostStatus commit(int handle, const char* path) {
    return recorded([&] {
        HostStatus st = below->commit(handle, path);
        if (st != HOST_OK || !armed()) return st;
        Identity id;
        std::string data;
        auto name = handle_of.find(handle);
        if (identity_of(handle, &id) &&
            (read_handle(handle, &data) || (name != handle_of.end() && read_path(name->second, &data))))
            images[id] = data;
        if (path) commit_dir(parent_of(path));
        return st;
    });
}
HostStatus close(int handle) {
    return recorded([&] {
        handle_of.erase(handle);
        return below->close(handle);
    });
}

// Every other call: counted, the crash around it.
template <auto Op>
struct Counted;
template <typename... A, HostStatus (*HostOps::*Op)(A...)>
struct Counted<Op> {
    static HostStatus call(A... a) {
        if (!armed()) return (below->*Op)(a...);
        return crash_frame([&] { return (below->*Op)(a...); });
    }
};
template <auto Op>
constexpr auto counted = &Counted<Op>::call;

const HostOps table = {
    open, create, create_new, create_temp, remove, rename,
    counted<&HostOps::path_info>, counted<&HostOps::pread>, counted<&HostOps::read>,
    counted<&HostOps::write>, counted<&HostOps::seek>, counted<&HostOps::pwrite>,
    counted<&HostOps::start_writeback>, close, counted<&HostOps::drop_cache>,
    commit, counted<&HostOps::lock>, counted<&HostOps::truncate>,
    counted<&HostOps::info>, counted<&HostOps::set_mtime>, counted<&HostOps::free_space>,
    create_unnamed, link_new, rename_new, counted<&HostOps::thread>,
};

}  // namespace

const HostOps* crash_layer(const HostOps* below_it) {
    below = below_it;
    return &table;
}

void crash_arm(uint64_t call, CrashHow crash_how) {
    how = crash_how;
    at.store(call);
}
