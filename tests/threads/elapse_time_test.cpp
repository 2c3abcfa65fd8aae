// VEKSysElapseTime: microseconds in both forms, exact over spans where a naive product wraps,
// and -1 with the output untouched without a frequency.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <veksys/elapsetime.h>

#include "platform/system/clock.h"

namespace {

constexpr long long kStart = 5'000'000'000LL;  // an arbitrary counter value

// The counter reads count, through the clock override.
void SetCounter(long long count) {
  vek::platform::ClockOverride clock;
  clock.monotonicNanoseconds = count;
  vek::platform::SetClockOverride(clock);
}

class ElapseTimeHooked : public ::testing::Test {
 protected:
  void SetUp() override { SetCounter(kStart); }
  void TearDown() override {
    vek::platform::ClearClockOverride();
    VEKSysElapseTime::S_Frequency.QuadPart = 1000000000;
  }
};

TEST(ElapseTime, TheFrequencyIsKnownBeforeAnyStopwatch) {
  EXPECT_EQ(VEKSysElapseTime::S_Init, 1);
  EXPECT_EQ(VEKSysElapseTime::S_Frequency.QuadPart, 1000000000);
}

TEST(ElapseTime, BothFormsMeasureASleepInMicroseconds) {
  VEKSysElapseTime watch;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double d = 0, dn = 0;
  ULONGLONG u = 0, un = 0;
  ASSERT_EQ(watch.GetElapse(d), 0);
  ASSERT_EQ(watch.GetElapse(u), 0);
  ASSERT_EQ(watch.GetElapseNano(un), 0);
  ASSERT_EQ(watch.GetElapseNano(dn), 0);
  EXPECT_GE(d, 20000.0);
  EXPECT_LT(d, 10e6);  // microseconds, not nanoseconds (milliseconds fail the bound above); 10 s for any oversleep
  // Read in order, each a little later than the one before.
  EXPECT_GE(u, static_cast<ULONGLONG>(d));
  EXPECT_GE(un, u);
  EXPECT_GE(dn, static_cast<double>(un));
  EXPECT_LT(dn - d, 10e6);  // the same unit; read later, however much later a loaded machine makes it
}

TEST_F(ElapseTimeHooked, TheFormsAgreeAndStayExactSixHoursOn) {
  VEKSysElapseTime watch;
  struct Case {
    long long counts;
    ULONGLONG micros;
  } cases[] = {
      {0, 0},
      {999, 0},                                   // truncated
      {20'000'123, 20'000},
      {21'600'000'000'000LL, 21'600'000'000ULL},  // 6 hours: counts x 10^6 passes 2^64
      {21'600'000'000'999LL, 21'600'000'000ULL},
  };
  for (const Case& c : cases) {
    SetCounter(kStart + c.counts);
    double d = -1, dn = -1;
    ULONGLONG u = 1, un = 1;
    ASSERT_EQ(watch.GetElapse(u), 0);
    ASSERT_EQ(watch.GetElapseNano(un), 0);
    ASSERT_EQ(watch.GetElapse(d), 0);
    ASSERT_EQ(watch.GetElapseNano(dn), 0);
    EXPECT_EQ(u, c.micros) << c.counts;
    EXPECT_EQ(un, u);
    EXPECT_EQ(dn, d);
    EXPECT_NEAR(d, static_cast<double>(c.counts) / 1000.0, 1e-3 * (1 + static_cast<double>(c.counts) / 1e12));
  }
}

TEST_F(ElapseTimeHooked, CopiesKeepTheStartAndResetRestarts) {
  VEKSysElapseTime watch;
  SetCounter(kStart + 3'000'000);
  VEKSysElapseTime copy(watch);
  ASSERT_EQ(watch.Reset(), 0);
  SetCounter(kStart + 4'000'000);
  ULONGLONG fromCopy = 0, fromReset = 0;
  copy.GetElapse(fromCopy);
  watch.GetElapse(fromReset);
  EXPECT_EQ(fromCopy, 4000u);
  EXPECT_EQ(fromReset, 1000u);
}

TEST_F(ElapseTimeHooked, NoFrequencyGivesMinusOneAndLeavesTheOutput) {
  VEKSysElapseTime watch;
  VEKSysElapseTime::S_Frequency.QuadPart = 0;
  double d = 12.5;
  ULONGLONG u = 77;
  EXPECT_EQ(watch.GetElapse(d), -1);
  EXPECT_EQ(watch.GetElapseNano(u), -1);
  EXPECT_EQ(d, 12.5);
  EXPECT_EQ(u, 77u);
  // A stopwatch built after the statics were cleared reads the frequency again.
  VEKSysElapseTime::S_Init = 0;
  VEKSysElapseTime again;
  EXPECT_EQ(VEKSysElapseTime::S_Init, 1);
  EXPECT_EQ(VEKSysElapseTime::S_Frequency.QuadPart, 1000000000);
  SetCounter(kStart + 2'000);
  EXPECT_EQ(again.GetElapse(u), 0);
  EXPECT_EQ(u, 2u);
}

}  // namespace
