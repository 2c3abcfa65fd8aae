// VEKSysTSTime: the calendar, clock fields, arithmetic and its limits, comparisons, the system
// clock and the local zone read in child processes with zones of their own.
#include <veksys/systime.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/probe.h"

namespace {

using Zone = VEKSysTSTime::VEKSysTSTime_TimeZone;
namespace chr = std::chrono;

// Checks a time value that combines a day number counted from 1900-01-01, clock fields down to the
// nanosecond and a zone. Make and Split translate between that value and these plain fields, which
// lets the tests state dates directly and compare them as a whole. The standard chrono calendar is
// the independent reference for dates, and the system clock gives bounds for current readings.
// Zone readings come from child processes started with their own TZ, so the zone of this process
// stays as it is.
struct Fields {
  int year, month, day, hour = 0, minute = 0, second = 0, ms = 0, us = 0, ns = 0;
  bool operator==(const Fields&) const = default;
};

// Lets GoogleTest print a failed comparison as a date and time instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Fields& f) {
  return os << f.year << '-' << f.month << '-' << f.day << ' ' << f.hour << ':' << f.minute << ':'
            << f.second << '.' << f.ms << '.' << f.us << '.' << f.ns;
}

// A refused date is reported with its fields, but the test goes on with a default value, so the
// first failure in the log is the one to read.
VEKSysTSTime Make(const Fields& f, Zone zone = Zone{}) {
  VEKSysTSTime t;
  EXPECT_EQ(t.SetTime(zone, f.year, f.month, f.day, f.hour, f.minute, f.second, f.ms, f.us, f.ns),
            S_OK)
      << f;
  return t;
}

// The zone is an optional second result; tests that only care about the date and clock leave it
// out.
Fields Split(const VEKSysTSTime& t, Zone* zone = nullptr) {
  Fields f{};
  Zone z{};
  EXPECT_EQ(t.GetTime(z, f.year, f.month, f.day, f.hour, f.minute, f.second, f.ms, f.us, f.ns),
            S_OK);
  if (zone != nullptr) *zone = z;
  return f;
}

// The same calendar from the standard library, as the reference.
chr::year_month_day DateOfDayNumber(int number) {
  return chr::year_month_day{chr::sys_days{chr::year{1900} / 1 / 1} + chr::days{number}};
}

}  // namespace

TEST(TimeCalendar, DefaultValueIsDayZero) {
  VEKSysTSTime t;
  // Starts from a value other than the expected one, so the check fails if GetTime does not write
  // the zone.
  Zone zone = static_cast<Zone>(7);
  EXPECT_EQ(Split(t, &zone), (Fields{1900, 1, 1}));
  EXPECT_EQ(zone, VEKSysTSTime::VEKSysTSTime_UTC);
  EXPECT_TRUE(t == Make({1900, 1, 1}));
}

TEST(TimeCalendar, EveryDayNumberMatchesTheGregorianCalendar) {
  VEKSysTSTime t;
  // Covers each day from 1900-01-01 to 9999-12-31, the whole range a date may have.
  for (int n = 0; n <= 2958463; ++n) {
    const chr::year_month_day ref = DateOfDayNumber(n);
    // chrono months and days convert to unsigned only explicitly, hence the double casts.
    const Fields want{int(ref.year()), int(unsigned(ref.month())), int(unsigned(ref.day()))};
    Fields got{};
    int back = -1;
    const HRESULT toDate = t.NumberOfDayToDate(n, got.year, got.month, got.day);
    const HRESULT toNumber = t.DateToNumberOfDay(want.year, want.month, want.day, back);
    // One plain comparison per day keeps nearly three million rounds cheap, and FAIL stops at the
    // first mismatch instead of reporting each later day too.
    if (toDate != S_OK || toNumber != S_OK || !(got == want) || back != n)
      FAIL() << n << ": " << got << " for " << want << ", back " << back;
  }
}

