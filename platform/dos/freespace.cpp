// Free space: what the user may still write on the host file system that
// holds a directory, as a 64-bit byte count, or the QUILVEX_FREE_<L> value
// that stands in for it. A file is measured by its own directory, which may
// be another file system than the drive's current directory (a mount point
// below it).
#include <string>

#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform/dos/plat_internal.h"

namespace {

int measure(const std::string& host_dir, uint64_t* bytes) {
    return plat_host->free_space(host_dir.c_str(), bytes) == HOST_OK ? 0 : -1;
}

void no_drive() { plat_fail(DOSERR_INVALID_DRIVE, host_error_of(CAUSE_NO_DRIVE)); }

// The drive a DOS path names: 1 = A, 0 = the current drive.
int path_drive(const char* dos_path) {
    unsigned char c = (unsigned char)dos_path[0];
    unsigned char letter = (unsigned char)(c | 0x20);
    return letter >= 'a' && letter <= 'z' && dos_path[1] == ':' ? letter - 'a' + 1 : 0;
}

// The host directory that holds the file at host: everything before its last "/".
std::string parent_dir(const std::string& host) {
    size_t slash = host.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : host.substr(0, slash);
}

}  // namespace

int dos_get_free(int drive, uint64_t* bytes) {
    dos_check_break();
    int idx = drive_index(drive);
    if (idx < 0) {
        no_drive();
        return -1;
    }
    if (plat_settings.free_set[idx]) {
        *bytes = plat_settings.free_bytes[idx];
        return 0;
    }
    int result = -1;
    if (!plat_guarded([&] { result = measure(drive_host_dir(idx), bytes); })) return -1;
    if (result == 0) return 0;
    return measure(plat_settings.drive_root[idx], bytes);
}

int dos_get_free_path(const char* dos_path, uint64_t* bytes) {
    int idx = drive_index(path_drive(dos_path));
    if (idx < 0) {
        no_drive();
        return -1;
    }
    if (plat_settings.free_set[idx]) {
        *bytes = plat_settings.free_bytes[idx];
        return 0;
    }
    int result = -1;
    if (!plat_guarded([&] {
            std::string host;
            if (host_path(dos_path, &host)) result = measure(parent_dir(host), bytes);
        }))
        return -1;
    return result;
}
