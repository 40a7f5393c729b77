// The platform's host file calls: the break handler's chance, the fault
// layer's count, and the call again after an interruption, around each of
// host.h's operations.
#include "platform/fileio.h"

#include "platform/dos.h"
#include "platform/faults.h"
#include "platform/plat_internal.h"

namespace {

// Makes the call until no interruption ends it; the handler runs in between.
template <typename Call>
HostStatus uninterrupted(Call call) {
    HostStatus st;
    while ((st = call()) == HOST_INTERRUPTED) dos_check_break();
    return st;
}

// The common frame: the handler's chance, the count, then the call.
template <typename Call>
HostStatus checked(FaultKind kind, Call call) {
    dos_check_break();
    if (fault_hits(kind)) return HOST_FAILED;
    return uninterrupted(call);
}

// A write of all its bytes, write(bytes gone so far, &bytes gone now)
// making each try: after an interruption the rest goes out, and what went
// before stays counted in *put.
template <typename Write>
HostStatus write_all(size_t* put, Write write) {
    *put = 0;
    return checked(FAULT_WRITE, [&] {
        size_t done = 0;
        HostStatus st = write(*put, &done);
        *put += done;
        return st;
    });
}

}  // namespace

HostStatus io_open(const char* path, int mode, int* handle) {
    return checked(FAULT_OPEN, [&] { return host_open(path, mode, handle); });
}

HostStatus io_create(const char* path, int* handle) {
    return checked(FAULT_CREATE, [&] { return host_create(path, handle); });
}

HostStatus io_create_new(const char* path, int* handle) {
    return checked(FAULT_CREATE, [&] { return host_create_new(path, handle); });
}

HostStatus io_create_temp(const char* path, int* handle, int* name_kept) {
    return checked(FAULT_CREATE, [&] { return host_create_temp(path, handle, name_kept); });
}

HostStatus io_create_unnamed(const char* path, int* handle) {
    return checked(FAULT_CREATE, [&] { return host_create_unnamed(path, handle); });
}

HostStatus io_link_new(int handle, const char* path) {
    return checked(FAULT_RENAME, [&] { return host_link_new(handle, path); });
}

HostStatus io_delete(const char* path) {
    return checked(FAULT_DELETE, [&] { return host_delete(path); });
}

HostStatus io_rename(const char* from, const char* to) {
    return checked(FAULT_RENAME, [&] { return host_rename(from, to); });
}

HostStatus io_rename_new(const char* from, const char* to) {
    return checked(FAULT_RENAME, [&] { return host_rename_new(from, to); });
}

HostStatus io_pread(int handle, void* buf, size_t count, int64_t offset, size_t* got) {
    *got = 0;
    return checked(FAULT_READ, [&] { return host_pread(handle, buf, count, offset, got); });
}

HostStatus io_read(int handle, void* buf, size_t count, size_t* got) {
    *got = 0;
    return checked(FAULT_READ, [&] { return host_read(handle, buf, count, got); });
}

HostStatus io_write(int handle, const void* buf, size_t count, size_t* put) {
    const char* p = static_cast<const char*>(buf);
    return write_all(put, [&](size_t from, size_t* done) { return host_write(handle, p + from, count - from, done); });
}

HostStatus io_pwrite(int handle, const void* buf, size_t count, int64_t offset, size_t* put) {
    const char* p = static_cast<const char*>(buf);
    return write_all(put, [&](size_t from, size_t* done) {
        return host_pwrite(handle, p + from, count - from, offset + int64_t(from), done);
    });
}

HostStatus io_seek(int handle, int64_t offset, int origin, int64_t* pos) {
    return checked(FAULT_SEEK, [&] { return host_seek(handle, offset, origin, pos); });
}

HostStatus io_close(int handle) {
    dos_check_break();
    if (fault_hits(FAULT_CLOSE)) {
        // A failed close releases the handle all the same.
        int dos_error = dos_last_error(), host_error = plat_host_errno();
        (void)host_close(handle);
        plat_fail(dos_error, host_error);
        return HOST_FAILED;
    }
    return uninterrupted([&] { return host_close(handle); });
}

HostStatus io_commit(int handle, const char* path) {
    return checked(FAULT_COMMIT, [&] { return host_commit(handle, path); });
}

HostStatus io_drop_cache(const char* path) {
    return checked(FAULT_OPEN, [&] { return host_drop_cache(path); });
}

HostStatus io_start_writeback(int handle, int64_t offset, int64_t length) {
    return checked(FAULT_COMMIT, [&] { return host_start_writeback(handle, offset, length); });
}

HostStatus io_lock(int handle) {
    return checked(FAULT_LOCK, [&] { return host_lock(handle); });
}

HostStatus io_truncate(int handle, int64_t length) {
    return checked(FAULT_TRUNCATE, [&] { return host_truncate(handle, length); });
}
