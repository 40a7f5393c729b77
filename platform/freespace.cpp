// Free space of a drive: what the user may still write on the host file
// system holding the drive's current directory, as a 64-bit byte count, or
// the QUILVEX_FREE_<L> value that stands in for it.
#include <cerrno>
#include <string>

#include <sys/statvfs.h>

#include "platform/dos.h"
#include "platform/plat_internal.h"

int dos_get_free(int drive, uint64_t* bytes) {
    dos_check_break();
    int idx = drive_index(drive);
    if (idx < 0) {
        plat_fail(DOSERR_INVALID_DRIVE, ENOENT);
        return -1;
    }
    if (plat_settings.free_set[idx]) {
        *bytes = plat_settings.free_bytes[idx];
        return 0;
    }
    struct statvfs fs;
    std::string dir = drive_host_dir(idx);
    if (statvfs(dir.c_str(), &fs) != 0 && statvfs(plat_settings.drive_root[idx].c_str(), &fs) != 0) {
        plat_fail_errno(errno);
        return -1;
    }
    *bytes = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
    return 0;
}
