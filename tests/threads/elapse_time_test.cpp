// VEKSysElapseTime: microseconds in both forms, exact over spans where a naive product wraps,
// and -1 with the output untouched when the counter or the frequency fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <veksys/elapsetime.h>

#include "threads/elapse_time.h"

namespace {

std::atomic<long long> g_count{0};
std::atomic<bool> g_readable{true};

bool TestCounter(long long* count) {
  *count = g_count.load();
  return g_readable.load();
}

class ElapseTimeHooked : public ::testing::Test {
 protected:
  void SetUp() override {
    g_count = 5'000'000'000LL;  // an arbitrary start
    g_readable = true;
    vek::SetPerformanceCounterForTest(TestCounter);
  }
  void TearDown() override {
    vek::SetPerformanceCounterForTest(nullptr);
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
  EXPECT_LT(d, 20000.0 * 50);  // microseconds, not nanoseconds or milliseconds
  // Read in order, each a little later than the one before.
  EXPECT_GE(u, static_cast<ULONGLONG>(d));
  EXPECT_GE(un, u);
  EXPECT_GE(dn, static_cast<double>(un));
  EXPECT_LT(dn - d, 10000.0);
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
    g_count = 5'000'000'000LL + c.counts;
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
  g_count += 3'000'000;
  VEKSysElapseTime copy(watch);
  ASSERT_EQ(watch.Reset(), 0);
  g_count += 1'000'000;
  ULONGLONG fromCopy = 0, fromReset = 0;
  copy.GetElapse(fromCopy);
  watch.GetElapse(fromReset);
  EXPECT_EQ(fromCopy, 4000u);
  EXPECT_EQ(fromReset, 1000u);
}

TEST_F(ElapseTimeHooked, AnUnreadableCounterOrNoFrequencyGivesMinusOne) {
  VEKSysElapseTime watch;
  g_readable = false;
  double d = 12.5;
  ULONGLONG u = 77;
  EXPECT_EQ(watch.GetElapse(d), -1);
  EXPECT_EQ(watch.GetElapseNano(u), -1);
  EXPECT_EQ(watch.Reset(), -1);
  EXPECT_EQ(d, 12.5);
  EXPECT_EQ(u, 77u);
  g_readable = true;
  VEKSysElapseTime::S_Frequency.QuadPart = 0;
  EXPECT_EQ(watch.GetElapse(d), -1);
  EXPECT_EQ(watch.GetElapse(u), -1);
  EXPECT_EQ(u, 77u);
}

}  // namespace
