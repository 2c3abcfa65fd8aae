// Add and Sub of VEKSysTSTime: the exact duration moves the day and the time of day, then the
// months and years move on the calendar, where a date that does not exist is refused.
#include <veksys/systime.h>

#include <initializer_list>

#include "containers/time_limits.h"

using namespace vek::containers;

namespace {

struct FieldLimit {
  long long value;
  long long limit;
};

bool WithinLimits(std::initializer_list<FieldLimit> fields) {
  for (const FieldLimit& f : fields)
    if (f.value < 0 || f.value > f.limit) return false;
  return true;
}

}  // namespace

bool VEKSysTSTime::IsExceedingMAXTime(__int64 nanoseconds, int day) const {
  return day <= kMaxDayNumber && nanoseconds <= kNanosecondsPerDay;
}

HRESULT VEKSysTSTime::Move(int sign, int years, int months, int days, __int64 hours,
                           __int64 minutes, __int64 seconds, __int64 milliseconds,
                           __int64 microseconds, __int64 nanoseconds) {
  // Each clock field is bounded by one day's worth (hours by a leap year's), so the total below
  // stays far inside 64 bits.
  if (!WithinLimits({{years, kMaxYearsMoved},
                     {months, kMaxMonthsMoved},
                     {days, kMaxDayNumber},
                     {hours, kMaxHoursMoved},
                     {minutes, 1440},
                     {seconds, 86400},
                     {milliseconds, 86400000LL},
                     {microseconds, 86400000000LL},
                     {nanoseconds, kNanosecondsPerDay}}))
    return E_INVALIDARG;

  const long long clock =
      ((((hours * 60 + minutes) * 60 + seconds) * 1000 + milliseconds) * 1000 + microseconds) *
          1000 +
      nanoseconds;
  const long long total = m_nanoseconds + sign * clock;
  const long long carry = FloorDiv(total, kNanosecondsPerDay);  // a borrow when negative
  const long long rest = total - carry * kNanosecondsPerDay;
  const long long dayNumber = m_day + carry + static_cast<long long>(sign) * days;
  if (dayNumber < 0 || !IsExceedingMAXTime(rest, static_cast<int>(dayNumber))) return E_INVALIDARG;

  int year = 0;
  int month = 0;
  int day = 0;
  if (FAILED(NumberOfDayToDate(static_cast<int>(dayNumber), year, month, day)))
    return E_INVALIDARG;
  // Month 13 is January of the next year, month 0 December of the year before.
  const long long shifted = static_cast<long long>(month) + static_cast<long long>(sign) * months;
  const long long yearCarry = FloorDiv(shifted - 1, 12);
  const long long newYear = year + static_cast<long long>(sign) * years + yearCarry;
  const long long newMonth = shifted - 12 * yearCarry;
  int number = 0;
  if (newYear < kFirstYear || newYear > kLastYear ||
      FAILED(DateToNumberOfDay(static_cast<int>(newYear), static_cast<int>(newMonth), day, number)))
    return E_INVALIDARG;

  m_day = number;
  m_nanoseconds = rest;
  return S_OK;
}

HRESULT VEKSysTSTime::Add(int years, int months, int days, __int64 hours, __int64 minutes,
                          __int64 seconds, __int64 milliseconds, __int64 microseconds,
                          __int64 nanoseconds) {
  return Move(1, years, months, days, hours, minutes, seconds, milliseconds, microseconds,
              nanoseconds);
}

HRESULT VEKSysTSTime::Sub(int years, int months, int days, __int64 hours, __int64 minutes,
                          __int64 seconds, __int64 milliseconds, __int64 microseconds,
                          __int64 nanoseconds) {
  return Move(-1, years, months, days, hours, minutes, seconds, milliseconds, microseconds,
              nanoseconds);
}
