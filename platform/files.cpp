// DOS file services on host file descriptors: open, create, read, write,
// seek, close, delete, length, existence, and the DOS error code of the last
// failed call (the host's error number is kept for dos_perror).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/plat_internal.h"

namespace {

// Per thread: a stream's copying thread keeps its own, handed to the caller
// that waits for its copies.
thread_local int last_dos_error = DOSERR_NONE;
thread_local int last_host_errno = 0;

// Errors without a case of their own, such as EINVAL or EIO, become DOSERR_OTHER; the host number
// kept beside the code still tells them apart.
int dos_code(int e) {
    switch (e) {
    case ENOENT: return DOSERR_FILE_NOT_FOUND;
    case ENOTDIR: return DOSERR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: case EISDIR: case ETXTBSY: return DOSERR_ACCESS_DENIED;
    case ENOSPC: case EDQUOT: case EFBIG: return DOSERR_DISK_FULL;
    case EEXIST: return DOSERR_FILE_EXISTS;
    default: return DOSERR_OTHER;
    }
}

// A missing file in a missing directory is a path that was not found.
void fail_on_path(const std::string& host, int e) {
    if (e == ENOENT) {
        // The search starts one byte before the end so that a trailing slash is not taken for the
        // separator: "/a/b/" gives the parent "/a". A name with no slash has no parent to test and
        // stays a file not found.
        size_t slash = host.find_last_of('/', host.size() > 1 ? host.size() - 2 : 0);
        std::string parent = slash == 0 ? "/" : host.substr(0, slash);
        struct stat st;
        if (slash != std::string::npos && stat(parent.c_str(), &st) != 0) {
            plat_fail(DOSERR_PATH_NOT_FOUND, e);
            return;
        }
    }
    plat_fail_errno(e);
}

int open_host(const char* path, int flags, mode_t perm) {
    std::string host;
    if (!host_path(path, &host)) return -1;
    int fd = ::open(host.c_str(), flags | O_CLOEXEC, perm);
    if (fd < 0) {
        fail_on_path(host, errno);
        return -1;
    }
    struct stat st;
    // The host lets a directory be opened read-only, so this can be seen only after the open.
    // Opening one for writing fails earlier with EISDIR, which dos_code maps to the same DOS code.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // a directory is no file on DOS
        ::close(fd);
        plat_fail(DOSERR_ACCESS_DENIED, EISDIR);
        return -1;
    }
    return fd;
}

}  // namespace

// Sets both numbers together so that they describe the same failure. Successful calls leave them
// alone, so they mean something only after a call has reported failure.
void plat_fail(int dos_error, int host_errno) {
    last_dos_error = dos_error;
    last_host_errno = host_errno;
}
void plat_fail_errno(int host_errno) { plat_fail(dos_code(host_errno), host_errno); }
int plat_host_errno() { return last_host_errno; }
int dos_last_error() { return last_dos_error; }

int dos_open(const char* path, int mode) {
    // Any mode other than the two writing ones opens for reading only.
    int flags = mode == DOS_WRITE ? O_WRONLY : mode == DOS_RDWR ? O_RDWR : O_RDONLY;
    return open_host(path, flags, 0);
}

int dos_create(const char* path) { return open_host(path, O_RDWR | O_CREAT | O_TRUNC, 0666); }

// O_EXCL makes the test for an existing name and the creation one step, so two programs cannot
// both create it; the loser gets DOSERR_FILE_EXISTS. The file is open to its owner alone.
int dos_create_new(const char* path) {
    return open_host(path, O_RDWR | O_CREAT | O_EXCL, 0600);
}

int32_t dos_read(int handle, void* buf, uint32_t count) {
    dos_check_break();
    // The count read must fit the signed result, so a larger request is cut down and comes back
    // short.
    if (count > INT32_MAX) count = INT32_MAX;
    char* p = static_cast<char*>(buf);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::read(handle, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            plat_fail_errno(errno);
            // Bytes already read are not lost to a later error: the call returns their count, with
            // the error state set all the same. Only an error before the first byte gives -1.
            return done ? int32_t(done) : -1;
        }
        if (n == 0) break;
        done += uint32_t(n);
    }
    return int32_t(done);
}

int32_t dos_write(int handle, const void* buf, uint32_t count) {
    dos_check_break();
    if (count > INT32_MAX) {
        plat_fail(DOSERR_OTHER, EINVAL);
        return -1;
    }
    const char* p = static_cast<const char*>(buf);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(handle, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // If 600 of 1000 bytes go out and the disk is then full, the result is 600 with
        // DOSERR_DISK_FULL set; if none fit it is 0, not -1. Callers must compare the result with
        // count to notice. A write that takes nothing without an error is treated as a full disk,
        // which also keeps the loop from spinning.
        if (n <= 0) {
            int e = n < 0 ? errno : ENOSPC;
            plat_fail_errno(e);
            // A full disk takes what fits, as DOS does; other failures count
            // as failures unless part was written.
            if (done == 0 && dos_code(e) != DOSERR_DISK_FULL) return -1;
            return int32_t(done);
        }
        done += uint32_t(n);
    }
    return int32_t(done);
}

int32_t dos_seek(int handle, int32_t offset, int origin) {
    int whence = origin == DOS_SEEK_CUR ? SEEK_CUR : origin == DOS_SEEK_END ? SEEK_END : SEEK_SET;
    off_t pos = ::lseek(handle, offset, whence);
    if (pos < 0) {
        plat_fail_errno(errno);
        return -1;
    }
    // Positions above 2147483647 do not fit the result and are reported as a failure instead of a
    // wrapped number.
    if (pos > INT32_MAX) {
        plat_fail(DOSERR_OTHER, EOVERFLOW);
        return -1;
    }
    return int32_t(pos);
}

