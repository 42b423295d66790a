// The clocks that script built-ins read: the calendar clock (seconds since
// 1970-01-01 00:00 UTC) and the 32-bit millisecond tick count. Tests replace
// both with fixed values through a process-wide override, so that date and
// time rules are checked without depending on when the test runs.
//
// Local time is the C library's: it follows the TZ environment variable as
// read by tzset().
#pragma once

#include <cstdint>

namespace platform {

// Seconds since 1970-01-01 00:00 UTC, or the test override.
int64_t WallClockSeconds();

// Milliseconds of CLOCK_MONOTONIC in 32 bits, wrapping after about 49.7
// days, or the test override.
uint32_t TickCount();

// Fixes both clocks at the given values until ClearTestClock(). Any thread
// may call these; readers see the change at their next read.
void SetTestClock(int64_t unixSeconds, uint32_t tickMs);
void ClearTestClock();

}  // namespace platform
