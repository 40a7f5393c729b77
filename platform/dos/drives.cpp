// The drive table A to Z and the way a DOS path reaches the host: the drive
// is dropped, its host root goes in front, and every single-byte "\" or "/"
// separates (the second byte of a double-byte character never does).
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform/dos/plat_internal.h"
#include "platform/dos/startup.h"

namespace {

struct Drive {
    std::string root;             // canonical host directory, "" = not mapped
    std::vector<std::string> cwd; // current directory below the root, host names
    bool cwd_ok = false;          // the current directory has a code page 932 form
    std::string cwd_dos;          // that form: "HOME\U\LOGS", "" for the root
};

Drive drives[PLAT_DRIVES];
int current_drive = 2;  // 0 = A
bool drives_ready = false;  // set up by plat_startup, or on first use

// Code that runs without plat_startup (unit tests of other folders) gets the
// table that the environment gives.
void ensure_ready() {
    if (!drives_ready) plat_reload();
    drives_ready = true;
}

// Splits a code page 932 path into its components, double-byte aware.
std::vector<std::string> dos_components(const char* p) {
    std::vector<std::string> parts;
    std::string part;
    for (; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c == '\\' || c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else if (sjis_lead(c) && p[1]) {
            part += *p++;
            part += *p;
        } else {
            part += *p;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

bool ends_in_separator(const char* p) {
    bool last = false;
    for (; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        last = c == '\\' || c == '/';
        if (sjis_lead(c) && p[1]) ++p;
    }
    return last;
}

std::string join_host(const std::string& root, const std::vector<std::string>& parts) {
    std::string path = root;
    for (auto& part : parts) {
        if (path.empty() || path.back() != '/') path += '/';
        path += part;
    }
    return path;
}

void set_cwd(Drive* d, const std::string& host_cwd) {
    d->cwd.clear();
    d->cwd_ok = true;
    d->cwd_dos.clear();
    std::string below;
    if (!host_path_under(host_cwd, d->root, &below)) return;
    size_t i = 0;
    while (i < below.size()) {
        size_t j = below.find('/', i);
        if (j == std::string::npos) j = below.size();
        if (j > i) d->cwd.push_back(below.substr(i, j - i));
        i = j + 1;
    }
    for (auto& name : d->cwd) {
        std::string dos;
        if (!host_to_cp932(name, &dos)) {
            d->cwd_ok = false;
            d->cwd_dos.clear();
            return;
        }
        if (!d->cwd_dos.empty()) d->cwd_dos += '\\';
        d->cwd_dos += dos;
    }
}

void fail(int dos_error, HostCause cause) { plat_fail(dos_error, host_error_of(cause)); }

}  // namespace

// A mapped drive's current directory is the host working directory when
// that lies inside its root; a drive the host has of itself keeps the one
// the host gives it.
void drives_setup(const PlatSettings& s) {
    drives_ready = true;
    std::string host_cwd;
    if (!host_working_dir(&host_cwd)) host_cwd.clear();
    for (int i = 0; i < PLAT_DRIVES; ++i) {
        drives[i] = Drive();
        drives[i].root = s.drive_root[i];
        if (drives[i].root.empty()) continue;
        std::string dir;
        if (!s.drive_own[i] || !host_drive_dir(i, &dir)) dir = host_cwd;
        set_cwd(&drives[i], dir);
    }
    current_drive = s.default_drive;
}

int drive_index(int drive) {
    ensure_ready();
    int idx = drive == 0 ? current_drive : drive - 1;
    if (idx < 0 || idx >= PLAT_DRIVES || drives[idx].root.empty()) return -1;
    return idx;
}

std::string drive_host_dir(int idx) { return join_host(drives[idx].root, drives[idx].cwd); }

bool host_path(const char* dos_path, std::string* host) {
    const char* p = dos_path;
    int drive = 0;
    unsigned char c0 = (unsigned char)p[0];
    if (((c0 | 0x20) >= 'a' && (c0 | 0x20) <= 'z') && p[1] == ':') {
        drive = (c0 | 0x20) - 'a' + 1;
        p += 2;
    }
    int idx = drive_index(drive);
    if (idx < 0) {
        fail(DOSERR_INVALID_DRIVE, CAUSE_NO_DRIVE);
        return false;
    }
    const Drive& d = drives[idx];
    bool absolute = *p == '\\' || *p == '/';
    std::vector<std::string> parts;
    if (!absolute) {
        if (!d.cwd_ok) {
            fail(DOSERR_PATH_NOT_FOUND, CAUSE_NO_CP932);
            return false;
        }
        parts = d.cwd;
    }
    for (auto& name : dos_components(p)) {
        if (name == ".") continue;
        if (name == "..") {
            if (parts.empty()) {  // above the drive's root
                fail(DOSERR_PATH_NOT_FOUND, CAUSE_NOT_FOUND);
                return false;
            }
            parts.pop_back();
            continue;
        }
        std::string h;
        if (!cp932_to_host(name, &h)) {
            fail(DOSERR_PATH_NOT_FOUND, CAUSE_NO_CP932);
            return false;
        }
        parts.push_back(h);
    }
    *host = join_host(d.root, parts);
    // A trailing separator names a directory; keep it for the host to check.
    if (!parts.empty() && ends_in_separator(p)) *host += '/';
    return true;
}

int dos_get_drive() {
    dos_check_break();
    ensure_ready();
    return current_drive;
}

int dos_get_cwd(int drive, char* buf, size_t size) {
    dos_check_break();
    int idx = drive_index(drive);
    if (idx < 0) {
        fail(DOSERR_INVALID_DRIVE, CAUSE_NO_DRIVE);
        return -1;
    }
    const Drive& d = drives[idx];
    if (!d.cwd_ok) {
        fail(DOSERR_PATH_NOT_FOUND, CAUSE_NO_CP932);
        return -1;
    }
    if (d.cwd_dos.size() + 1 > size) {
        fail(DOSERR_OTHER, CAUSE_NO_ROOM);
        return -1;
    }
    std::memcpy(buf, d.cwd_dos.c_str(), d.cwd_dos.size() + 1);
    return 0;
}
