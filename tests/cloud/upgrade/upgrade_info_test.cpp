// The level record: date-time texts, the level of the running installation (a child with a
// stand-in group library), the release order and the operators built on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <veksys/appupgrade.h>

#include "tests/support/probe.h"

namespace {

using vek::test::RunProbe;

QELSysAppUpgradeInfo Level(const char* release, const char* codeLevel = "", const char* name = "", bool client = false) {
  QELSysAppUpgradeInfo info;
  if (client) info.SetLevelClient();  // no group library here: only the side changes
  info.SetRelease(release);
  info.SetCodeLevel(codeLevel);
  info.SetBuildTimeFromCodeLevel();
  info.SetCommercialName(name);
  return info;
}

TEST(UpgradeInfo, DefaultsAreAnEmptyServerLevel) {
  QELSysAppUpgradeInfo info;
  EXPECT_TRUE(info.GetCodeLevel().IsEmpty());
  EXPECT_TRUE(info.GetRelease().IsEmpty());
  EXPECT_EQ(info.GetCodeBuildTime(), 0);
  EXPECT_EQ(info.GetInstruction(), QELSysAppUpgradeInfo::InstructionNothing);
  EXPECT_EQ(info.GetDaysRemaining(), -1);
}

// The text has a fixed layout of eight date digits, one separator and six time digits, so fewer
// than fifteen characters give 0. Zero is also the correct answer for the epoch itself, which
// means a caller cannot tell that date from a failure. For 20240115T103045, midnight UTC is
// 1705276800, and 10:30:45 adds 37845 seconds to give 1705314645.
TEST(UpgradeInfo, XmlDateTimeIsReadAsUtcOrGivesZero) {
  struct Case {
    const char* text;
    long long seconds;
  } cases[] = {
      {"20240115T103045", 1705314645},
      {"20240115 103045", 1705314645},   // the separator is not read
      {"20240229T000000", 1709164800},   // leap day
      {"19700101T000000", 0},
      {"20240115T103045Z", 1705314645},  // text after the fifteenth character is ignored
      {"20240115", 0},                   // no time part
      {"20240115T10304", 0},             // one character short
      {"2024O115T103045", 0},            // a piece that is not a number
      {"20240115T1030xx", 0},
      {"", 0},
  };
  QELSysAppUpgradeInfo info;
  for (const Case& c : cases) EXPECT_EQ(info.ConvertXmlDateTimeToTimeT(c.text), c.seconds) << c.text;
  info.SetCodeLevel("20240115T103045");
  // Uses the stored code level, so it must follow SetCodeLevel; the result equals the direct
  // conversion of the same text.
  info.SetBuildTimeFromCodeLevel();
  EXPECT_EQ(info.GetCodeBuildTime(), 1705314645);
}

// Only the server's release carries a prefix letter: L25.1 is compared as 25.1 and so ranks above
// the client's 24.1. A server release without a letter still equals the same client release, and
// an empty one ranks below any release in the table.
TEST(UpgradeInfo, ReleasesCompareWithTheServerPrefixDropped) {
  struct Case {
    const char* client;
    const char* server;
    int fromServer;  // server.CompareReleaseVersion(client); the client side gives the opposite
  } cases[] = {
      {"24.1", "L24.1", 0}, {"1000a", "R1000a", 0}, {"24.1", "L25.1", 1},
      {"25.1", "L24.1", -1}, {"24.1", "24.1", 0},   {"24.1", "", -1},
  };
  for (const Case& c : cases) {
    QELSysAppUpgradeInfo client = Level(c.client, "", "", true);
    QELSysAppUpgradeInfo server = Level(c.server);
    EXPECT_EQ(server.CompareReleaseVersion(client), c.fromServer) << c.client << " " << c.server;
    // Swapping receiver and argument must only flip the sign, so the prefix is tied to the
    // record's side and not to its place in the call.
    EXPECT_EQ(client.CompareReleaseVersion(server), -c.fromServer) << c.client << " " << c.server;
  }
}

TEST(UpgradeInfo, OperatorsOrderByReleaseThenBuildTime) {
  QELSysAppUpgradeInfo server = Level("L25.1", "20240115T103045");
  QELSysAppUpgradeInfo client = Level("24.1", "20250115T103045", "", true);
  // The server's build is a year older here, yet its higher release wins; build times count only
  // between equal releases.
  EXPECT_TRUE(server > client);
  EXPECT_FALSE(server < client);
  EXPECT_TRUE(client < server);

  // Equal releases: the build times decide, and equal commercial names make the levels equal.
  QELSysAppUpgradeInfo older = Level("L24.1", "20240115T103045", "2024x");
  QELSysAppUpgradeInfo newer = Level("24.1", "20240116T103045", "2024x", true);
  EXPECT_TRUE(older < newer);
  EXPECT_FALSE(older > newer);
  EXPECT_TRUE(newer > older);
  // Equality and order are separate questions: these two are equal by commercial name although one
  // is also less than the other. Do not conclude from == that neither < nor > holds.
  EXPECT_TRUE(older == newer);
  QELSysAppUpgradeInfo renamed = Level("24.1", "20240116T103045", "2025x", true);
  // Here the release matches but both the name and the build time differ, so nothing makes the two
  // equal.
  EXPECT_FALSE(older == renamed);
  EXPECT_TRUE(newer == renamed);  // same build time
}

TEST(UpgradeInfo, CopiesCarryEveryField) {
  QELSysAppUpgradeInfo info = Level("L24.1", "20240115T103045", "2024x");
  info.SetCodeType("TypeA");
  info.SetSPlevel("SP3");
  info.SetInstruction(QELSysAppUpgradeInfo::InstructionMandatoryNewRelease);
  info.SetDaysRemaining(12);
  QELSysAppUpgradeInfo copy(info);
  QELSysAppUpgradeInfo assigned;
  assigned = info;
  QELSysAppUpgradeInfo& self = assigned;
  // Assigning through the reference makes this a self-assignment, and the loop below requires that
  // every value survives it.
  assigned = self;
  for (QELSysAppUpgradeInfo* r : {&copy, &assigned}) {
    EXPECT_EQ(r->GetRelease(), "L24.1");
    EXPECT_EQ(r->GetCodeLevel(), "20240115T103045");
    EXPECT_EQ(r->GetCodeBuildTime(), 1705314645);
    EXPECT_EQ(r->GetCommercialName(), "2024x");
    EXPECT_TRUE(r->IsSameCodeType("TypeA"));
    // Code types are matched with regard to case.
    EXPECT_FALSE(r->IsSameCodeType("typea"));
    EXPECT_EQ(r->GetSPlevel(), "SP3");
    EXPECT_EQ(r->GetInstruction(), QELSysAppUpgradeInfo::InstructionMandatoryNewRelease);
    EXPECT_EQ(r->GetDaysRemaining(), 12);
    // Still a server record: its own release loses the prefix.
    EXPECT_EQ(r->CompareReleaseVersion(Level("24.1", "", "", true)), 0);
  }
}

// The flags pass through a copy assignment and then a move assignment. The middle one is never
// set, so its expected 0 also shows that a new object starts with cleared flags.
TEST(UpgradeInfo, AccessLocksCopyTheirThreeFlags) {
  QELSysAppUpgradeAccessLocks locks;
  locks.m_lock0 = 1;
  locks.m_lock2 = 1;
  QELSysAppUpgradeAccessLocks copy;
  copy = locks;
  QELSysAppUpgradeAccessLocks moved;
  moved = std::move(copy);
  EXPECT_EQ(moved.m_lock0, 1);
  EXPECT_EQ(moved.m_lock1, 0);
  EXPECT_EQ(moved.m_lock2, 1);
}

// The level of the running installation, read through the stand-in group library in a child.
struct LevelRun {
  // Each member holds the text after its key in the probe's output, or "(missing)" if the key was
  // not printed, which keeps an absent line apart from an empty value.
  std::string level, version, release, name, time, compare;
};

LevelRun RunLevel(const std::vector<std::string>& env, bool withLibrary = true) {
  std::vector<std::string> args;
  args.push_back(withLibrary ? VEKSYS_TESTLIB_DIR "/upgrade_kr4group_testlib" : "/nonexistent/KR4GROUP");
  const auto r = RunProbe("upgrade_level_probe", args, env, {"UPGRADE_TEST_BUILD_DATE", "UPGRADE_TEST_LEVEL_RESULT"});
  LevelRun run;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto value = [&](const std::string& key) {
    const size_t at = r.out.find(key + "=");
    if (at == std::string::npos) return std::string("(missing)");
    const size_t start = at + key.size() + 1;
    return r.out.substr(start, r.out.find('\n', start) - start);
  };
  run.level = value("level");
  run.version = value("version");
  run.release = value("release");
  run.name = value("name");
  run.time = value("time");
  run.compare = value("compare");
  return run;
}

// The marker is matched without regard to case, and a null or empty date is treated like it. The
// release 427 is the second number of the level.
TEST(UpgradeLevelClient, UnofficialOrMissingDateGivesTheEpochText) {
  const char* dates[] = {"Unofficial Release", "UNOFFICIAL release", nullptr, ""};
  for (const char* date : dates) {
    std::vector<std::string> env{"TZ=UTC0"};
    // A null entry adds nothing, so the library hands out a null date, while the empty entry makes
    // it hand out an empty text.
    if (date != nullptr) env.push_back(std::string("UPGRADE_TEST_BUILD_DATE=") + date);
    const LevelRun run = RunLevel(env);
    EXPECT_EQ(run.level, "1-01-1970.00.00 (Unofficial Release)") << (date ? date : "(null)");
    EXPECT_EQ(run.time, "0");
    EXPECT_EQ(run.version, "6.427.3.12");
    EXPECT_EQ(run.release, "427");
    EXPECT_EQ(run.name, "Test 2026x");
    // The probe compares with a server record whose release is "R427", which equals 427 once the
    // letter is dropped.
    EXPECT_EQ(run.compare, "0");
  }
}

TEST(UpgradeLevelClient, BuildDateIsLocalTimeWithDaylightSavingOn) {
  // A zone with daylight saving: the date is taken as summer time even in January.
  const std::string zone = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";
  struct Case {
    const char* date;
    const char* seconds;
  } cases[] = {
      {"01-15-2024.10.30", "1705307400"},  // 08:30 UTC: two hours east
      {"13-40-2023.25.61", "1672524000"},  // out of range: January 1, 2023, 00:00
      {"07-01-1850.12.00", "-2193314400"},  // year before 1901: 1900
  };
  // In the first case standard time would give 09:30 UTC, or 1705311000, so the expected value
  // shows that the summer offset is applied. In the second, month, day, hour and minute each fall
  // back to their lowest value. In the third only the year changes: noon on July 1, 1900 becomes
  // 10:00 UTC.
  for (const Case& c : cases) {
    const LevelRun run = RunLevel({zone, std::string("UPGRADE_TEST_BUILD_DATE=") + c.date});
    // The level text stays as the library gave it, even where fields were replaced for the time.
    EXPECT_EQ(run.level, c.date);
    EXPECT_EQ(run.time, c.seconds) << c.date;
  }
}

TEST(UpgradeLevelClient, UnreadableDateOrMissingLibraryKeepsWhatWasSet) {
  // The date lacks its time part, so level and time stay empty and zero, but the version comes
  // from the numbers and is still filled.
  LevelRun run = RunLevel({"UPGRADE_TEST_BUILD_DATE=01-15-2024"});
  EXPECT_EQ(run.level, "");
  EXPECT_EQ(run.time, "0");
  EXPECT_EQ(run.version, "6.427.3.12");

  // A nonzero result from the level call leaves the version empty too. The probe's "old level" is
  // cleared, while the release and name it had set remain.
  run = RunLevel({"UPGRADE_TEST_LEVEL_RESULT=5"});
  EXPECT_EQ(run.level, "");
  EXPECT_EQ(run.version, "");
  EXPECT_EQ(run.release, "kept release");
  EXPECT_EQ(run.name, "kept name");

  run = RunLevel({}, false);
  EXPECT_EQ(run.level, "");
  EXPECT_EQ(run.version, "");
  EXPECT_EQ(run.time, "0");
  EXPECT_EQ(run.release, "kept release");
}

}  // namespace
