// The level record: its dates, the level of the running installation and the release order.
#include <strings.h>

#include <cstdint>

#include <veksys/appupgrade.h>

#include "cloud/upgrade/upgrade_trace.h"
#include "platform/system/clock.h"
#include "platform/text/format.h"
#include "system/frame/group_library.h"

namespace {

// The group library's level: four numbers, the second being the release.
struct OrlentaLevel {
  uint32_t numbers[4];
};
using GetLevelInfoFunction = int (*)(OrlentaLevel* level, const char** buildDate);
using GetLongNameFunction = long (*)(VEKUnicodeString* name);

// Compared without regard to case in SetLevelClient; a library that reports this text has no build
// date to parse.
constexpr char kUnofficialRelease[] = "Unofficial Release";

// Calendar fields of UTC seconds (proleptic Gregorian; days-to-civil).
vek::platform::WallClockFields UtcFieldsOf(long long seconds) {
  // C++ division rounds toward zero, so a time before 1970 needs the correction below: -1 second
  // gives day 0 and rest -1, which becomes day -1 and 86399, that is 23:59:59 of the day before.
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Moves day 0 from 1970-01-01 to 0000-03-01. With years starting in March the leap day comes
  // last, so the month arithmetic needs no leap-year case.
  days += 719468;
  // An era is 400 years, or 146097 days. The subtraction for negative days makes the division
  // round down, which keeps dayOfEra within 0 to 146096.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing by 365. For 1970-01-01 dayOfEra is 135080, so (135080
  // - 92 + 3 - 0) / 365 gives year 369 of era 4.
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March as 0, and every five of them span 153 days. Day 306 of the year gives
  // 1532 / 153 = 10, which is January.
  const long long monthIndex = (5 * dayOfYear + 2) / 153;
  vek::platform::WallClockFields out;
  out.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  // The result counts months from 0 for January, as WallClockFields is used throughout here: index
  // 0 (March) becomes 2 and index 10 becomes 0.
  out.month = static_cast<int>(monthIndex < 10 ? monthIndex + 2 : monthIndex - 10);
  // January and February close the March-based year, so they belong to the next calendar year: 369
  // + 1600 + 1 - 1900 gives 70 for 1970.
  out.year = static_cast<int>(yearOfEra + era * 400 + (out.month <= 1 ? 1 : 0)) - 1900;
  out.hour = static_cast<int>(rest / 3600);
  out.minute = static_cast<int>(rest % 3600 / 60);
  out.second = static_cast<int>(rest % 60);
  return out;
}

// One "%d" piece of text [start, start + count): true with the number when exactly one was read.
bool ReadPiece(const VEKUnicodeString& text, int start, int count, int* value) {
  // The length is checked first, so a text that ends inside the piece counts as unread instead of
  // yielding a shorter number.
  if (text.GetLengthInChar() < start + count) return false;
  return text.SubString(start, count).ConvertToNum(value, "%d") == 1;
}

}  // namespace

// A new record counts as a server level until SetLevelClient turns it into the client's; -1 days
// remaining sets "not given" apart from a real 0. The trace call creates the channel early.
QELSysAppUpgradeInfo::QELSysAppUpgradeInfo()
    : m_serverSide(true),
      m_status(0),
      m_buildTime(0),
      m_instruction(InstructionNothing),
      m_daysRemaining(-1) {
  vek::upgrade::UpgradeTrace();
}

QELSysAppUpgradeInfo::QELSysAppUpgradeInfo(const QELSysAppUpgradeInfo& other) = default;

