// The real-time clock and the local time-zone offset, as the time value reads them.
#pragma once

#include <veksys/export.h>

namespace vek::platform {

// UTC milliseconds since 1970-01-01 (negative before it) from the real-time clock.
VEK_API long long UtcMillisecondsNow();

// The local offset from UTC at this moment, in seconds east, daylight saving included when in
// force. The time-zone setting (TZ) is read anew at each call, so a change takes effect at once.
VEK_API long LocalUtcOffsetSecondsNow();

// mktime of a local wall-clock time given as seconds since 1970 of its broken-down fields, with
// daylight saving left for the zone's rules to decide (tm_isdst -1): the UTC seconds, and in
// *daylightSaving whether daylight saving is in force then. false when mktime fails. TZ is read
// anew at each call.
VEK_API bool LocalWallClockToUtcSeconds(long long wallSeconds, long long* utcSeconds, bool* daylightSaving);

// The performance counter: CLOCK_MONOTONIC in nanoseconds, so its frequency is a constant known
// at load. false when the clock cannot be read.
inline constexpr long long kPerformanceCounterFrequency = 1000000000;
VEK_API bool ReadPerformanceCounter(long long* count);

}  // namespace vek::platform
