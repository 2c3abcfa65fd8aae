// The real-time clock and the local time-zone offset, as the time value reads them; the
// monotonic counter and the calling thread's CPU time, as the timer reads them; and one test
// override that fixes all of them for tests that need exact readings.
#pragma once

#include <cstdint>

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

// localtime_r of UTC seconds: the local wall-clock fields (year since 1900, month 0-11, day of
// the month 1-31). false when the time cannot be converted. TZ is read anew at each call.
struct WallClockFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
using LocalWallClockFields = WallClockFields;
VEK_API bool UtcSecondsToLocalWallClock(long long utcSeconds, LocalWallClockFields* fields);

// mktime of local wall-clock fields (year since 1900, month 0-11) with daylight saving taken as
// in force (tm_isdst 1), as _mktime64 of such fields: the UTC seconds; false when mktime fails.
// TZ is read anew at each call.
VEK_API bool LocalDaylightFieldsToUtcSeconds(const WallClockFields& fields, long long* utcSeconds);
// timegm of UTC fields, as _mkgmtime64: the seconds since 1970; false when they cannot be converted.
VEK_API bool UtcFieldsToSeconds(const WallClockFields& fields, long long* utcSeconds);

// GetSystemTimeAsFileTime: 100-nanosecond units since 1601-01-01 UTC from the real-time clock.
VEK_API uint64_t SystemTimeAsFileTime();

// QueryPerformanceFrequency and QueryPerformanceCounter over CLOCK_MONOTONIC: counts per second
// (10^9, nanoseconds) and the current count. false when the monotonic clock cannot be read.
VEK_API bool PerformanceFrequency(int64_t* countsPerSecond);
VEK_API bool PerformanceCounter(int64_t* count);

// GetThreadTimes of the calling thread: its kernel plus user time in 100-nanosecond units
// (CLOCK_THREAD_CPUTIME_ID). false when it cannot be read.
VEK_API bool CallingThreadCpuTime(int64_t* hundredNanoseconds);

// Test override, for every thread at once: while set, the real-time readings above
// (UtcMillisecondsNow, SystemTimeAsFileTime) answer realMicroseconds since 1970 plus the
// microseconds it was advanced by, the performance counter answers monotonicNanoseconds and
// the thread CPU time cpuHundredNanoseconds (for every thread). The zone offset stays the
// system's (tests set TZ). Thread-safe; meant to be set while no other thread reads the clock.
struct ClockOverride {
  int64_t realMicroseconds = 0;
  int64_t monotonicNanoseconds = 0;
  int64_t cpuHundredNanoseconds = 0;
};
VEK_API void SetClockOverride(const ClockOverride& value);
// Moves the overridden readings forward: real time and the counter by microseconds, the CPU
// time by cpuMicroseconds. Nothing without an override.
VEK_API void AdvanceClockOverride(int64_t microseconds, int64_t cpuMicroseconds = 0);
// Back to the system clocks.
VEK_API void ClearClockOverride();

}  // namespace vek::platform
