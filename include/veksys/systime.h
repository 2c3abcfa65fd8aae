// VEKSysTSTime, the calendar time value: a Gregorian day number from 1900-01-01, the nanoseconds
// of that day and a time-zone tag, with calendar arithmetic and a reading of the system clock.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

// Dates run from 1900-01-01 (day 0) to 9999-12-31 (day 2958463). Every operation that fails
// returns E_INVALIDARG and leaves the value unchanged. A plain value; not for sharing between
// threads without a lock of the caller's.
class VEK_API VEKSysTSTime {
 public:
  // A tag kept with the value and handed back by GetTime; no arithmetic reads it. Any 32-bit
  // value may be stored; the system clock's readings get VEKSysTSTime_UTC.
  enum VEKSysTSTime_TimeZone : int32_t { VEKSysTSTime_UTC = 0 };

  VEKSysTSTime();  // day 0 (1900-01-01 00:00), zone 0
  VEKSysTSTime(const VEKSysTSTime& other);
  VEKSysTSTime& operator=(const VEKSysTSTime& other);
  virtual ~VEKSysTSTime();

  // Equal when day, nanoseconds and zone are all equal.
  bool operator==(const VEKSysTSTime& other) const;
  bool operator!=(const VEKSysTSTime& other) const;
  // Order by day, then nanoseconds; the zone is ignored.
  bool operator<(const VEKSysTSTime& other) const;
  bool operator>(const VEKSysTSTime& other) const;
  // operator== or the strict order: the same instant under two zones is neither <= nor >=.
  bool operator<=(const VEKSysTSTime& other) const;
  bool operator>=(const VEKSysTSTime& other) const;

  // Copies all three fields; S_OK.
  HRESULT SetTime(const VEKSysTSTime& other);
  HRESULT GetTime(VEKSysTSTime& other) const;

  // Years 1900..9999, months 1..12, days of the month, hour 0..23, minute and second 0..59,
  // millisecond, microsecond and nanosecond 0..999; anything else gives E_INVALIDARG.
  HRESULT SetTime(VEKSysTSTime_TimeZone zone, int year, int month, int day, int hour, int minute,
                  int second, int millisecond, int microsecond, int nanosecond);
  // The system's UTC date and time to the millisecond, zone 0.
  HRESULT SetCurrentTime();
  // Splits the value into its fields; E_INVALIDARG (outputs untouched) for a day number outside
  // 0..2964234.
  HRESULT GetTime(VEKSysTSTime_TimeZone& zone, int& year, int& month, int& day, int& hour,
                  int& minute, int& second, int& millisecond, int& microsecond,
                  int& nanosecond) const;
  // Reads the system clock, whatever the value holds: the UTC milliseconds since 1970-01-01 and
  // the local offset from UTC in whole hours east (truncated toward zero, daylight saving
  // included), the zone setting read at each call. Either pointer may be null. Always S_OK.
  HRESULT GetTime(ULONGLONG* milliseconds, int* zone) const;

  // Moves the value forward (Add) or backward (Sub): the exact duration first, then the months and
  // years on the calendar. Limits per field: years 8099, months 97188, days 2964234, hours 8784,
  // minutes 1440, seconds 86400 and each finer unit one day's worth. A negative or larger field, or
  // a result that is no date of 1900..9999 (January 31 plus one month), gives E_INVALIDARG.
  HRESULT Add(int years, int months, int days, __int64 hours, __int64 minutes, __int64 seconds,
              __int64 milliseconds, __int64 microseconds, __int64 nanoseconds);
  HRESULT Sub(int years, int months, int days, __int64 hours, __int64 minutes, __int64 seconds,
              __int64 milliseconds, __int64 microseconds, __int64 nanoseconds);

  // The day number of a valid date of 1900..9999, else E_INVALIDARG.
  HRESULT DateToNumberOfDay(int year, int month, int day, int& number) const;
  // The date of a day number 0..2964234 (years past 9999 included), else E_INVALIDARG.
  HRESULT NumberOfDayToDate(int number, int& year, int& month, int& day) const;

 private:
  HRESULT IsLeapYear(int year, unsigned char& leap) const;  // E_INVALIDARG for year < 0
  bool IsValidDate(int year, int month, int day) const;
  bool IsValidClock(int hour, int minute, int second, int millisecond, int microsecond,
                    int nanosecond) const;
  int MaximumDays(int month, unsigned char leap) const;  // 0 outside 1..12
  // Days from 1900-01-01 to January 1 of year (years before 1901 count as 1900).
  int YearToNumberOfDay(int year) const;
  // Days of the months before month.
  int MonthToNumberOfDay(int month, unsigned char leap) const;
  // Year and day of the year (from 0) of a day number 0..2964234.
  HRESULT NumberOfDayToYear(int number, int& year, int& dayOfYear) const;
  HRESULT NumberOfDayToMonth(int dayOfYear, unsigned char leap, int& month, int& day) const;
  // True when day is at most 2964234 and nanoseconds at most one day.
  bool IsExceedingMAXTime(__int64 nanoseconds, int day) const;
  HRESULT Move(int sign, int years, int months, int days, __int64 hours, __int64 minutes,
               __int64 seconds, __int64 milliseconds, __int64 microseconds, __int64 nanoseconds);

  int32_t m_day;
  __int64 m_nanoseconds;
  VEKSysTSTime_TimeZone m_zone;
};
