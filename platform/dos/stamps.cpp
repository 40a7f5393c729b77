// File time stamps by handle: the modification time in local time, packed as
// the DOS file system packs it (2-second steps, years 1980 to 2107).
#include <ctime>

#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform/dos/plat_internal.h"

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
    dos_check_break();
    HostFileInfo info;
    if (plat_host->info(handle, &info) != HOST_OK) return -1;
    std::tm lt;
    if (!host_local_time(info.mtime, &lt)) {
        plat_fail(DOSERR_OTHER, host_error_of(CAUSE_TOO_LARGE));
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
    dos_check_break();
    std::tm t{};
    t.tm_year = (stamp->date >> 9) + DOS_YEAR_MIN - 1900;
    t.tm_mon = ((stamp->date >> 5) & 0x0F) - 1;
    t.tm_mday = stamp->date & 0x1F;
    t.tm_hour = stamp->time >> 11;
    t.tm_min = (stamp->time >> 5) & 0x3F;
    t.tm_sec = (stamp->time & 0x1F) * 2;
    t.tm_isdst = -1;
    // The host normalises what the fields cannot hold (month 13, hour 24).
    int64_t when;
    if (!host_make_time(&t, &when)) {
        plat_fail(DOSERR_OTHER, host_error_of(CAUSE_TOO_LARGE));
        return -1;
    }
    return plat_host->set_mtime(handle, when) == HOST_OK ? 0 : -1;
}
