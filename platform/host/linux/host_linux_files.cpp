// Linux host: files on file descriptors. Durability is fsync of the file
// and of the directory that holds a name; the lock is flock's, which every
// other open file description of the file (another process, another name or
// hard link, another open here) conflicts with, whatever its access mode.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/host.h"
#include "platform/host/linux/host_linux.h"

namespace {

// The directory that holds a name ("." for a bare name).
std::string parent_of(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;  // "a/b/" names b
    size_t slash = path.find_last_of('/', end - 1);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

HostStatus failed(int e) {
    plat_fail_errno(e);
    return HOST_FAILED;
}

// An input or output error of the device is the DOS read or write fault.
HostStatus failed_io(int e, int dos_fault) {
    if (e != EIO) return failed(e);
    plat_fail(dos_fault, e);
    return HOST_FAILED;
}

// A missing file in a missing directory is a path that was not found.
HostStatus failed_on_path(const char* path, int e) {
    struct stat st;
    if (e == ENOENT && stat(parent_of(path).c_str(), &st) != 0) {
        plat_fail(DOSERR_PATH_NOT_FOUND, e);
        return HOST_FAILED;
    }
    return failed(e);
}

HostStatus open_path(const char* path, int flags, mode_t perm, int* handle) {
    int fd = ::open(path, flags | O_CLOEXEC, perm);
    if (fd < 0) return errno == EINTR ? HOST_INTERRUPTED : failed_on_path(path, errno);
    struct stat st;
    // Given up on: the failure reported is the one that made it so, whatever
    // its close gives.
    if (fstat(fd, &st) != 0) {
        int e = errno;
        (void)::close(fd);
        return failed(e);
    }
    if (S_ISDIR(st.st_mode)) {  // a directory is no file on DOS
        (void)::close(fd);
        plat_fail(DOSERR_ACCESS_DENIED, EISDIR);
        return HOST_FAILED;
    }
    linux_fd_opened(fd, S_ISREG(st.st_mode));
    *handle = fd;
    return HOST_OK;
}

// A call that an interruption may end before it did anything, made again.
template <typename Call>
int again(Call call) {
    int r;
    do r = call();
    while (r < 0 && errno == EINTR);
    return r;
}

HostStatus sync_dir(const std::string& dir) {
    int fd = again([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return failed(errno);
    int r = again([&] { return ::fsync(fd); });
    int e = errno;
    if (::close(fd) != 0 && r == 0) return failed(errno);
    return r == 0 ? HOST_OK : failed_io(e, DOSERR_WRITE_FAULT);
}

void fill_info(const struct stat& st, HostFileInfo* info) {
    info->regular = S_ISREG(st.st_mode);
    info->directory = S_ISDIR(st.st_mode);
    info->size = info->regular ? int64_t(st.st_size) : -1;
    info->device = uint64_t(st.st_dev);
    info->file = uint64_t(st.st_ino);
    info->mtime = int64_t(st.st_mtime);
}

}  // namespace

HostStatus host_open(const char* path, int mode, int* handle) {
    int flags = mode == DOS_WRITE ? O_WRONLY : mode == DOS_RDWR ? O_RDWR : O_RDONLY;
    return open_path(path, flags, 0, handle);
}

HostStatus host_create(const char* path, int* handle) {
    return open_path(path, O_RDWR | O_CREAT | O_TRUNC, 0666, handle);
}

// O_EXCL with O_CREAT fails at any name that exists, a symbolic link
// included, and never follows one.
HostStatus host_create_new(const char* path, int* handle) {
    return open_path(path, O_RDWR | O_CREAT | O_EXCL, 0600, handle);
}

HostStatus host_create_temp(const char* path, int* handle, int* name_kept) {
    HostStatus st = host_create_new(path, handle);
    if (st != HOST_OK) return st;
    // The name goes at once; the file lives on through the descriptor and
    // vanishes with it, however the program ends.
    *name_kept = ::unlink(path) == 0 ? 0 : 1;
    return HOST_OK;
}

HostStatus host_create_unnamed(const char* path, int* handle) {
    return open_path(parent_of(path).c_str(), O_RDWR | O_TMPFILE, 0600, handle);
}

// linkat through the descriptor's /proc link (AT_EMPTY_PATH asks for a
// privilege); a link never replaces a name.
HostStatus host_link_new(int handle, const char* path) {
    std::string proc = "/proc/self/fd/" + std::to_string(handle);
    std::string dir = parent_of(path);  // before the disk changes, as for a rename
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) != 0) {
        int e = errno;
        // No /proc: through the descriptor itself.
        if (e != ENOENT || ::linkat(handle, "", AT_FDCWD, path, AT_EMPTY_PATH) != 0)
            return failed_on_path(path, e == ENOENT ? errno : e);
    }
    if (sync_dir(dir) != HOST_OK) {
        plat_fail(DOSERR_WRITE_FAULT, plat_host_errno());
        return HOST_FAILED;
    }
    return HOST_OK;
}

HostStatus host_delete(const char* path) {
    return ::unlink(path) == 0 ? HOST_OK : failed_on_path(path, errno);
}

// The directories are named before the rename: what needs room comes before
// what changes the disk, so that a failure for want of room changes nothing.
HostStatus host_rename(const char* from, const char* to) {
    std::string dir_to = parent_of(to), dir_from = parent_of(from);
    if (::rename(from, to) != 0) {
        int e = errno;
        struct stat st;
        // The source missing is a file not found; else the target's directory.
        return failed_on_path(e == ENOENT && lstat(from, &st) == 0 ? to : from, e);
    }
    if (sync_dir(dir_to) != HOST_OK || (dir_from != dir_to && sync_dir(dir_from) != HOST_OK)) {
        plat_fail(DOSERR_WRITE_FAULT, plat_host_errno());
        return HOST_FAILED;
    }
    return HOST_OK;
}

// renameat2's RENAME_NOREPLACE; where the file system has no such rename, a
// hard link (which never replaces either) and the old name's removal.
HostStatus host_rename_new(const char* from, const char* to) {
    std::string dir_to = parent_of(to), dir_from = parent_of(from);  // before the disk changes, as above
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
        int e = errno;
        if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) {
            struct stat st;
            return failed_on_path(e == ENOENT && lstat(from, &st) == 0 ? to : from, e);
        }
        if (::link(from, to) != 0) return failed_on_path(to, errno);
        if (::unlink(from) != 0) {
            int u = errno;
            (void)::unlink(to);  // one name again, the old one
            return failed(u);
        }
    }
    if (sync_dir(dir_to) != HOST_OK || (dir_from != dir_to && sync_dir(dir_from) != HOST_OK)) {
        plat_fail(DOSERR_WRITE_FAULT, plat_host_errno());
        return HOST_FAILED;
    }
    return HOST_OK;
}

