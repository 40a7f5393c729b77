// Linux host: local time through the C library's time zone rules.
#include <ctime>

#include "platform/host/host.h"

bool host_local_time(int64_t seconds, std::tm* local) {
    std::time_t t = std::time_t(seconds);
    return localtime_r(&t, local) != nullptr;
}

bool host_make_time(std::tm* local, int64_t* seconds) {
    std::time_t t = std::mktime(local);
    if (t == std::time_t(-1)) return false;
    *seconds = int64_t(t);
    return true;
}