int dos_close(int handle) {
    // Not repeated after an interruption: Linux releases the descriptor even then, and a second
    // close could hit a file another thread has just opened under the same number.
    if (::close(handle) != 0) {
        plat_fail_errno(errno);
        return -1;
    }
    return 0;
}

int dos_delete(const char* path) {
    std::string host;
    if (!host_path(path, &host)) return -1;
    if (::unlink(host.c_str()) != 0) {
        fail_on_path(host, errno);
        return -1;
    }
    return 0;
}

int32_t dos_filelength(int handle) {
    struct stat st;
    if (fstat(handle, &st) != 0) {
        plat_fail_errno(errno);
        return -1;
    }
    if (st.st_size > INT32_MAX) {
        plat_fail(DOSERR_OTHER, EOVERFLOW);
        return -1;
    }
    return int32_t(st.st_size);
}

int dos_exists(const char* path) {
    std::string host;
    struct stat st;
    // Any kind of entry counts, directories included, although open_host refuses those.
    return host_path(path, &host) && stat(host.c_str(), &st) == 0 ? 1 : 0;
}

int dos_same_file(const char* a, const char* b) {
    std::string ha, hb;
    struct stat sa, sb;
    if (!host_path(a, &ha) || !host_path(b, &hb)) return 0;
    if (stat(ha.c_str(), &sa) != 0 || stat(hb.c_str(), &sb) != 0) return 0;
    // Device and inode identify the file itself, so two spellings, a symbolic link or a hard link
    // all compare equal. A path that cannot be examined gives 0.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 1 : 0;
}

// First forms of the calls that keep the log safe; the host side will take them over.
#include <sys/file.h>
namespace {
// Finds the directory of an open file through the link the kernel keeps for its descriptor. The
// result is empty when the link cannot be read or holds no slash, as for a pipe.
std::string handle_dir(int handle) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = readlink(link, buf.data(), PATH_MAX);
    if (n <= 0) return std::string();
    std::string path(buf.data(), size_t(n));
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : (slash == 0 ? "/" : path.substr(0, slash));
}
int sync_dir(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        plat_fail_errno(errno);
        return -1;
    }
    int r = ::fsync(fd);
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    if (r != 0) {
        plat_fail_errno(e);
        return -1;
    }
    return 0;
}
// "/x/y" gives "/x", "/y" gives "/" and a bare "y" gives ".", so the result can always be handed
// to open.
std::string parent_of(const std::string& host) {
    size_t slash = host.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : host.substr(0, slash));
}
}  // namespace

// Syncing a file does not by itself make its directory entry durable, so a newly created file
// could lose its name in a crash. The directory is therefore synced as well, after the contents;
// what is not a regular file has no need of it.
int dos_commit(int handle) {
    if (::fsync(handle) != 0) {
        plat_fail_errno(errno);
        return -1;
    }
    struct stat st;
    if (fstat(handle, &st) == 0 && !S_ISREG(st.st_mode)) return 0;
    std::string dir = handle_dir(handle);
    return dir.empty() ? 0 : sync_dir(dir);
}

int dos_rename(const char* from, const char* to) {
    std::string hf, ht;
    if (!host_path(from, &hf) || !host_path(to, &ht)) return -1;
    if (::rename(hf.c_str(), ht.c_str()) != 0) {
        fail_on_path(ht, errno);
        return -1;
    }
    // The directory that gained the name is synced before the one that lost it, so the new name is
    // on disk first. A failure here returns -1 although the rename itself has taken place.
    if (sync_dir(parent_of(ht)) != 0) return -1;
    return parent_of(hf) == parent_of(ht) ? 0 : sync_dir(parent_of(hf));
}

int dos_lock(int handle) {
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting. The lock belongs to the
    // open file and goes when its last descriptor is closed.
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        plat_fail(e == EWOULDBLOCK ? DOSERR_LOCK_VIOLATION : dos_code(e), e);
        return -1;
    }
    return 0;
}

int dos_truncate(int handle, int32_t length) {
    // A negative length never reaches the host, so errno says nothing about it and EINVAL is
    // supplied below.
    if (length < 0 || ::ftruncate(handle, length) != 0) {
        plat_fail_errno(length < 0 ? EINVAL : errno);
        return -1;
    }
    return 0;
}

int dos_devinfo(int handle, uint16_t* info) {
    struct stat st;
    if (fstat(handle, &st) != 0) {
        plat_fail_errno(errno);
        return -1;
    }
    *info = S_ISREG(st.st_mode) ? 0 : DOS_DEVINFO_DEVICE;
    return 0;
}

int dos_size64(int handle, int64_t* size) {
    struct stat st;
    if (fstat(handle, &st) != 0) {
        plat_fail_errno(errno);
        return -1;
    }
    // Pipes and terminals have no length, so they fail here instead of reporting a meaningless
    // size.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        plat_fail(DOSERR_OTHER, ESPIPE);
        return -1;
    }
    *size = int64_t(st.st_size);
    return 0;
}

int dos_create_temp(const char* path, int* name_kept) {
    // Once unlinked, the file lives on without a name until its descriptor is closed, so nothing
    // remains even if the program dies. When the name could not be removed, *name_kept is 1 and
    // the deletion is left to the caller.
    int fd = dos_create_new(path);
    if (fd < 0) return -1;
    std::string host;
    *name_kept = !(host_path(path, &host) && ::unlink(host.c_str()) == 0);
    return fd;
}