HostStatus host_path_info(const char* path, HostFileInfo* info) {
    struct stat st;
    if (stat(path, &st) != 0) return failed_on_path(path, errno);
    fill_info(st, info);
    return HOST_OK;
}

HostStatus host_pread(int handle, void* buf, size_t count, int64_t offset, size_t* got) {
    char* p = static_cast<char*>(buf);
    *got = 0;
    while (*got < count) {
        size_t want = count - *got;
        if (want > size_t(SSIZE_MAX)) want = size_t(SSIZE_MAX);
        ssize_t n = ::pread(handle, p + *got, want, off_t(offset + int64_t(*got)));
        if (n < 0 && errno == EINTR) {
            if (*got == 0) return HOST_INTERRUPTED;
            continue;
        }
        if (n < 0) return failed_io(errno, DOSERR_READ_FAULT);
        if (n == 0) break;
        *got += size_t(n);
    }
    return HOST_OK;
}

HostStatus host_read(int handle, void* buf, size_t count, size_t* got) {
    if (count > size_t(SSIZE_MAX)) count = size_t(SSIZE_MAX);
    if (HostStatus st = linux_wait(handle, false, -1); st != HOST_OK) return st;
    ssize_t n = ::read(handle, buf, count);
    if (n < 0 && errno == EINTR) return HOST_INTERRUPTED;
    if (n < 0) return failed_io(errno, DOSERR_READ_FAULT);
    *got = size_t(n);
    return HOST_OK;
}

HostStatus host_write(int handle, const void* buf, size_t count, size_t* put) {
    const char* p = static_cast<const char*>(buf);
    *put = 0;
    while (*put < count) {
        size_t want = count - *put;
        if (want > size_t(SSIZE_MAX)) want = size_t(SSIZE_MAX);
        // Once poll has said a pipe can be written, what its free pages
        // hold never blocks: no interruption can come between the wait and
        // a write that would then block.
        if (HostStatus st = linux_wait(handle, true, -1); st != HOST_OK) return st;
        size_t room = linux_waits(handle) ? linux_write_room(handle) : 0;
        if (room != 0) want = std::min(want, room);
        // A device has no room to count: its write may block, and is woken.
        ssize_t n = room == SIZE_MAX ? linux_device_write(handle, p + *put, want) : ::write(handle, p + *put, want);
        if (n < 0 && errno == EINTR) return HOST_INTERRUPTED;
        if (n <= 0) return failed_io(n < 0 ? errno : ENOSPC, DOSERR_WRITE_FAULT);  // taking nothing: a full disk
        *put += size_t(n);
    }
    return HOST_OK;
}

