// clock_gettime and localtime_r behind the clock calls of platform/clock.h.
#include "platform/clock.h"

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

}  // namespace vek::platform
