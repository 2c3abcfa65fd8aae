// The clock facade's test override: every real-time, counter and thread-CPU reading follows it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include <veksys/systime.h>

#include "platform/system/clock.h"

namespace {

class ClockOverrideTest : public ::testing::Test {
 protected:
  void TearDown() override { vek::platform::ClearClockOverride(); }
};

TEST_F(ClockOverrideTest, FixesEveryReadingUntilCleared) {
  using namespace vek::platform;
  SetClockOverride({1700000000123456, 5000, 70});
  EXPECT_EQ(UtcMillisecondsNow(), 1700000000123);
  EXPECT_EQ(SystemTimeAsFileTime(), 1700000000123456ull * 10 + 116444736000000000ull);
  int64_t counter = 0, cpu = 0;
  ASSERT_TRUE(PerformanceCounter(&counter));
  ASSERT_TRUE(CallingThreadCpuTime(&cpu));
  EXPECT_EQ(counter, 5000);
  EXPECT_EQ(cpu, 70);
  ULONGLONG ms = 0;
  VEKSysTSTime().GetTime(&ms, nullptr);
  EXPECT_EQ(ms, 1700000000123u);

  AdvanceClockOverride(250, 3);
  EXPECT_EQ(UtcMillisecondsNow(), 1700000000123);  // 123.706 ms
  ASSERT_TRUE(PerformanceCounter(&counter));
  ASSERT_TRUE(CallingThreadCpuTime(&cpu));
  EXPECT_EQ(counter, 5000 + 250000);
  EXPECT_EQ(cpu, 100);

  // Before 1970 the millisecond is floored, as the time value expects.
  SetClockOverride({-1500, 0, 0});
  EXPECT_EQ(UtcMillisecondsNow(), -2);

  ClearClockOverride();
  const long long now = static_cast<long long>(std::time(nullptr)) * 1000;
  // time() counts whole seconds; the rest is room for a loaded machine between the readings.
  EXPECT_LE(std::llabs(UtcMillisecondsNow() - now), 10000);
  EXPECT_LE(std::llabs(static_cast<long long>((SystemTimeAsFileTime() - 116444736000000000ull) / 10000) - now), 10000);
}

TEST_F(ClockOverrideTest, SystemCountersMoveForward) {
  using namespace vek::platform;
  int64_t frequency = 0, first = 0, second = 0;
  ASSERT_TRUE(PerformanceFrequency(&frequency));
  EXPECT_EQ(frequency, 1000000000);
  ASSERT_TRUE(PerformanceCounter(&first));
  int64_t cpuFirst = 0, cpuSecond = 0;
  ASSERT_TRUE(CallingThreadCpuTime(&cpuFirst));
  // Spin until the thread's own CPU clock shows work done.
  do {
    ASSERT_TRUE(CallingThreadCpuTime(&cpuSecond));
  } while (cpuSecond - cpuFirst < 10000);  // 1 ms
  ASSERT_TRUE(PerformanceCounter(&second));
  EXPECT_GE(second - first, (cpuSecond - cpuFirst) * 100 / 2);
}

TEST(LocalWallClock, FollowsTheZoneSetSinceTheLastConversion) {
  // 2024-01-15 12:00 and 2024-07-15 12:00 as wall-clock seconds.
  const long long winter = 1705320000, summer = 1721044800;
  struct Case {
    const char* zone;
    long long wall, utc;
    bool dst;
  };
  const Case cases[] = {
      {"UTC0", winter, winter, false},
      {"CET-1CEST,M3.5.0,M10.5.0/3", winter, winter - 3600, false},
      {"CET-1CEST,M3.5.0,M10.5.0/3", summer, summer - 7200, true},
      {"EST5EDT,M3.2.0,M11.1.0", summer, summer + 4 * 3600, true},
      {"UTC0", summer, summer, false},
  };
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    ::setenv("TZ", c.zone, 1);
    long long utc = 0;
    bool dst = !c.dst;
    ASSERT_TRUE(vek::platform::LocalWallClockToUtcSeconds(c.wall, &utc, &dst));
    EXPECT_EQ(utc, c.utc);
    EXPECT_EQ(dst, c.dst);
  }
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(LocalWallClock, DaylightFieldsAndUtcFieldsConvertAsTheirRulesSay) {
  // 2024-01-15 12:00 and 2024-07-15 12:00 as UTC seconds.
  const long long winter = 1705320000, summer = 1721044800;
  const vek::platform::WallClockFields winterFields{124, 0, 15, 12, 0, 0}, summerFields{124, 6, 15, 12, 0, 0};
  struct Case {
    const char* zone;
    vek::platform::WallClockFields fields;
    long long local, utc;  // daylight saving taken as in force; the fields read as UTC
  };
  const Case cases[] = {
      // Even a zone without daylight saving moves the time an hour back.
      {"UTC0", winterFields, winter - 3600, winter},
      // A zone with daylight saving takes winter fields as summer time too.
      {"CET-1CEST,M3.5.0,M10.5.0/3", winterFields, winter - 7200, winter},
      {"CET-1CEST,M3.5.0,M10.5.0/3", summerFields, summer - 7200, summer},
      {"EST5EDT,M3.2.0,M11.1.0", summerFields, summer + 4 * 3600, summer},
      // Fields out of range are carried over, as mktime and timegm do.
      {"UTC0", {124, 0, 32, 12, 0, 0}, winter + 17 * 86400 - 3600, winter + 17 * 86400},
  };
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    ::setenv("TZ", c.zone, 1);
    long long seconds = 0;
    ASSERT_TRUE(vek::platform::LocalDaylightFieldsToUtcSeconds(c.fields, &seconds));
    EXPECT_EQ(seconds, c.local);
    ASSERT_TRUE(vek::platform::UtcFieldsToSeconds(c.fields, &seconds));
    EXPECT_EQ(seconds, c.utc);
  }
  EXPECT_FALSE(vek::platform::UtcFieldsToSeconds(winterFields, nullptr));
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
