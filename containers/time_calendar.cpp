// The Gregorian calendar of VEKSysTSTime: leap years, month lengths, and the conversions between
// dates and day numbers counted from 1900-01-01.
#include <veksys/systime.h>

#include "containers/time_limits.h"

using namespace vek::containers;

namespace {
// Both directions work on a count of days since 0001-01-01 and shift it by kDaysFromYear1To1900,
// so that 1900-01-01 is day 0. Going forward, a date is validated, then the days of whole years,
// whole months and the day are added up. Going back, the year is split off first, because its leap
// flag is needed to find the month. No method keeps state; results leave through reference
// parameters beside an HRESULT.
constexpr int kDaysPer400Years = 146097;
// 25 blocks of 4 years less one day, as the closing century year is usually not leap; every fourth
// one is, hence 4 * 36524 + 1 above.
constexpr int kDaysPer100Years = 36524;
constexpr int kDaysPer4Years = 1461;
constexpr int kDaysPerYear = 365;
}  // namespace

HRESULT VEKSysTSTime::IsLeapYear(int year, unsigned char& leap) const {
  if (year < 0) return E_INVALIDARG;
  leap = ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 1 : 0;
  return S_OK;
}

int VEKSysTSTime::MaximumDays(int month, unsigned char leap) const {
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    case 4: case 6: case 9: case 11: return 30;
    case 2: return leap != 0 ? 29 : 28;
    default: return 0;
  }
}

bool VEKSysTSTime::IsValidDate(int year, int month, int day) const {
  unsigned char leap = 0;
  if (year < kFirstYear || year > kLastYear || FAILED(IsLeapYear(year, leap))) return false;
  return day >= 1 && day <= MaximumDays(month, leap);  // 0 days for a month outside 1..12
}

int VEKSysTSTime::YearToNumberOfDay(int year) const {
  // Whole cycles counted from 0001-01-01, where the Gregorian cycles line up.
  const int y = (year < kFirstYear + 1 ? kFirstYear : year) - 1;
  // For 2000, y is 1999: 584388 + 109572 + 35064 + 1095 = 730119, less 693595 gives 36524.
  const int days = y / 400 * kDaysPer400Years + y % 400 / 100 * kDaysPer100Years +
                   y % 100 / 4 * kDaysPer4Years + y % 4 * kDaysPerYear;
  return days - kDaysFromYear1To1900;
}

int VEKSysTSTime::MonthToNumberOfDay(int month, unsigned char leap) const {
  int days = 0;
  for (int m = 1; m < month && m <= 12; ++m) days += MaximumDays(m, leap);
  return days;
}

HRESULT VEKSysTSTime::DateToNumberOfDay(int year, int month, int day, int& number) const {
  if (!IsValidDate(year, month, day)) return E_INVALIDARG;
  unsigned char leap = 0;
  // Cannot fail here, since IsValidDate has already accepted the year.
  IsLeapYear(year, leap);
  number = YearToNumberOfDay(year) + MonthToNumberOfDay(month, leap) + day - 1;
  return S_OK;
}

HRESULT VEKSysTSTime::NumberOfDayToYear(int number, int& year, int& dayOfYear) const {
  if (number < 0 || number > kMaxDayNumber) return E_INVALIDARG;
  int d = number + kDaysFromYear1To1900;
  const int cycles = d / kDaysPer400Years;
  d %= kDaysPer400Years;
  // The last day of a 400-year cycle (and of a 4-year block) belongs to the leap year before it.
  int centuries = d / kDaysPer100Years;
  // 2000-12-31 leaves d = 146096, which divides to 4 centuries; capped at 3, it stays in 2000
  // instead of opening 2001.
  if (centuries > 3) centuries = 3;
  d -= centuries * kDaysPer100Years;
  int blocks = d / kDaysPer4Years;
  if (blocks > 24) blocks = 24;
  d -= blocks * kDaysPer4Years;
  int years = d / kDaysPerYear;
  if (years > 3) years = 3;
  d -= years * kDaysPerYear;
  year = 1 + cycles * 400 + centuries * 100 + blocks * 4 + years;
  dayOfYear = d;
  return S_OK;
}

HRESULT VEKSysTSTime::NumberOfDayToMonth(int dayOfYear, unsigned char leap, int& month,
                                         int& day) const {
  // Also guarantees that the loop below ends: past December MaximumDays returns 0 and would never
  // exceed dayOfYear.
  if (dayOfYear < 0 || dayOfYear > (leap != 0 ? 365 : 364)) return E_INVALIDARG;
  int m = 1;
  int before = 0;
  while (before + MaximumDays(m, leap) <= dayOfYear) before += MaximumDays(m++, leap);
  month = m;
  // Day 59 gives 29 February in a leap year, 1 March otherwise.
  day = dayOfYear - before + 1;
  return S_OK;
}

HRESULT VEKSysTSTime::NumberOfDayToDate(int number, int& year, int& month, int& day) const {
  int y = 0;
  int dayOfYear = 0;
  unsigned char leap = 0;
  int m = 0;
  int d = 0;
  if (FAILED(NumberOfDayToYear(number, y, dayOfYear)) || FAILED(IsLeapYear(y, leap)) ||
      FAILED(NumberOfDayToMonth(dayOfYear, leap, m, d)))
    return E_INVALIDARG;
  // Written only once every step has succeeded, so a failure leaves the caller's values untouched.
  year = y;
  month = m;
  day = d;
  return S_OK;
}