HostStatus host_pwrite(int handle, const void* buf, size_t count, int64_t offset, size_t* put) {
    const char* p = static_cast<const char*>(buf);
    *put = 0;
    while (*put < count) {
        size_t want = count - *put;
        if (want > size_t(SSIZE_MAX)) want = size_t(SSIZE_MAX);
        ssize_t n = ::pwrite(handle, p + *put, want, off_t(offset + int64_t(*put)));
        if (n < 0 && errno == EINTR) return HOST_INTERRUPTED;
        if (n <= 0) return failed_io(n < 0 ? errno : ENOSPC, DOSERR_WRITE_FAULT);  // taking nothing: a full disk
        *put += size_t(n);
    }
    return HOST_OK;
}

// sync_file_range's write request: the range's dirty pages are sent to the
// device, without waiting for them and without the device's cache flush,
// both of which the commit (fsync) makes.
HostStatus host_start_writeback(int handle, int64_t offset, int64_t length) {
    if (offset < 0 || length < 0) return failed(EINVAL);
    if (again([&] { return ::sync_file_range(handle, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE); }) == 0)
        return HOST_OK;
    int e = errno;
    // No such request for this file or file system: the commit does it all.
    if (e == EINVAL || e == ESPIPE || e == ENOSYS || e == EOPNOTSUPP) return HOST_OK;
    return failed_io(e, DOSERR_WRITE_FAULT);
}

HostStatus host_seek(int handle, int64_t offset, int origin, int64_t* pos) {
    int whence = origin == DOS_SEEK_CUR ? SEEK_CUR : origin == DOS_SEEK_END ? SEEK_END : SEEK_SET;
    off_t p = ::lseek(handle, off_t(offset), whence);
    if (p < 0) return failed(errno);
    *pos = int64_t(p);
    return HOST_OK;
}

// Linux releases the descriptor even when close reports a failure (EINTR
// included), so it is never closed twice; the failure is still reported.
HostStatus host_close(int handle) {
    linux_fd_closed(handle);
    return ::close(handle) == 0 ? HOST_OK : failed(errno);
}

// posix_fadvise's DONTNEED drops the clean cached pages of the file (and
// starts writing any dirty ones). The name is looked at without following a
// link, and opened without blocking, for reading only, so that nothing but a
// regular file of that name is ever touched.
HostStatus host_drop_cache(const char* path) {
    struct stat named;
    if (lstat(path, &named) != 0 || !S_ISREG(named.st_mode)) return HOST_OK;
    int fd = again([&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY); });
    if (fd < 0) return errno == ENOENT ? HOST_OK : failed(errno);
    struct stat st;
    int e = 0;
    if (fstat(fd, &st) != 0) e = errno;
    else if (st.st_dev == named.st_dev && st.st_ino == named.st_ino) e = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (::close(fd) != 0 && e == 0) e = errno;
    return e == 0 || e == ENOSYS || e == EINVAL || e == ESPIPE ? HOST_OK : failed(e);
}

HostStatus host_commit(int handle, const char* path) {
    struct stat st;
    if (fstat(handle, &st) != 0) return failed(errno);
    if (!S_ISREG(st.st_mode)) return HOST_OK;  // a pipe or device keeps nothing
    std::string dir = path ? parent_of(path) : std::string();  // before the file's own sync, as for a rename
    if (again([&] { return ::fsync(handle); }) != 0) return failed_io(errno, DOSERR_WRITE_FAULT);
    return path ? sync_dir(dir) : HOST_OK;
}

HostStatus host_lock(int handle) {
    return again([&] { return ::flock(handle, LOCK_EX | LOCK_NB); }) == 0 ? HOST_OK : failed(errno);
}

HostStatus host_truncate(int handle, int64_t length) {
    if (length < 0) return failed(EINVAL);
    return again([&] { return ::ftruncate(handle, off_t(length)); }) == 0 ? HOST_OK : failed(errno);
}

HostStatus host_info(int handle, HostFileInfo* info) {
    struct stat st;
    if (fstat(handle, &st) != 0) return failed(errno);
    fill_info(st, info);
    return HOST_OK;
}

HostStatus host_set_mtime(int handle, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = 0;
    return futimens(handle, times) == 0 ? HOST_OK : failed(errno);
}

// The bottom of the platform's stack of host operations.
namespace {
// The host gives a thread whenever the system does: the platform finds out
// when it starts one.
HostStatus host_thread_ready() { return HOST_OK; }
}  // namespace

const HostOps host_table = {
    host_open,       host_create, host_create_new, host_create_temp, host_delete,    host_rename,
    host_path_info,  host_pread,  host_read,       host_write,       host_seek,      host_pwrite,
    host_start_writeback, host_close, host_drop_cache, host_commit,  host_lock,      host_truncate,
    host_info,       host_set_mtime, host_free_space, host_create_unnamed, host_link_new, host_rename_new,
    host_thread_ready,
};