TEST(TimeCalendar, DatesAndTheirDayNumbers) {
  struct Case {
    int year, month, day;
    int number;  // -1: refused
  } cases[] = {
      {1900, 1, 1, 0},         {1900, 2, 28, 58},       {1900, 2, 29, -1},  // 1900 is no leap year
      {1900, 3, 1, 59},        {1904, 2, 29, 1519},     {1970, 1, 1, 25567},
      {2000, 2, 29, 36583},    {2100, 2, 29, -1},       {2001, 4, 31, -1},
      {2001, 4, 30, 37009},    {9999, 12, 31, 2958463}, {1899, 12, 31, -1},
      {10000, 1, 1, -1},       {2001, 13, 1, -1},       {2001, 0, 1, -1},
      {2001, 1, 0, -1},        {-4, 2, 29, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << '-' << c.month << '-' << c.day);
    VEKSysTSTime t;
    // The start value is not the expected number of any row, so a refused conversion that still
    // writes its output is noticed.
    int number = 12345;
    const HRESULT want = c.number >= 0 ? S_OK : E_INVALIDARG;
    EXPECT_EQ(t.DateToNumberOfDay(c.year, c.month, c.day, number), want);
    EXPECT_EQ(number, c.number >= 0 ? c.number : 12345);
    VEKSysTSTime before = Make({2001, 5, 6, 7, 8, 9});
    t = before;
    EXPECT_EQ(t.SetTime(Zone{}, c.year, c.month, c.day, 0, 0, 0, 0, 0, 0), want);
    // A refused SetTime has to leave the date, clock and zone as they were, not half updated.
    if (c.number < 0) {
      EXPECT_TRUE(t == before);
    }
  }
}

// The two conversions have different limits: day numbers convert up to 2964234, which is 5771 days
// past 9999-12-31, while dates from the year 10000 on are refused. Beyond 2958463 there is
// therefore no way back from the date to the number.
TEST(TimeCalendar, DayNumbersPastTheLastDateStillConvertUpToTheLimit) {
  VEKSysTSTime t;
  const struct {
    int number;
    HRESULT result;
  } cases[] = {{2958464, S_OK}, {2964234, S_OK}, {2964235, E_INVALIDARG}, {-1, E_INVALIDARG}};
  for (const auto& c : cases) {
    int y = 0, m = 0, d = 0;
    EXPECT_EQ(t.NumberOfDayToDate(c.number, y, m, d), c.result) << c.number;
    if (c.result == S_OK) {
      const chr::year_month_day ref = DateOfDayNumber(c.number);
      EXPECT_EQ((Fields{y, m, d}),
                (Fields{int(ref.year()), int(unsigned(ref.month())), int(unsigned(ref.day()))}));
    }
  }
  int y = 0, m = 0, d = 0;
  ASSERT_EQ(t.NumberOfDayToDate(2958464, y, m, d), S_OK);
  EXPECT_EQ((Fields{y, m, d}), (Fields{10000, 1, 1}));
  int number = 0;
  EXPECT_EQ(t.DateToNumberOfDay(10000, 1, 1, number), E_INVALIDARG);
}

TEST(TimeCalendar, ClockFieldsRoundTripAndOutOfRangeOnesAreRefused) {
  // The three smallest fields differ from one another, so swapping two of them would be noticed.
  const Fields full{2026, 12, 25, 23, 59, 58, 997, 998, 999};
  Zone zone{};
  // The zone is kept as a number: -5 comes back unchanged.
  EXPECT_EQ(Split(Make(full, static_cast<Zone>(-5)), &zone), full);
  EXPECT_EQ(zone, static_cast<Zone>(-5));

  const Fields refused[] = {
      {2001, 1, 1, 24}, {2001, 1, 1, -1}, {2001, 1, 1, 0, 60},        {2001, 1, 1, 0, 0, 60},
      {2001, 1, 1, 0, 0, 0, 1000},        {2001, 1, 1, 0, 0, 0, 0, 1000},
      {2001, 1, 1, 0, 0, 0, 0, 0, 1000},  {2001, 1, 1, 0, 0, 0, 0, 0, -1},
  };
  // Each row has one field just outside its range, so a missing check for that field cannot hide
  // behind another.
  for (const Fields& f : refused) {
    VEKSysTSTime t = Make({2001, 5, 6, 7, 8, 9});
    const VEKSysTSTime before = t;
    EXPECT_EQ(t.SetTime(Zone{}, f.year, f.month, f.day, f.hour, f.minute, f.second, f.ms, f.us,
                        f.ns),
              E_INVALIDARG)
        << f;
    EXPECT_TRUE(t == before) << f;
  }
}

