// Linux host: the program's arguments and environment, directories, drive
// C at the root, free space and the descriptions of error numbers.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/host/host.h"
#include "platform/host/linux/host_linux.h"
#include "platform/dos/plat_internal.h"

// Answers the platform's questions about the process and its file system by direct POSIX calls,
// handing results back through out-parameters or by value. Nothing is cached here, so a changed
// environment or working directory shows at the next call. Directory lookups report failure by
// false alone, while the free-space query also records errno.
extern char** environ;

std::vector<std::string> host_arguments(int argc, char** argv) { return {argv, argv + argc}; }

// A variable set to an empty string gives true; an unset one gives false and leaves *value
// untouched.
bool host_getenv(const char* name, std::string* value) {
    const char* v = std::getenv(name);
    if (!v) return false;
    *value = v;
    return true;
}

std::vector<std::string> host_environment() {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
    return entries;
}

bool host_working_dir(std::string* dir) {
    std::vector<char> buf(4096);
    // ERANGE means the path did not fit, so the buffer doubles (4096, 8192, ...) until it does;
    // other errors end the search.
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) return false;
        buf.resize(buf.size() * 2);
    }
    *dir = buf.data();
    return true;
}

bool host_canonical_dir(const char* dir, std::string* canonical) {
    // With a null buffer realpath allocates the result, which must be freed on both outcomes
    // below.
    char* real = realpath(dir, nullptr);
    if (!real) return false;
    struct stat st;
    bool ok = stat(real, &st) == 0 && S_ISDIR(st.st_mode);
    if (ok) *canonical = real;
    std::free(real);
    return ok;
}

void host_drives(std::string* root, int count, int* current) {
    constexpr int DRIVE_C = 2;
    for (int i = 0; i < count; ++i) root[i].clear();
    if (count > DRIVE_C) root[DRIVE_C].assign(1, '/');
    *current = DRIVE_C;
}

bool host_drive_dir(int, std::string* dir) { return host_working_dir(dir); }

bool host_path_under(const std::string& path, const std::string& root, std::string* below) {
    if (path.compare(0, root.size(), root) != 0) return false;
    if (path.size() == root.size()) {
        below->clear();
        return true;
    }
    // A root such as "/" already ends in the separator: "/tmp" gives "tmp", where the test below
    // would look at 't' and refuse.
    if (root.back() == '/') {
        *below = path.substr(root.size());
        return true;
    }
    // The prefix must end at a component boundary: under "/a/b", "/a/b/c" gives "c" but "/a/bc" is
    // refused.
    if (path[root.size()] != '/') return false;
    *below = path.substr(root.size() + 1);
    return true;
}

HostStatus host_free_space(const char* dir, uint64_t* bytes) {
    struct statvfs fs;
    if (statvfs(dir, &fs) != 0) {
        plat_fail_errno(errno);
        return HOST_FAILED;
    }
    *bytes = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
    return HOST_OK;
}

std::string host_error_text(int host_errno) { return std::strerror(host_errno); }

int host_adopt(intptr_t native) {
    linux_fd_closed(int(native));  // whatever the number was before, it is looked at afresh
    return int(native);
}
intptr_t host_native(int handle) { return handle; }
