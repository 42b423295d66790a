// Local time from the realtime clock through localtime_r (thread-safe).
#include "platform/local_time.h"

namespace platform {

LocalTime ToLocalTime(const timespec& ts) {
    LocalTime t;
    std::tm tm{};
    time_t secs = ts.tv_sec;
    // On failure the LocalTime defaults, 1970-01-01 00:00:00.000, are returned.
    if (::localtime_r(&secs, &tm) == nullptr) return t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    long ms = ts.tv_nsec / 1000000;
    // Clamped so that any tv_nsec still yields 0..999.
    t.millisecond = ms < 0 ? 0 : (ms > 999 ? 999 : static_cast<int>(ms));
    return t;
}

LocalTime LocalTimeNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ToLocalTime(ts);
}

}  // namespace platform