// Copies member by member, so a member added to the class must be added here as well; the
// defaulted copy constructor picks it up by itself.
QELSysAppUpgradeInfo& QELSysAppUpgradeInfo::operator=(const QELSysAppUpgradeInfo& other) {
  if (this == &other) return *this;
  m_serverSide = other.m_serverSide;
  m_status = other.m_status;
  m_buildTime = other.m_buildTime;
  m_codeLevel = other.m_codeLevel;
  m_codeType = other.m_codeType;
  m_release = other.m_release;
  m_codeVersion = other.m_codeVersion;
  m_commercialName = other.m_commercialName;
  m_spLevel = other.m_spLevel;
  m_instruction = other.m_instruction;
  m_daysRemaining = other.m_daysRemaining;
  return *this;
}

QELSysAppUpgradeInfo::~QELSysAppUpgradeInfo() = default;

// The build time becomes 0 when the code level is not in the expected form and -1 when its fields
// cannot be converted.
void QELSysAppUpgradeInfo::SetBuildTimeFromCodeLevel() { m_buildTime = ConvertXmlDateTimeToTimeT(m_codeLevel); }

long long QELSysAppUpgradeInfo::ConvertXmlDateTimeToTimeT(VEKUnicodeString text) {
  // YYYYMMDD, one separator that is not read, HHMMSS.
  vek::platform::WallClockFields fields;
  // "20240315T101530" gives 2024, 3, 15, 10, 15 and 30; position 8 is skipped. The last piece ends
  // at 15, so any shorter text returns 0. All six fields are set once this test is passed.
  if (!ReadPiece(text, 0, 4, &fields.year) || !ReadPiece(text, 4, 2, &fields.month) ||
      !ReadPiece(text, 6, 2, &fields.day) || !ReadPiece(text, 9, 2, &fields.hour) ||
      !ReadPiece(text, 11, 2, &fields.minute) || !ReadPiece(text, 13, 2, &fields.second))
    return 0;
  // The clock fields count years from 1900 and months from 0, so 2024 and 3 become 124 and 2.
  fields.year -= 1900;
  fields.month -= 1;
  long long seconds = 0;
  return vek::platform::UtcFieldsToSeconds(fields, &seconds) ? seconds : -1;
}

// Fills the record from the group library, whose functions are looked up by name at run time. The
// level texts and build time are cleared first, so each early return leaves them empty and 0
// instead of showing an older level.
void QELSysAppUpgradeInfo::SetLevelClient() {
  m_codeLevel = VEKUnicodeString();
  m_codeVersion = VEKUnicodeString();
  m_buildTime = 0;
  m_serverSide = false;

  auto getLevel = reinterpret_cast<GetLevelInfoFunction>(vek::frame::GroupLibraryFunction("VEKGetOrlentaLevelInfo"));
  if (getLevel == nullptr) return;
  OrlentaLevel level{};
  const char* buildDate = nullptr;
  if (getLevel(&level, &buildDate) != 0) return;
  auto getName =
      reinterpret_cast<GetLongNameFunction>(vek::frame::GroupLibraryFunction("QELSysGetPackagingVersionLongName"));
  if (getName == nullptr) return;
  getName(&m_commercialName);

  m_release.BuildFromNum(static_cast<int>(level.numbers[1]), "%d");
  char version[64];
  if (vek::platform::Format(version, sizeof version, "%u.%u.%u.%u", level.numbers[0], level.numbers[1],
                            level.numbers[2], level.numbers[3]) > 0)
    m_codeVersion = version;

  if (buildDate != nullptr && *buildDate != '\0' && ::strcasecmp(buildDate, kUnofficialRelease) != 0) {
    int month = 0, day = 0, year = 0, hour = 0, minute = 0;
    // The order is month-day-year.hour.minute, as in "03-15-2024.10.30". Unless all five are read,
    // the code level stays empty and the build time 0.
    if (vek::platform::Scan(buildDate, "%d-%d-%d.%d.%d", &month, &day, &year, &hour, &minute) < 5) return;
    vek::platform::WallClockFields fields;
    fields.second = 0;
    // Out-of-range parts fall back to the lowest value one by one instead of failing the date:
    // hour 24 becomes 0, month 13 becomes January and year 99 becomes 1900.
    fields.minute = minute >= 0 && minute <= 59 ? minute : 0;
    fields.hour = hour >= 0 && hour <= 23 ? hour : 0;
    fields.day = day >= 1 && day <= 31 ? day : 1;
    fields.month = month >= 1 && month <= 12 ? month - 1 : 0;
    fields.year = (year >= 1901 ? year : 1900) - 1900;
    long long seconds = 0;
    // The library's date is taken as local time, whereas ConvertXmlDateTimeToTimeT reads its text
    // as UTC. -1 marks fields that cannot be converted.
    m_buildTime = vek::platform::LocalDaylightFieldsToUtcSeconds(fields, &seconds) ? seconds : -1;
    m_codeLevel = buildDate;
    return;
  }
  // The build time is still the 0 set at the top, so the text comes out as "1-01-1970.00.00
  // (Unofficial Release)".
  const vek::platform::WallClockFields utc = UtcFieldsOf(m_buildTime);
  char text[96];
  if (vek::platform::Format(text, sizeof text, "%d-%02d-%02d.%02d.%02d (Unofficial Release)", utc.month + 1,
                            utc.day, utc.year + 1900, utc.hour, utc.minute) > 0)
    m_codeLevel = text;
}