TEST(TimeArithmetic, AddAndSubMoveDurationThenCalendar) {
  // Amounts are not negative; sign chooses Add or Sub. Days and clock amounts are applied before
  // months and years: 2001-01-31 plus one month and one day goes to February 1 and then March 1,
  // whereas month first would meet February 31. A day missing from the target month is refused and
  // not moved to the month's end, so January 31 plus one month fails.
  struct Case {
    const char* what;
    Fields start;
    int sign;
    int years, months, days;
    long long hours, minutes, seconds, ms, us, ns;
    bool ok;
    Fields end;
  } cases[] = {
      {"25 hours over midnight", {2001, 5, 10, 23}, 1, 0, 0, 0, 25, 0, 0, 0, 0, 0, true, {2001, 5, 12}},
      {"1 ns before midnight", {2001, 5, 10}, -1, 0, 0, 0, 0, 0, 0, 0, 0, 1, true,
       {2001, 5, 9, 23, 59, 59, 999, 999, 999}},
      {"1 ns past the last one", {2001, 5, 10, 23, 59, 59, 999, 999, 999}, 1, 0, 0, 0, 0, 0, 0, 0, 0,
       1, true, {2001, 5, 11}},
      {"25 hours back", {2001, 5, 10, 0, 30}, -1, 0, 0, 0, 25, 0, 0, 0, 0, 0, true,
       {2001, 5, 8, 23, 30}},
      {"month to January 28", {2001, 1, 28}, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, true, {2001, 2, 28}},
      {"month to January 31", {2001, 1, 31}, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, false, {}},
      {"month to January 30", {2001, 1, 30}, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, false, {}},
      {"month back over the year", {2001, 1, 15}, -1, 0, 1, 0, 0, 0, 0, 0, 0, 0, true, {2000, 12, 15}},
      {"13 months on", {2001, 12, 15}, 1, 0, 13, 0, 0, 0, 0, 0, 0, 0, true, {2003, 1, 15}},
      {"25 months back", {2001, 1, 15}, -1, 0, 25, 0, 0, 0, 0, 0, 0, 0, true, {1998, 12, 15}},
      {"leap day plus a year", {2000, 2, 29}, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, false, {}},
      {"leap day plus 4 years", {2000, 2, 29}, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, true, {2004, 2, 29}},
      {"leap day plus 100 years", {2000, 2, 29}, 1, 100, 0, 0, 0, 0, 0, 0, 0, 0, false, {}},
      {"day before month", {2001, 1, 31}, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, true, {2001, 3, 1}},
      {"day back before month", {2001, 3, 1}, -1, 0, 1, 1, 0, 0, 0, 0, 0, 0, true, {2001, 1, 28}},
      {"hours before months", {2001, 1, 31, 23}, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, true, {2001, 3, 1}},
      {"all fields at once", {2001, 1, 1}, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, true,
       {2002, 2, 2, 1, 1, 1, 1, 1, 1}},
      {"past 9999-12-31", {9999, 12, 31, 12}, 1, 0, 0, 0, 12, 0, 0, 0, 0, 0, false, {}},
      {"before 1900-01-01", {1900, 1, 1}, -1, 0, 0, 0, 0, 0, 0, 0, 0, 1, false, {}},
      {"month before 1900", {1900, 1, 31}, -1, 0, 1, 0, 0, 0, 0, 0, 0, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A zone other than the default, so that losing it during the arithmetic would show.
    const Zone zone = static_cast<Zone>(3);
    VEKSysTSTime t = Make(c.start, zone);
    const VEKSysTSTime before = t;
    const HRESULT hr = c.sign > 0 ? t.Add(c.years, c.months, c.days, c.hours, c.minutes, c.seconds,
                                          c.ms, c.us, c.ns)
                                  : t.Sub(c.years, c.months, c.days, c.hours, c.minutes, c.seconds,
                                          c.ms, c.us, c.ns);
    EXPECT_EQ(hr, c.ok ? S_OK : E_INVALIDARG);
    if (!c.ok) {
      EXPECT_TRUE(t == before);
      // A refused row has an empty end value, which must not be compared.
      continue;
    }
    Zone kept{};
    EXPECT_EQ(Split(t, &kept), c.end);
    EXPECT_EQ(kept, zone);
  }
}

TEST(TimeArithmetic, EachFieldIsBoundedByItsLimit) {
  // Each field at its limit from a fixed start, then one past it and negative.
  struct Case {
    const char* what;
    Fields start;
    int field;  // index into the argument list of Add
    long long limit;
    Fields end;  // Add of the limit; {} when no date lies that far
  } cases[] = {
      {"years", {1900, 6, 15}, 0, 8099, {9999, 6, 15}},
      {"months", {1900, 1, 1}, 1, 97188, {9999, 1, 1}},
      {"days", {1900, 1, 1}, 2, 2964234, {}},
      {"hours", {2000, 1, 1}, 3, 8784, {2001, 1, 1}},
      {"minutes", {2000, 1, 1}, 4, 1440, {2000, 1, 2}},
      {"seconds", {2000, 1, 1}, 5, 86400, {2000, 1, 2}},
      {"milliseconds", {2000, 1, 1}, 6, 86400000LL, {2000, 1, 2}},
      {"microseconds", {2000, 1, 1}, 7, 86400000000LL, {2000, 1, 2}},
      {"nanoseconds", {2000, 1, 1}, 8, 86400000000000LL, {2000, 1, 2}},
  };
  auto add = [](VEKSysTSTime& t, int field, long long amount, bool sub) {
    // One slot per argument of Add, in order, with the others zero. The first three are narrowed
    // to int for the call; the limits, and one past them, fit.
    long long a[9] = {};
    a[field] = amount;
    return sub ? t.Sub(int(a[0]), int(a[1]), int(a[2]), a[3], a[4], a[5], a[6], a[7], a[8])
               : t.Add(int(a[0]), int(a[1]), int(a[2]), a[3], a[4], a[5], a[6], a[7], a[8]);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VEKSysTSTime t = Make(c.start);
    // The limit for days is larger than the distance to 9999-12-31, so that row has no result to
    // check; the largest step that does work is tried after the loop.
    if (c.end.year != 0) {
      EXPECT_EQ(add(t, c.field, c.limit, false), S_OK);
      EXPECT_EQ(Split(t), c.end);
      // Subtracting the same amount must lead back to the start exactly.
      EXPECT_EQ(add(t, c.field, c.limit, true), S_OK);
      EXPECT_EQ(Split(t), c.start);
    }
    const VEKSysTSTime before = t;
    for (bool sub : {false, true}) {
      // One more minute or hour than the limit would still reach a valid date from these starts,
      // so the refusal has to come from the bound on the field and not from the date range.
      EXPECT_EQ(add(t, c.field, c.limit + 1, sub), E_INVALIDARG);
      EXPECT_EQ(add(t, c.field, -1, sub), E_INVALIDARG);
      EXPECT_TRUE(t == before);
    }
  }
  VEKSysTSTime first = Make({1900, 1, 1});
  EXPECT_EQ(first.Add(0, 0, 2958463, 0, 0, 0, 0, 0, 0), S_OK);
  EXPECT_EQ(Split(first), (Fields{9999, 12, 31}));
}

TEST(TimeCompare, OrderIgnoresTheZoneButEqualityDoesNot) {
  const VEKSysTSTime a = Make({2001, 5, 6, 7, 8, 9});
  // In each row <= is the same as < or ==. Two values that differ only in their zone are neither
  // less, greater nor equal, so <= and >= are both false for them, and !(a > b) must not be read
  // as a <= b.
  const struct Case {
    const char* what;
    VEKSysTSTime b;
    bool eq, lt, gt, le, ge;
  } cases[] = {
      {"same", Make({2001, 5, 6, 7, 8, 9}), true, false, false, true, true},
      {"other zone", Make({2001, 5, 6, 7, 8, 9}, static_cast<Zone>(1)), false, false, false, false,
       false},
      {"1 ns later", Make({2001, 5, 6, 7, 8, 9, 0, 0, 1}), false, true, false, true, false},
      {"next day, earlier hour", Make({2001, 5, 7}), false, true, false, true, false},
      {"day before, later hour", Make({2001, 5, 5, 23}, static_cast<Zone>(2)), false, false, true,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(a == c.b, c.eq);
    EXPECT_EQ(a != c.b, !c.eq);
    EXPECT_EQ(a < c.b, c.lt);
    EXPECT_EQ(a > c.b, c.gt);
    EXPECT_EQ(a <= c.b, c.le);
    EXPECT_EQ(a >= c.b, c.ge);
  }
}

TEST(TimeCompare, CopiesCarryTheZone) {
  const VEKSysTSTime a = Make({2001, 5, 6, 7, 8, 9}, static_cast<Zone>(-7));
  VEKSysTSTime viaSet, viaGet, viaAssign;
  EXPECT_EQ(viaSet.SetTime(a), S_OK);
  EXPECT_EQ(a.GetTime(viaGet), S_OK);
  viaAssign = a;
  const VEKSysTSTime viaCopy(a);
  // Pointers keep the four originals under test; an array of values would compare further copies.
  const VEKSysTSTime* copies[] = {&viaSet, &viaGet, &viaAssign, &viaCopy};
  for (const VEKSysTSTime* t : copies) EXPECT_TRUE(*t == a);
}

TEST(TimeClock, CurrentTimeIsUtcToTheMillisecond) {
  using Ms = chr::milliseconds;
  // Cut to whole milliseconds like the reading itself; otherwise a reading in the same millisecond
  // could seem to lie before this bound.
  const auto before = chr::floor<Ms>(chr::system_clock::now());
  // An old date and a zone other than UTC, so anything SetCurrentTime leaves in place shows up
  // below.
  VEKSysTSTime t = Make({2001, 5, 6}, static_cast<Zone>(4));
  ASSERT_EQ(t.SetCurrentTime(), S_OK);
  ULONGLONG ms = 0;
  int zone = 99;
  EXPECT_EQ(t.GetTime(&ms, nullptr), S_OK);
  // Either output may be null, or both.
  EXPECT_EQ(t.GetTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(t.GetTime(nullptr, &zone), S_OK);
  const auto after = chr::floor<Ms>(chr::system_clock::now());
  EXPECT_GE(ms, ULONGLONG(before.time_since_epoch().count()));
  EXPECT_LE(ms, ULONGLONG(after.time_since_epoch().count()));
  // The zone of the machine running the test is not known here, so the check is only that a value
  // was written.
  EXPECT_NE(zone, 99);

  // The value read back as an instant, from the day number and the fields.
  Zone z{};
  const Fields f = Split(t, &z);
  EXPECT_EQ(z, VEKSysTSTime::VEKSysTSTime_UTC);
  EXPECT_EQ(f.us, 0);
  EXPECT_EQ(f.ns, 0);
  // Rebuilds the instant from the calendar fields, which ties the stored value to the system clock
  // without relying on the comparison operators.
  const auto day = chr::sys_days{chr::year{f.year} / f.month / f.day};
  const auto read = day + chr::hours{f.hour} + chr::minutes{f.minute} + chr::seconds{f.second} +
                    Ms{f.ms};
  EXPECT_GE(read, before);
  EXPECT_LE(read, after);
}

namespace {

struct ZoneReading {
  int zone;
  long long ms;
};

// time_zone_probe prints "zone ms" for its starting TZ, then for each TZ it is given.
std::vector<ZoneReading> ReadZones(const std::string& startZone,
                                   const std::vector<std::string>& zones) {
  // The starting zone goes in through the environment and the others as arguments, which the child
  // applies one after the other within one process.
  const auto r = vek::test::RunProbe("time_zone_probe", zones, {"TZ=" + startZone});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<ZoneReading> readings;
  std::istringstream lines(r.out);
  ZoneReading z{};
  while (lines >> z.zone >> z.ms) readings.push_back(z);
  // One reading for the starting zone and one per argument. Extraction stops at the first text
  // that is not a number, so malformed output also ends in a wrong count.
  EXPECT_EQ(readings.size(), zones.size() + 1) << r.out;
  return readings;
}

// Whole milliseconds since the Unix epoch, the unit in which the child reports, for use as lower
// and upper bounds.
long long NowMs() {
  return chr::floor<chr::milliseconds>(chr::system_clock::now()).time_since_epoch().count();
}

}  // namespace

TEST(TimeClock, SameInstantReadsInTwoZones) {
  const long long before = NowMs();
  // In a POSIX TZ string the offset counts westward, so JST-9 lies nine hours ahead of UTC and
  // EST+5 five hours behind; the readings carry the opposite sign.
  const auto tokyo = ReadZones("JST-9", {});
  const auto newYork = ReadZones("EST+5", {});
  const long long after = NowMs();
  // Fatal checks, because the elements are indexed right after.
  ASSERT_EQ(tokyo.size(), 1u);
  ASSERT_EQ(newYork.size(), 1u);
  EXPECT_EQ(tokyo[0].zone, 9);
  EXPECT_EQ(newYork[0].zone, -5);
  for (const ZoneReading& z : {tokyo[0], newYork[0]}) {
    EXPECT_GE(z.ms, before);  // UTC milliseconds whatever the zone
    EXPECT_LE(z.ms, after);
  }
}

TEST(TimeClock, ZoneIsReadAtEachCallWithItsRealOffset) {
  // The order matters, as one child goes through all the rows: the zone without daylight rules
  // follows the one with them, so a daylight offset left over would spoil the last reading. The
  // half-hour rows show the rounding on both sides of zero: +5:30 gives 5, and -3:30 gives -3, not
  // -4.
  const struct {
    const char* tz;
    int zone;
  } cases[] = {
      {"UTC0", 0},
      {"JST-9", 9},
      {"IST-5:30", 5},  // whole hours, truncated toward zero
      {"NST+3:30", -3},
      {"", 0},                          // no zone: UTC
      {"AAA0BBB-2,0/0,J365/48", 2},     // daylight saving in force all year
      {"CET-1", 1},                     // a zone without daylight rules keeps its offset
  };
  std::vector<std::string> zones;
  for (const auto& c : cases) zones.push_back(c.tz);
  const long long before = NowMs();
  // The child starts in a zone that no row uses, so a zone read once and kept would fail the rows
  // that follow.
  const auto readings = ReadZones("PST+8", zones);
  const long long after = NowMs();
  ASSERT_EQ(readings.size(), zones.size() + 1);
  EXPECT_EQ(readings[0].zone, -8);
  for (size_t i = 0; i < zones.size(); ++i) {
    // Shifted by one, because the first reading belongs to the starting zone.
    EXPECT_EQ(readings[i + 1].zone, cases[i].zone) << cases[i].tz;
    EXPECT_GE(readings[i + 1].ms, before);
    EXPECT_LE(readings[i + 1].ms, after);
  }
}
