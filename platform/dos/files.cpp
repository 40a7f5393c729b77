// DOS file services over the host's files: open, create, read, write, seek,
// close, delete, rename, commit, lock, length and device information, and
// the DOS error code of the last failed call (the host's error number is
// kept for dos_perror). Each handle's host name is remembered, so that a
// commit can make the name's directory entry durable too.
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/dos/dos.h"
#include "platform/dos/fileio.h"
#include "platform/host/host.h"
#include "platform/dos/plat_internal.h"

namespace {

// Per thread: a stream's copying thread keeps its own, handed to the caller
// that waits for its copies.
thread_local int last_dos_error = DOSERR_NONE;
thread_local int last_host_errno = 0;

// The host name each open handle was opened or created by; none for a
// handle whose file has lost its name (the swap file) or that the platform
// did not open. A name is made, with the table's room for it, before the
// host call that gives it a handle or moves it: recording it afterwards
// cannot fail, so a handle the host has opened is always known by its name.
using Name = std::shared_ptr<const std::string>;
using Names = std::unordered_map<int, Name>;
std::mutex names_lock;
Names names;

// Room for one more handle's name.
struct NameRoom {
    Name name;             // the host name
    Names::node_type node; // the table's entry, not yet in it
};

// A DOS path's host name; false, the error state set, when it is not a
// valid path or there is no room for it.
bool host_name(const char* path, std::string* host) {
    bool named = false;
    return plat_guarded([&] { named = host_path(path, host); }) && named;
}

// False, with "not enough memory" set, when the room cannot be had.
bool make_room(const std::string& host, NameRoom* room) {
    return plat_guarded([&] {
        room->name = std::make_shared<const std::string>(host);
        Names one;
        one.emplace(-1, Name());
        room->node = one.extract(one.begin());
        std::lock_guard<std::mutex> hold(names_lock);
        names.reserve(names.size() + 1);  // the insertion then needs no more buckets
    });
}

void remember(int handle, NameRoom* room) {
    std::lock_guard<std::mutex> hold(names_lock);
    room->node.key() = handle;
    room->node.mapped() = std::move(room->name);
    auto placed = names.insert(std::move(room->node));
    if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
}

void forget(int handle) {
    std::lock_guard<std::mutex> hold(names_lock);
    names.erase(handle);
}

// Handles opened by the name from now carry the name to (nullptr: no name).
void rename_handles(const std::string& from, const Name& to) {
    std::lock_guard<std::mutex> hold(names_lock);
    for (auto it = names.begin(); it != names.end();) {
        if (*it->second != from) {
            ++it;
        } else if (!to) {
            it = names.erase(it);
        } else {
            it->second = to;
            ++it;
        }
    }
}

bool name_of(int handle, Name* host) {
    std::lock_guard<std::mutex> hold(names_lock);
    auto it = names.find(handle);
    if (it == names.end()) return false;
    *host = it->second;
    return true;
}

// Opens or creates by a DOS path with one of the io_ calls; the handle or -1.
template <typename Open>
int open_by_path(const char* path, Open open) {
    dos_check_break();
    std::string host;
    NameRoom room;
    int handle = -1;
    if (!host_name(path, &host) || !make_room(host, &room) || open(host.c_str(), &handle) != HOST_OK) return -1;
    remember(handle, &room);
    return handle;
}

// The facts of the file a DOS path names; false when there is none.
bool path_info(const char* path, HostFileInfo* info) {
    std::string host;
    return host_name(path, &host) && plat_host->path_info(host.c_str(), info) == HOST_OK;
}

int same(const HostFileInfo& a, const HostFileInfo& b) { return a.device == b.device && a.file == b.file; }

// The host's facts about a handle; false, with the error state set, when it
// has none.
bool info_of(int handle, HostFileInfo* info) {
    dos_check_break();
    return plat_host->info(handle, info) == HOST_OK;
}

}  // namespace

void plat_fail(int dos_error, int host_errno) {
    last_dos_error = dos_error;
    last_host_errno = host_errno;
}
int plat_host_errno() { return last_host_errno; }
int plat_dos_error() { return last_dos_error; }
int dos_last_error() { return last_dos_error; }

int dos_open(const char* path, int mode) {
    return open_by_path(path, [mode](const char* host, int* h) { return io_open(host, mode, h); });
}

int dos_create(const char* path) { return open_by_path(path, io_create); }

int dos_create_new(const char* path) { return open_by_path(path, io_create_new); }

int dos_create_temp(const char* path, int* name_kept) {
    int handle = open_by_path(path, [name_kept](const char* host, int* h) { return io_create_temp(host, h, name_kept); });
    if (handle >= 0 && !*name_kept) forget(handle);  // a file without a name has none to commit
    return handle;
}

int dos_create_unnamed(const char* path) {
    int handle = open_by_path(path, io_create_unnamed);
    if (handle >= 0) forget(handle);  // no name to commit until it has one
    return handle;
}

int dos_name_new(int handle, const char* path) {
    dos_check_break();
    std::string host;
    NameRoom room;
    if (!host_name(path, &host) || !make_room(host, &room) || io_link_new(handle, host.c_str()) != HOST_OK) return -1;
    remember(handle, &room);
    return 0;
}

