// VEKSysTSTime as a value: construction, copies, comparisons, calendar fields and the clock.
#include <veksys/systime.h>

#include "containers/time_limits.h"
#include "platform/system/clock.h"

using namespace vek::containers;

namespace {
constexpr long long kNsPerMicrosecond = 1000;
constexpr long long kNsPerMillisecond = 1000 * kNsPerMicrosecond;
constexpr long long kNsPerSecond = 1000 * kNsPerMillisecond;
constexpr long long kSecondsPerHour = 3600;
}  // namespace

// The default value is day number 0 at midnight, marked UTC.
VEKSysTSTime::VEKSysTSTime() : m_day(0), m_nanoseconds(0), m_zone(VEKSysTSTime_UTC) {}

VEKSysTSTime::VEKSysTSTime(const VEKSysTSTime& other)
    : m_day(other.m_day), m_nanoseconds(other.m_nanoseconds), m_zone(other.m_zone) {}

// Plain field copies with nothing owned, so assigning an object to itself is harmless.
VEKSysTSTime& VEKSysTSTime::operator=(const VEKSysTSTime& other) {
  m_day = other.m_day;
  m_nanoseconds = other.m_nanoseconds;
  m_zone = other.m_zone;
  return *this;
}

VEKSysTSTime::~VEKSysTSTime() {
  m_day = 0;
  m_nanoseconds = 0;
  m_zone = VEKSysTSTime_UTC;
}

// The zone takes part in equality but is never converted: the same day and time of day under two
// zones compare unequal.
bool VEKSysTSTime::operator==(const VEKSysTSTime& other) const {
  return m_day == other.m_day && m_nanoseconds == other.m_nanoseconds && m_zone == other.m_zone;
}

bool VEKSysTSTime::operator!=(const VEKSysTSTime& other) const { return !(*this == other); }

// The day decides first and the time of day only breaks a tie, which relies on m_nanoseconds
// staying within one day. The zone is not consulted.
bool VEKSysTSTime::operator<(const VEKSysTSTime& other) const {
  return m_day != other.m_day ? m_day < other.m_day : m_nanoseconds < other.m_nanoseconds;
}

bool VEKSysTSTime::operator>(const VEKSysTSTime& other) const { return other < *this; }

bool VEKSysTSTime::operator<=(const VEKSysTSTime& other) const {
  return *this == other || *this < other;
}

bool VEKSysTSTime::operator>=(const VEKSysTSTime& other) const {
  return *this == other || *this > other;
}

HRESULT VEKSysTSTime::SetTime(const VEKSysTSTime& other) {
  *this = other;
  return S_OK;
}

HRESULT VEKSysTSTime::GetTime(VEKSysTSTime& other) const {
  other = *this;
  return S_OK;
}

// Bounds are inclusive and each sub-second part is limited to 999, so 24:00:00 and a leap second
// of 60 are both refused.
bool VEKSysTSTime::IsValidClock(int hour, int minute, int second, int millisecond,
                                int microsecond, int nanosecond) const {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
         millisecond >= 0 && millisecond <= 999 && microsecond >= 0 && microsecond <= 999 &&
         nanosecond >= 0 && nanosecond <= 999;
}

HRESULT VEKSysTSTime::SetTime(VEKSysTSTime_TimeZone zone, int year, int month, int day, int hour,
                              int minute, int second, int millisecond, int microsecond,
                              int nanosecond) {
  // The day number goes to a local first, so a refused clock or date leaves the object as it was.
  int number = 0;
  if (!IsValidClock(hour, minute, second, millisecond, microsecond, nanosecond) ||
      FAILED(DateToNumberOfDay(year, month, day, number)))
    return E_INVALIDARG;
  const long long seconds = (static_cast<long long>(hour) * 60 + minute) * 60 + second;
  m_day = number;
  // Nanoseconds since midnight: 01:02:03 with 4 ms, 5 us and 6 ns is 3723 seconds and is stored as
  // 3723004005006. The long long constants keep the products in 64 bits.
  m_nanoseconds = seconds * kNsPerSecond + millisecond * kNsPerMillisecond +
                  microsecond * kNsPerMicrosecond + nanosecond;
  // The zone is only a label here; the fields are stored as given, without any shift.
  m_zone = zone;
  return S_OK;
}

HRESULT VEKSysTSTime::SetCurrentTime() {
  const long long now = vek::platform::UtcMillisecondsNow();
  // Rounding down keeps msOfDay non-negative even for a clock before 1970: -1 ms falls on day -1,
  // in its last millisecond.
  const long long days = FloorDiv(now, kMillisecondsPerDay);
  const long long msOfDay = now - days * kMillisecondsPerDay;
  const long long number = days + kDaysFrom1900To1970;
  int year = 0;
  int month = 0;
  int day = 0;
  // The range is checked while the number is still 64 bits wide, before the cast to int could cut
  // it.
  if (number < 0 || number > kMaxDayNumber ||
      FAILED(NumberOfDayToDate(static_cast<int>(number), year, month, day)))
    return E_INVALIDARG;
  const int second = static_cast<int>(msOfDay / 1000);
  // Second 3723 of the day splits into 1, 2 and 3, that is 01:02:03. The clock reads in
  // milliseconds, so the finer fields are zero.
  return SetTime(VEKSysTSTime_UTC, year, month, day, second / 3600, second / 60 % 60, second % 60,
                 static_cast<int>(msOfDay % 1000), 0, 0);
}

HRESULT VEKSysTSTime::GetTime(VEKSysTSTime_TimeZone& zone, int& year, int& month, int& day,
                              int& hour, int& minute, int& second, int& millisecond,
                              int& microsecond, int& nanosecond) const {
  int y = 0;
  int m = 0;
  int d = 0;
  // The date is converted into locals, so on failure none of the caller's outputs has been
  // written.
  const HRESULT hr = NumberOfDayToDate(m_day, y, m, d);
  if (FAILED(hr)) return hr;
  const long long n = m_nanoseconds;
  const long long s = n / kNsPerSecond;
  zone = m_zone;
  year = y;
  month = m;
  day = d;
  hour = static_cast<int>(s / kSecondsPerHour);
  minute = static_cast<int>(s % kSecondsPerHour / 60);
  second = static_cast<int>(s % 60);
  // Each remainder drops the larger units before the division: 3723004005006 leaves 4005006,
  // giving 4 ms, then 5006, giving 5 us, then 6 ns.
  millisecond = static_cast<int>(n % kNsPerSecond / kNsPerMillisecond);
  microsecond = static_cast<int>(n % kNsPerMillisecond / kNsPerMicrosecond);
  nanosecond = static_cast<int>(n % kNsPerMicrosecond);
  return S_OK;
}

// Reads the system clock and local offset, not the time held in this object. Either pointer may be
// null to skip that result.
HRESULT VEKSysTSTime::GetTime(ULONGLONG* milliseconds, int* zone) const {
  if (milliseconds != nullptr)
    *milliseconds = static_cast<ULONGLONG>(vek::platform::UtcMillisecondsNow());
  // Whole hours east, truncated toward zero (+5:30 gives 5, -3:30 gives -3).
  if (zone != nullptr)
    *zone = static_cast<int>(vek::platform::LocalUtcOffsetSecondsNow() / kSecondsPerHour);
  return S_OK;
}
