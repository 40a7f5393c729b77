// The platform's host file calls: the break handler's chance, then the
// operation through the stack of host operations (plat_host), made again
// after an interruption.
#include "platform/dos/fileio.h"

#include "platform/dos/dos.h"
#include "platform/dos/plat_internal.h"

namespace {

// Makes the call until no interruption ends it; the handler runs in between.
// A host call that has no room for what it needs (a name it builds) fails,
// with "not enough memory": it makes that room before it changes anything.
template <typename Call>
HostStatus uninterrupted(Call call) {
    HostStatus st = HOST_FAILED;
    while (plat_guarded([&] { st = call(); }) && st == HOST_INTERRUPTED) dos_check_break();
    return st;
}

// The common frame: the handler's chance, then the call.
template <typename Call>
HostStatus checked(Call call) {
    dos_check_break();
    return uninterrupted(call);
}

// A write of all its bytes, write(bytes gone so far, &bytes gone now)
// making each try: after an interruption the rest goes out, and what went
// before stays counted in *put.
template <typename Write>
HostStatus write_all(size_t* put, Write write) {
    *put = 0;
    return checked([&] {
        size_t done = 0;
        HostStatus st = write(*put, &done);
        *put += done;
        return st;
    });
}

}  // namespace

const HostOps* plat_host = &host_table;

const HostOps* host_stack_push(const HostOps* layer) {
    const HostOps* below = plat_host;
    plat_host = layer;
    return below;
}

HostStatus io_open(const char* path, int mode, int* handle) {
    return checked([&] { return plat_host->open(path, mode, handle); });
}

HostStatus io_create(const char* path, int* handle) {
    return checked([&] { return plat_host->create(path, handle); });
}

HostStatus io_create_new(const char* path, int* handle) {
    return checked([&] { return plat_host->create_new(path, handle); });
}

HostStatus io_create_temp(const char* path, int* handle, int* name_kept) {
    return checked([&] { return plat_host->create_temp(path, handle, name_kept); });
}

HostStatus io_create_unnamed(const char* path, int* handle) {
    return checked([&] { return plat_host->create_unnamed(path, handle); });
}

HostStatus io_link_new(int handle, const char* path) {
    return checked([&] { return plat_host->link_new(handle, path); });
}

HostStatus io_delete(const char* path) {
    return checked([&] { return plat_host->remove(path); });
}

HostStatus io_rename(const char* from, const char* to) {
    return checked([&] { return plat_host->rename(from, to); });
}

HostStatus io_rename_new(const char* from, const char* to) {
    return checked([&] { return plat_host->rename_new(from, to); });
}

HostStatus io_pread(int handle, void* buf, size_t count, int64_t offset, size_t* got) {
    *got = 0;
    return checked([&] { return plat_host->pread(handle, buf, count, offset, got); });
}

HostStatus io_read(int handle, void* buf, size_t count, size_t* got) {
    *got = 0;
    return checked([&] { return plat_host->read(handle, buf, count, got); });
}

HostStatus io_write(int handle, const void* buf, size_t count, size_t* put) {
    const char* p = static_cast<const char*>(buf);
    return write_all(put, [&](size_t from, size_t* done) { return plat_host->write(handle, p + from, count - from, done); });
}

HostStatus io_pwrite(int handle, const void* buf, size_t count, int64_t offset, size_t* put) {
    const char* p = static_cast<const char*>(buf);
    return write_all(put, [&](size_t from, size_t* done) {
        return plat_host->pwrite(handle, p + from, count - from, offset + int64_t(from), done);
    });
}

HostStatus io_seek(int handle, int64_t offset, int origin, int64_t* pos) {
    return checked([&] { return plat_host->seek(handle, offset, origin, pos); });
}

HostStatus io_close(int handle) {
    return checked([&] { return plat_host->close(handle); });
}

HostStatus io_commit(int handle, const char* path) {
    return checked([&] { return plat_host->commit(handle, path); });
}

HostStatus io_drop_cache(const char* path) {
    return checked([&] { return plat_host->drop_cache(path); });
}

HostStatus io_start_writeback(int handle, int64_t offset, int64_t length) {
    return checked([&] { return plat_host->start_writeback(handle, offset, length); });
}

HostStatus io_lock(int handle) {
    return checked([&] { return plat_host->lock(handle); });
}

HostStatus io_truncate(int handle, int64_t length) {
    return checked([&] { return plat_host->truncate(handle, length); });
}
