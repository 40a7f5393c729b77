// Windows host: local time through the system's time zone, with the
// daylight-saving rule of the date itself (SystemTimeToTzSpecificLocalTime),
// not the one in force today as FileTimeToLocalFileTime would take.
#include <ctime>

#include "platform/host/host.h"
#include "platform/host/windows/host_windows.h"

namespace {

constexpr int64_t EPOCH_1970 = 116444736000000000LL;  // 100-ns ticks from 1601 to 1970
constexpr int64_t TICKS = 10000000LL;
constexpr int64_t DAY = 86400;

// Days from 1970-01-01 to the proleptic Gregorian date (month 1 to 12).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t* y, int* m, int* d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    *d = int(doy - (153 * mp + 2) / 5 + 1);
    *m = int(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

bool host_local_time(int64_t seconds, std::tm* local) {
    int64_t ticks = seconds * TICKS + EPOCH_1970;
    if (ticks < 0) return false;
    FILETIME ft;
    ft.dwLowDateTime = DWORD(uint64_t(ticks));
    ft.dwHighDateTime = DWORD(uint64_t(ticks) >> 32);
    SYSTEMTIME utc, lt;
    if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &lt))
        return false;
    *local = std::tm{};
    local->tm_year = lt.wYear - 1900;
    local->tm_mon = lt.wMonth - 1;
    local->tm_mday = lt.wDay;
    local->tm_hour = lt.wHour;
    local->tm_min = lt.wMinute;
    local->tm_sec = lt.wSecond;
    local->tm_wday = lt.wDayOfWeek;
    local->tm_yday = int(days_from_civil(lt.wYear, lt.wMonth, lt.wDay) - days_from_civil(lt.wYear, 1, 1));
    local->tm_isdst = -1;
    return true;
}

// The fields normalised as mktime does (month 12 is January of the next
// year, second 60 the next minute), then read as a local time of the zone.
bool host_make_time(std::tm* local, int64_t* seconds) {
    int64_t year = int64_t(local->tm_year) + 1900 + floor_div(local->tm_mon, 12);
    int64_t month = local->tm_mon - floor_div(local->tm_mon, 12) * 12 + 1;
    int64_t flat = (days_from_civil(year, month, 1) + local->tm_mday - 1) * DAY +
                   int64_t(local->tm_hour) * 3600 + int64_t(local->tm_min) * 60 + local->tm_sec;
    int64_t days = floor_div(flat, DAY), rest = flat - days * DAY;
    int64_t y;
    int m, d;
    civil_from_days(days, &y, &m, &d);
    if (y < 1601 || y > 30827) return false;
    SYSTEMTIME lt{}, utc;
    lt.wYear = WORD(y);
    lt.wMonth = WORD(m);
    lt.wDay = WORD(d);
    lt.wHour = WORD(rest / 3600);
    lt.wMinute = WORD(rest / 60 % 60);
    lt.wSecond = WORD(rest % 60);
    FILETIME ft;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &lt, &utc) || !SystemTimeToFileTime(&utc, &ft))
        return false;
    int64_t ticks = int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) - EPOCH_1970;
    *seconds = floor_div(ticks, TICKS);
    local->tm_year = int(y - 1900);
    local->tm_mon = m - 1;
    local->tm_mday = d;
    local->tm_hour = lt.wHour;
    local->tm_min = lt.wMinute;
    local->tm_sec = lt.wSecond;
    local->tm_wday = int(floor_div(days + 4, 7) * -7 + days + 4);  // 1970-01-01 was a Thursday
    local->tm_yday = int(days - days_from_civil(y, 1, 1));
    local->tm_isdst = -1;
    return true;
}
