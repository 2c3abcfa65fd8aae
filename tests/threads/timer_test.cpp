// QELSysTimer's laps over the real clocks and the clock override, QELSysTimerConvert's units and
// QELSysTimerGetTimeOfDay.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>

#include <veksys/timer.h>

#include "platform/system/clock.h"

namespace {

class TimerTest : public ::testing::Test {
 protected:
  void TearDown() override { vek::platform::ClearClockOverride(); }
};

TEST_F(TimerTest, AnIdleFiftyMillisecondsIsElapsedTimeNotCpuTime) {
  QELSysTimer timer;
  // The subject is an idle interval of wall-clock time: the thread must not run.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int64_t elapsed = -1, cpu = -1;
  timer.GetTime(&elapsed, &cpu);
  EXPECT_GE(elapsed, 50000);
  EXPECT_LT(elapsed, 10000000);  // microseconds, not nanoseconds; a loaded machine may oversleep
  EXPECT_GE(cpu, 0);
  EXPECT_LT(cpu, 20000);
}

TEST_F(TimerTest, LapsFollowTheClockOverrideExactly) {
  vek::platform::SetClockOverride({1700000000000000, 1000000, 5000});
  QELSysTimer timer;
  int64_t elapsed = -1, cpu = -1;
  vek::platform::AdvanceClockOverride(50000, 0);
  timer.GetTime(&elapsed, &cpu);
  EXPECT_EQ(elapsed, 50000);
  EXPECT_EQ(cpu, 0);

  vek::platform::AdvanceClockOverride(1234, 567);
  QELSysTimer copy(timer);  // the copy measures from the same reference
  timer.GetTime(&elapsed, nullptr);
  EXPECT_EQ(elapsed, 1234);
  copy.GetTime(nullptr, &cpu);
  EXPECT_EQ(cpu, 567);

  // Both outs null still restart the measurement.
  vek::platform::AdvanceClockOverride(100, 10);
  timer.GetTime(nullptr, nullptr);
  vek::platform::AdvanceClockOverride(40, 4);
  timer.GetTime(&elapsed, &cpu);
  EXPECT_EQ(elapsed, 40);
  EXPECT_EQ(cpu, 4);
}

TEST_F(TimerTest, CpuTimeIsTheCallingThreadsWork) {
  QELSysTimer timer;
  int64_t elapsed = 0, cpu = 0, spent = 0;
  // Busy until the timer's own CPU lap shows 5 ms of work; the lap cannot exceed the wall clock.
  QELSysTimer probe;
  while (spent < 5000) {
    int64_t lap = 0;
    probe.GetTime(nullptr, &lap);
    spent += lap;
  }
  timer.GetTime(&elapsed, &cpu);
  EXPECT_GE(cpu, 5000);
  EXPECT_LE(cpu, elapsed + 1000);

  // Another thread's timer sees only that thread's (idle) time.
  int64_t otherCpu = -1;
  std::thread([&] {
    QELSysTimer own;
    own.GetTime(nullptr, &otherCpu);
  }).join();
  EXPECT_GE(otherCpu, 0);
  EXPECT_LT(otherCpu, 5000);
}

TEST(TimerConvertTest, SplitsIntoCalendarUnits) {
  struct Case {
    int64_t value;
    QELSysTimerUnits want;
  } cases[] = {
      {694861001001LL, {1, 1, 1, 1, 1, 1, 1}},
      {999, {0, 0, 0, 0, 0, 0, 999}},
      {0, {0, 0, 0, 0, 0, 0, 0}},
      {-694861001001LL, {-1, -1, -1, -1, -1, -1, -1}},
      {-1500, {0, 0, 0, 0, 0, -1, -500}},
      {INT64_MAX, {15250284, 3, 4, 0, 54, 775, 807}},
  };
  for (const Case& c : cases) {
    QELSysTimerUnits got;
    got.weeks = 99;
    QELSysTimerConvert(c.value, &got);
    const int32_t gotFields[] = {got.weeks, got.days, got.hours, got.minutes, got.seconds, got.milliseconds,
                                 got.microseconds};
    const int32_t wantFields[] = {c.want.weeks,   c.want.days,         c.want.hours,       c.want.minutes,
                                  c.want.seconds, c.want.milliseconds, c.want.microseconds};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(gotFields[i], wantFields[i]) << c.value << " field " << i;
  }
  QELSysTimerConvert(1, nullptr);  // nothing to fill, nothing to crash
}

TEST_F(TimerTest, TimeOfDayIsSecondsAndMicrosecondsSince1970) {
  EXPECT_EQ(QELSysTimerGetTimeOfDay(nullptr), -1);

  QELSysTimeOfDay now;
  ASSERT_EQ(QELSysTimerGetTimeOfDay(&now), 0);
  EXPECT_LE(std::llabs(static_cast<long long>(now.tv_sec) - static_cast<long long>(std::time(nullptr))), 10);  // read one after the other
  EXPECT_GE(now.tv_usec, 0);
  EXPECT_LT(now.tv_usec, 1000000);

  vek::platform::SetClockOverride({1766148588123456, 0, 0});
  ASSERT_EQ(QELSysTimerGetTimeOfDay(&now), 0);
  EXPECT_EQ(now.tv_sec, 1766148588);
  EXPECT_EQ(now.tv_usec, 123456);
}

}  // namespace
