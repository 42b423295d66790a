// Local wall-clock time broken into the fields the logs and file names print.
// Code that stamps texts with the time takes a LocalTimeSource, so tests can
// hand in a fixed or stepped time instead of the system clock.
#pragma once

#include <ctime>
#include <functional>

namespace platform {

struct LocalTime {
    int year = 1970;  // e.g. 2007
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;  // 0..999
};

// Breaks a point of the realtime clock into local time fields.
LocalTime ToLocalTime(const timespec& ts);

// The current local time from CLOCK_REALTIME.
LocalTime LocalTimeNow();

// Where time-stamping code gets "now"; an empty source means LocalTimeNow.
using LocalTimeSource = std::function<LocalTime()>;

}  // namespace platform
