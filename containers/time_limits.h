// Calendar constants shared by the time value's sources.
#pragma once

namespace vek::containers {

constexpr int kMaxDayNumber = 2964234;                // 8099 years of 366 days
constexpr long long kNanosecondsPerDay = 86400000000000LL;
constexpr int kMaxYearsMoved = 8099;                  // 9999 - 1900
constexpr int kMaxMonthsMoved = 97188;                // 8099 x 12
constexpr long long kMaxHoursMoved = 8784;            // 366 x 24
constexpr int kFirstYear = 1900;
constexpr int kLastYear = 9999;
constexpr int kDaysFromYear1To1900 = 693595;          // 0001-01-01 to 1900-01-01
constexpr int kDaysFrom1900To1970 = 25567;
constexpr long long kMillisecondsPerDay = 86400000LL;

// Division rounding toward minus infinity, so that a negative total borrows whole units.
constexpr long long FloorDiv(long long a, long long b) {
  const long long q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace vek::containers