bool QELSysAppUpgradeInfo::IsSameCodeType(VEKUnicodeString text) { return m_codeType == text; }

int QELSysAppUpgradeInfo::CompareReleaseVersion(const QELSysAppUpgradeInfo& other) const {
  if (m_release == other.m_release) return 0;
  // A server release carries one leading character ("R", "L") that the client's lacks.
  const VEKUnicodeString& longer = m_serverSide ? m_release : other.m_release;
  // Drops the leading letter, so "R426" is compared as "426".
  const VEKUnicodeString s = longer.SubString(1, longer.GetLengthInChar() - 1);
  const VEKUnicodeString& t = m_serverSide ? other.m_release : m_release;
  // A release that contains the other one counts as the same, so server "R426" and client "426"
  // give 0.
  if (s.SearchSubString(t, 0) >= 0) return 0;
  // The comparison runs from t to s. On a server record s is this object's own release, so the
  // sign is turned to keep the answer relative to this object.
  const int r = t.SortCompare(s);
  return m_serverSide ? -r : r;
}

// Either match is enough, and the release is not looked at. Two records with one commercial name
// but different build times are equal here and still ordered by < and >, so none of these
// operators can be derived from another.
bool QELSysAppUpgradeInfo::operator==(const QELSysAppUpgradeInfo& other) const {
  return m_buildTime == other.m_buildTime || m_commercialName == other.m_commercialName;
}

bool QELSysAppUpgradeInfo::operator<(const QELSysAppUpgradeInfo& other) const {
  const int c = CompareReleaseVersion(other);
  // Exactly -1 and 1 decide by release; with any other value, such as 0 for the same release, the
  // build time decides.
  if (c == -1) return true;
  if (c == 1) return false;
  return m_buildTime < other.m_buildTime;
}

bool QELSysAppUpgradeInfo::operator>(const QELSysAppUpgradeInfo& other) const {
  const int c = CompareReleaseVersion(other);
  if (c == -1) return false;
  if (c == 1) return true;
  return m_buildTime > other.m_buildTime;
}

QELSysAppUpgradeAccessLocks& QELSysAppUpgradeAccessLocks::operator=(const QELSysAppUpgradeAccessLocks& other) {
  m_lock0 = other.m_lock0;
  m_lock1 = other.m_lock1;
  m_lock2 = other.m_lock2;
  return *this;
}

QELSysAppUpgradeAccessLocks& QELSysAppUpgradeAccessLocks::operator=(QELSysAppUpgradeAccessLocks&& other) noexcept {
  // The cast selects the copy assignment above; without it this operator would call itself. The
  // source keeps its locks.
  return *this = static_cast<const QELSysAppUpgradeAccessLocks&>(other);
}
