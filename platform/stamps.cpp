// File time stamps by handle: the modification time in local time, packed as
// the DOS file system packs it (2-second steps, years 1980 to 2107).
#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/dos.h"
#include "platform/plat_internal.h"

namespace {

constexpr int DOS_YEAR_MIN = 1980;
constexpr int DOS_YEAR_MAX = 2107;  // 7 bits of years from 1980

DosStamp pack(const std::tm& t) {
    DosStamp s;
    s.time = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    s.date = uint16_t(((t.tm_year + 1900 - DOS_YEAR_MIN) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    return s;
}

}  // namespace

int dos_get_ftime(int handle, DosStamp* stamp) {
    struct stat st;
    if (fstat(handle, &st) != 0) {
        plat_fail_errno(errno);
        return -1;
    }
    std::time_t t = st.st_mtime;
    std::tm lt;
    if (!localtime_r(&t, &lt)) {
        plat_fail(DOSERR_OTHER, EOVERFLOW);
        return -1;
    }
    int year = lt.tm_year + 1900;
    if (year < DOS_YEAR_MIN) {
        lt = std::tm{};
        lt.tm_year = DOS_YEAR_MIN - 1900;
        lt.tm_mday = 1;
    } else if (year > DOS_YEAR_MAX) {
        lt = std::tm{};
        lt.tm_year = DOS_YEAR_MAX - 1900;
        lt.tm_mon = 11;
        lt.tm_mday = 31;
        lt.tm_hour = 23;
        lt.tm_min = 59;
        lt.tm_sec = 58;
    }
    if (lt.tm_sec > 59) lt.tm_sec = 59;  // a leap second stays in its minute
    *stamp = pack(lt);
    return 0;
}

int dos_set_ftime(int handle, const DosStamp* stamp) {
    std::tm t{};
    t.tm_year = (stamp->date >> 9) + DOS_YEAR_MIN - 1900;
    t.tm_mon = ((stamp->date >> 5) & 0x0F) - 1;
    t.tm_mday = stamp->date & 0x1F;
    t.tm_hour = stamp->time >> 11;
    t.tm_min = (stamp->time >> 5) & 0x3F;
    t.tm_sec = (stamp->time & 0x1F) * 2;
    t.tm_isdst = -1;
    // mktime normalises what the fields cannot hold (month 13, hour 24).
    std::time_t when = std::mktime(&t);
    if (when == std::time_t(-1)) {
        plat_fail(DOSERR_OTHER, EOVERFLOW);
        return -1;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    if (futimens(handle, times) != 0) {
        plat_fail_errno(errno);
        return -1;
    }
    return 0;
}
