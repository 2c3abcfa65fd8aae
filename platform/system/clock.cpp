// platform/system: result codes and last error, environment, clock, loader, machine and user facts.
// Calls POSIX, Linux and the dynamic loader; of platform/ only platform/fs.
// clock_gettime, localtime_r and mktime behind the clock calls of platform/system/clock.h.
#include "platform/system/clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/fs/file_ops.h"

namespace vek::platform {

namespace {

// The override: the flag is read first (acquire) on every reading, the values after it.
struct OverrideState {
  std::atomic<bool> active{false};
  std::atomic<int64_t> realMicroseconds{0};
  std::atomic<int64_t> monotonicNanoseconds{0};
  std::atomic<int64_t> cpuHundredNanoseconds{0};
};

// A function-local static is ready at its first use, so other static initialisers can read the
// clock too.
OverrideState& TheOverride() {
  static OverrideState state;
  return state;
}

bool Overridden() { return TheOverride().active.load(std::memory_order_acquire); }

constexpr int64_t kFileTimeUnitsTo1970 = static_cast<int64_t>(kFileTimeOf1970);

int64_t RealTimeMicroseconds() {
  if (Overridden()) return TheOverride().realMicroseconds.load(std::memory_order_relaxed);
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // tv_nsec counts forward from tv_sec even before 1970: 1.5 s before it is tv_sec -2 and tv_nsec
  // 500000000, giving -1500000.
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

long long UtcMillisecondsNow() {
  // For example -1500 us gives -((1500 + 999) / 1000) = -2, where plain division would truncate to
  // -1.
  const int64_t us = RealTimeMicroseconds();
  // Floor, so an instant before 1970 keeps its millisecond.
  return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

uint64_t SystemTimeAsFileTime() {
  if (Overridden()) {
    // Ten units to the microsecond. The sum stays signed until the cast, so a negative reading
    // counts back from 1970.
    return static_cast<uint64_t>(TheOverride().realMicroseconds.load(std::memory_order_relaxed) * 10 +
                                 kFileTimeUnitsTo1970);
  }
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Computed from the timespec rather than from RealTimeMicroseconds, which would lose the last
  // digit: tv_nsec 123456789 gives 1234567 units here, not 1234560.
  return static_cast<uint64_t>(static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + kFileTimeUnitsTo1970);
}

bool PerformanceFrequency(int64_t* countsPerSecond) {
  timespec ts{};
  // The call only tests that the clock is there. Its resolution is dropped, because
  // PerformanceCounter counts nanoseconds whatever the clock's step.
  if (::clock_getres(CLOCK_MONOTONIC, &ts) != 0) return false;
  *countsPerSecond = 1000000000;
  return true;
}

namespace {

// A reading of clock in units of unitNanoseconds, or the overridden value.
bool ReadClock(clockid_t clock, int64_t unitNanoseconds, const std::atomic<int64_t>& overridden, int64_t* out) {
  // The stored value goes out unscaled, so the atomic passed in must already be in the caller's
  // unit.
  if (Overridden()) {
    *out = overridden.load(std::memory_order_relaxed);
    return true;
  }
  timespec ts{};
  // unitNanoseconds must divide 10^9 exactly. With 100, a reading of 2 s and 350 ns becomes 2 *
  // 10000000 + 3 = 20000003.
  if (::clock_gettime(clock, &ts) != 0) return false;
  *out = static_cast<int64_t>(ts.tv_sec) * (1000000000 / unitNanoseconds) + ts.tv_nsec / unitNanoseconds;
  return true;
}

}  // namespace

bool PerformanceCounter(int64_t* count) {
  return ReadClock(CLOCK_MONOTONIC, 1, TheOverride().monotonicNanoseconds, count);
}

bool CallingThreadCpuTime(int64_t* hundredNanoseconds) {
  return ReadClock(CLOCK_THREAD_CPUTIME_ID, 100, TheOverride().cpuHundredNanoseconds, hundredNanoseconds);
}

void SetClockOverride(const ClockOverride& value) {
  OverrideState& state = TheOverride();
  // The values go in before the flag's release store, so a reader whose acquire load sees the flag
  // newly set also sees them.
  state.realMicroseconds.store(value.realMicroseconds, std::memory_order_relaxed);
  state.monotonicNanoseconds.store(value.monotonicNanoseconds, std::memory_order_relaxed);
  state.cpuHundredNanoseconds.store(value.cpuHundredNanoseconds, std::memory_order_relaxed);
  state.active.store(true, std::memory_order_release);
}

void AdvanceClockOverride(int64_t microseconds, int64_t cpuMicroseconds) {
  OverrideState& state = TheOverride();
  if (!state.active.load(std::memory_order_acquire)) return;
  // Each reading has its own unit: advancing by 5 with 2 of CPU time adds 5 microseconds, 5000
  // nanoseconds and 20 hundred-nanosecond units.
  state.realMicroseconds.fetch_add(microseconds, std::memory_order_relaxed);
  state.monotonicNanoseconds.fetch_add(microseconds * 1000, std::memory_order_relaxed);
  state.cpuHundredNanoseconds.fetch_add(cpuMicroseconds * 10, std::memory_order_relaxed);
}

// The values stay behind unread; SetClockOverride overwrites them before it raises the flag again.
void ClearClockOverride() { TheOverride().active.store(false, std::memory_order_release); }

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
  // gmtime_r only splits the seconds into fields, with no zone applied; mktime then reads those
  // fields as local time. At UTC+1, 0 becomes 1970-01-01 00:00 local, which is -3600.
  if (::gmtime_r(&wall, &fields) == nullptr) return false;
  // gmtime_r left 0 here, which would make mktime take summer times as standard time. mktime
  // replaces the -1 with its own decision, reported below.
  fields.tm_isdst = -1;
  // Cleared first, because a successful mktime need not reset errno and an old error would make a
  // genuine -1 look like a failure.
  errno = 0;
  const time_t utc = ::mktime(&fields);  // re-reads TZ itself, as tzset would
  // -1 is also one second before 1970; errno tells the two apart.
  if (utc == static_cast<time_t>(-1) && errno != 0) return false;
  *utcSeconds = static_cast<long long>(utc);
  *daylightSaving = fields.tm_isdst > 0;
  return true;
}

bool UtcSecondsToLocalWallClock(long long utcSeconds, LocalWallClockFields* fields) {
  if (fields == nullptr) return false;
  const time_t utc = static_cast<time_t>(utcSeconds);
  tm local{};
  ::tzset();
  if (::localtime_r(&utc, &local) == nullptr) return false;
  fields->year = local.tm_year;
  fields->month = local.tm_mon;
  fields->day = local.tm_mday;
  fields->hour = local.tm_hour;
  fields->minute = local.tm_min;
  fields->second = local.tm_sec;
  return true;
}

namespace {
// tm_isdst stays 0, so a caller that wants daylight saving sets it afterwards. Fields are not
// range-checked: mktime and timegm carry the excess over, so month 12 becomes January of the next
// year.
tm FieldsToTm(const WallClockFields& fields) {
  tm out{};
  out.tm_year = fields.year;
  out.tm_mon = fields.month;
  out.tm_mday = fields.day;
  out.tm_hour = fields.hour;
  out.tm_min = fields.minute;
  out.tm_sec = fields.second;
  return out;
}
}  // namespace

bool LocalDaylightFieldsToUtcSeconds(const WallClockFields& fields, long long* utcSeconds) {
  if (utcSeconds == nullptr) return false;
  tm local = FieldsToTm(fields);
  // In a zone at UTC+1 with UTC+2 in summer, 12:00 in July gives 10:00 UTC.
  local.tm_isdst = 1;
  errno = 0;
  const time_t utc = ::mktime(&local);
  if (utc == static_cast<time_t>(-1) && errno != 0) return false;
  *utcSeconds = static_cast<long long>(utc);
  return true;
}

bool UtcFieldsToSeconds(const WallClockFields& fields, long long* utcSeconds) {
  if (utcSeconds == nullptr) return false;
  tm utcFields = FieldsToTm(fields);
  errno = 0;
  // timegm takes no notice of TZ, so no tzset is needed. Year 70, month 0, day 2 at midnight gives
  // 86400.
  const time_t utc = ::timegm(&utcFields);
  if (utc == static_cast<time_t>(-1) && errno != 0) return false;
  *utcSeconds = static_cast<long long>(utc);
  return true;
}

}  // namespace vek::platform
