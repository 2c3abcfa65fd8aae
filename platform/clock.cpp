// clock_gettime, localtime_r and mktime behind the clock calls of platform/clock.h.
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace vek::platform {

long long UtcMillisecondsNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long LocalUtcOffsetSecondsNow() {
  // localtime_r alone keeps the zone it read first; tzset re-reads TZ (under glibc's own lock).
  ::tzset();
  const time_t now = ::time(nullptr);
  tm local{};
  if (::localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

bool LocalWallClockToUtcSeconds(long long wallSeconds, long long* utcSeconds, bool* daylightSaving) {
  const time_t wall = static_cast<time_t>(wallSeconds);
  tm fields{};
  if (::gmtime_r(&wall, &fields) == nullptr) return false;
  fields.tm_isdst = -1;
  ::tzset();
  errno = 0;
  const time_t utc = ::mktime(&fields);
  // -1 is also one second before 1970; errno tells the two apart.
  if (utc == static_cast<time_t>(-1) && errno != 0) return false;
  *utcSeconds = static_cast<long long>(utc);
  *daylightSaving = fields.tm_isdst > 0;
  return true;
}

bool ReadPerformanceCounter(long long* count) {
  timespec ts{};
  if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  *count = static_cast<long long>(ts.tv_sec) * kPerformanceCounterFrequency + ts.tv_nsec;
  return true;
}

}  // namespace vek::platform