int32_t dos_read(int handle, void* buf, uint32_t count) {
    dos_check_break();
    if (count > INT32_MAX) count = INT32_MAX;
    char* p = static_cast<char*>(buf);
    uint32_t done = 0;
    while (done < count) {
        size_t got = 0;
        if (io_read(handle, p + done, count - done, &got) != HOST_OK) return done ? int32_t(done) : -1;
        if (got == 0) break;
        done += uint32_t(got);
    }
    return int32_t(done);
}

int32_t dos_write(int handle, const void* buf, uint32_t count) {
    dos_check_break();
    if (count > INT32_MAX) {
        plat_fail(DOSERR_OTHER, host_error_of(CAUSE_INVALID));
        return -1;
    }
    size_t put = 0;
    if (io_write(handle, buf, count, &put) == HOST_OK) return int32_t(count);
    // A full disk takes what fits, as DOS does; other failures count as
    // failures unless part was written.
    if (put == 0 && dos_last_error() != DOSERR_DISK_FULL) return -1;
    return int32_t(put);
}

int32_t dos_seek(int handle, int32_t offset, int origin) {
    dos_check_break();
    int64_t pos;
    if (io_seek(handle, offset, origin, &pos) != HOST_OK) return -1;
    if (pos > INT32_MAX) {
        plat_fail(DOSERR_OTHER, host_error_of(CAUSE_TOO_LARGE));
        return -1;
    }
    return int32_t(pos);
}

int dos_close(int handle) {
    dos_check_break();
    forget(handle);
    return io_close(handle) == HOST_OK ? 0 : -1;
}

int dos_delete(const char* path) {
    dos_check_break();
    std::string host;
    if (!host_name(path, &host) || io_delete(host.c_str()) != HOST_OK) return -1;
    rename_handles(host, nullptr);
    return 0;
}

int dos_rename(const char* from, const char* to) {
    dos_check_break();
    std::string hf, ht;
    NameRoom room;
    if (!host_name(from, &hf) || !host_name(to, &ht) || !make_room(ht, &room)) return -1;
    HostStatus st = io_rename(hf.c_str(), ht.c_str());
    // The names changed, durable or not.
    if (st == HOST_OK || dos_last_error() == DOSERR_WRITE_FAULT) rename_handles(hf, room.name);
    return st == HOST_OK ? 0 : -1;
}

int dos_rename_new(const char* from, const char* to) {
    dos_check_break();
    std::string hf, ht;
    NameRoom room;
    if (!host_name(from, &hf) || !host_name(to, &ht) || !make_room(ht, &room)) return -1;
    HostStatus st = io_rename_new(hf.c_str(), ht.c_str());
    if (st == HOST_OK || dos_last_error() == DOSERR_WRITE_FAULT) rename_handles(hf, room.name);
    return st == HOST_OK ? 0 : -1;
}

int dos_commit(int handle) {
    dos_check_break();
    Name host;
    bool named = name_of(handle, &host);
    return io_commit(handle, named ? host->c_str() : nullptr) == HOST_OK ? 0 : -1;
}

int dos_lock(int handle) {
    dos_check_break();
    return io_lock(handle) == HOST_OK ? 0 : -1;
}

int dos_truncate(int handle, int32_t length) {
    dos_check_break();
    if (length < 0) {
        plat_fail(DOSERR_OTHER, host_error_of(CAUSE_INVALID));
        return -1;
    }
    return io_truncate(handle, length) == HOST_OK ? 0 : -1;
}

int32_t dos_filelength(int handle) {
    int64_t size;
    if (dos_size64(handle, &size) != 0) return -1;
    if (size > INT32_MAX) {
        plat_fail(DOSERR_OTHER, host_error_of(CAUSE_TOO_LARGE));
        return -1;
    }
    return int32_t(size);
}

int dos_size64(int handle, int64_t* size) {
    HostFileInfo info;
    if (!info_of(handle, &info)) return -1;
    if (info.size < 0) {
        plat_fail(DOSERR_SEEK, host_error_of(CAUSE_NOT_SEEKABLE));
        return -1;
    }
    *size = info.size;
    return 0;
}

int dos_devinfo(int handle, uint16_t* info) {
    HostFileInfo facts;
    if (!info_of(handle, &facts)) return -1;
    *info = facts.regular ? 0 : DOS_DEVINFO_DEVICE;
    return 0;
}

int dos_exists(const char* path) {
    dos_check_break();
    HostFileInfo info;
    return path_info(path, &info) ? 1 : 0;
}

int dos_is_directory(const char* path) {
    dos_check_break();
    HostFileInfo info;
    return path_info(path, &info) && info.directory ? 1 : 0;
}

int dos_same_file_handle(int handle, const char* path) {
    dos_check_break();
    HostFileInfo ih, ip;
    return plat_host->info(handle, &ih) == HOST_OK && path_info(path, &ip) && same(ih, ip);
}

int dos_same_file(const char* a, const char* b) {
    dos_check_break();
    HostFileInfo ia, ib;
    return path_info(a, &ia) && path_info(b, &ib) && same(ia, ib);
}
