// Linux host: the DOS error codes of the host's error numbers, and the
// error numbers that stand for failures the platform finds itself.
#include <cerrno>

#include "platform/host/host.h"

namespace {

int dos_code(int e) {
    switch (e) {
    case ENOENT: return DOSERR_FILE_NOT_FOUND;
    case ENOTDIR: case ENAMETOOLONG: return DOSERR_PATH_NOT_FOUND;
    // A loop of links is a name that is there and cannot be followed.
    case ELOOP: case EACCES: case EPERM: case EROFS: case EISDIR: case ETXTBSY: return DOSERR_ACCESS_DENIED;
    case ENOSPC: case EDQUOT: case EFBIG: return DOSERR_DISK_FULL;
    case EEXIST: return DOSERR_FILE_EXISTS;
    case ENOMEM: return DOSERR_NO_MEMORY;
    case ESPIPE: return DOSERR_SEEK;
    case EXDEV: return DOSERR_NOT_SAME_DEVICE;
    case EWOULDBLOCK: return DOSERR_LOCK_VIOLATION;
    default: return DOSERR_OTHER;
    }
}

}  // namespace

void plat_fail_errno(int host_errno) { plat_fail(dos_code(host_errno), host_errno); }

int host_error_for(int dos_error) {
    switch (dos_error) {
    case DOSERR_FILE_NOT_FOUND: case DOSERR_PATH_NOT_FOUND: return ENOENT;
    case DOSERR_ACCESS_DENIED: return EACCES;
    case DOSERR_NO_MEMORY: return ENOMEM;
    case DOSERR_INVALID_DRIVE: return ENODEV;
    case DOSERR_NOT_SAME_DEVICE: return EXDEV;
    case DOSERR_SEEK: return ESPIPE;
    case DOSERR_SHARING_VIOLATION: return EBUSY;
    case DOSERR_LOCK_VIOLATION: return EWOULDBLOCK;
    case DOSERR_DISK_FULL: return ENOSPC;
    case DOSERR_FILE_EXISTS: return EEXIST;
    default: return EIO;
    }
}

int host_error_of(HostCause cause) {
    switch (cause) {
    case CAUSE_TOO_LARGE: return EOVERFLOW;
    case CAUSE_INVALID: return EINVAL;
    case CAUSE_NOT_SEEKABLE: return ESPIPE;
    case CAUSE_NO_DRIVE: return ENOENT;
    case CAUSE_NOT_FOUND: return ENOENT;
    case CAUSE_NO_CP932: return EILSEQ;
    case CAUSE_NO_ROOM: return ERANGE;
    case CAUSE_NO_THREAD: return EAGAIN;
    }
    return EINVAL;
}
