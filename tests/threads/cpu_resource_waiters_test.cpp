// The CPU resource manager's waiting requests: partial waiters woken by releases, all-or-nothing
// waiters reserving and collecting their units, and limit changes that make a request fail.
// ctest-labels: concurrency
#include <veksys/cpuresource.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "threads/cpu_resource.h"

namespace {

// What the waiters reported just before blocking, so a test knows a request is waiting.
struct Blocked {
  std::string uid;
  int granted, reserved, inUse;
};

std::mutex g_lock;
std::condition_variable g_changed;
std::vector<Blocked> g_blocked;

void Record(const vek::CpuWaitSnapshot& s) {
  std::lock_guard lock(g_lock);
  g_blocked.push_back({s.uid != nullptr ? s.uid : "", s.granted, s.reserved, s.inUse});
  g_changed.notify_all();
}

// Waits until a waiter named uid blocks in the state the predicate accepts (one seen before
// counts too, from the index given on).
size_t AwaitBlocked(const std::string& uid, const std::function<bool(const Blocked&)>& accept, size_t from = 0) {
  std::unique_lock lock(g_lock);
  for (;;) {
    for (size_t i = from; i < g_blocked.size(); ++i) {
      if (g_blocked[i].uid == uid && accept(g_blocked[i])) return i + 1;
    }
    g_changed.wait(lock);
  }
}

class Waiters : public ::testing::Test {
 protected:
  void SetUp() override {
    g_blocked.clear();
    vek::SetCpuWaitHookForTest(&Record);
    m_ = std::make_unique<QELSysCPUResourceManagerImpl>();
    m_->setProcessorsNumber(8);
  }
  void TearDown() override {
    m_.reset();
    vek::SetCpuWaitHookForTest(nullptr);
  }

  struct Result {
    int rc;
    int granted;
  };
  std::future<Result> Request(const char* uid, int count, RequestMode mode,
                              ExecutionUnitType type = IntensiveCPUUnit) {
    return std::async(std::launch::async, [this, uid, count, mode, type] {
      int n = count;
      const int rc = m_->AcquireAuthorizationsForExecutionUnits(uid, type, n, WaitForAvailability, mode);
      return Result{rc, n};
    });
  }
  int TakeNow(int count, ExecutionUnitType type = IntensiveCPUUnit) {
    int n = count;
    m_->AcquireAuthorizationsForExecutionUnits("now", type, n, DoNotWait, PartialSatisfaction);
    return n;
  }

  std::unique_ptr<QELSysCPUResourceManagerImpl> m_;
};

TEST_F(Waiters, PartialWaiterTakesWhatAReleaseFrees) {
  ASSERT_EQ(TakeNow(8), 8);
  auto waiter = Request("partial", 5, PartialSatisfaction);
  AwaitBlocked("partial", [](const Blocked& b) { return b.inUse == 8; });
  ASSERT_EQ(m_->ReleaseAuthorizationForExecutionUnits("now", IntensiveCPUUnit, 3), 0);
  const Result r = waiter.get();
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.granted, 3);
  EXPECT_EQ(TakeNow(1), 0);
  m_->ReleaseAuthorizationForExecutionUnits("now", IntensiveCPUUnit, 5);
  m_->ReleaseAuthorizationForExecutionUnits("partial", IntensiveCPUUnit, 3);
}

TEST_F(Waiters, PartialWaiterSleepsThroughALimitChangeThatFreesNothing) {
  ASSERT_EQ(TakeNow(8), 8);
  auto waiter = Request("partial", 2, PartialSatisfaction);
  size_t seen = AwaitBlocked("partial", [](const Blocked&) { return true; });
  // Level 50 gives a maximum of 4 with 8 in use: the waiter looks again and blocks again.
  m_->SetActivityLevelForIntensiveCPUUnits(50);
  seen = AwaitBlocked("partial", [](const Blocked&) { return true; }, seen);
  m_->SetActivityLevelForIntensiveCPUUnits(100);
  m_->ReleaseAuthorizationForExecutionUnits("now", IntensiveCPUUnit, 1);
  EXPECT_EQ(waiter.get().granted, 1);
  m_->ReleaseAuthorizationForExecutionUnits("now", IntensiveCPUUnit, 7);
  m_->ReleaseAuthorizationForExecutionUnits("partial", IntensiveCPUUnit, 1);
}

TEST_F(Waiters, AllOrNothingWaitersReserveInTurnAndFailWhenTheLimitDrops) {
  ASSERT_EQ(TakeNow(8), 8);
  // The first reserves 6 of the 8 and waits for units; the second cannot reserve beside it.
  auto first = Request("first", 6, AllOrNothing);
  AwaitBlocked("first", [](const Blocked& b) { return b.reserved == 6 && b.granted == 0; });
  auto second = Request("second", 6, AllOrNothing);
  AwaitBlocked("second", [](const Blocked& b) { return b.reserved == 6 && b.granted == 0; });

  // Units freed one release at a time go to the reserved request.
  ASSERT_EQ(m_->ReleaseAuthorizationForExecutionUnits("now", IntensiveCPUUnit, 4), 0);
  AwaitBlocked("first", [](const Blocked& b) { return b.granted == 4; });
  ASSERT_EQ(m_->ReleaseAuthorizationForExecutionUnits("now", IntensiveCPUUnit, 2), 0);
  const Result r1 = first.get();
  EXPECT_EQ(r1.rc, 0);
  EXPECT_EQ(r1.granted, 6);

  // Now the second reserves and collects the last two units.
  ASSERT_EQ(m_->ReleaseAuthorizationForExecutionUnits("now", IntensiveCPUUnit, 2), 0);
  AwaitBlocked("second", [](const Blocked& b) { return b.granted == 2 && b.reserved == 6; });

  // A maximum of 4 makes its 6 impossible: it gives back its 2 and fails.
  m_->SetActivityLevelForIntensiveCPUUnits(50);
  const Result r2 = second.get();
  EXPECT_EQ(r2.rc, -1);
  EXPECT_EQ(r2.granted, 0);
  ASSERT_EQ(m_->ReleaseAuthorizationForExecutionUnits("first", IntensiveCPUUnit, 6), 0);
  EXPECT_EQ(TakeNow(8), 4);  // all four free again: the second's units came back
  m_->ReleaseAuthorizationForExecutionUnits("now", IntensiveCPUUnit, 4);
}

TEST_F(Waiters, AFailingWaiterGivesItsUnitsBack) {
  m_->SetActivityLevelForNonIntensiveCPUUnits(6);
  ASSERT_EQ(TakeNow(4, NonIntensiveCPUUnit), 4);
  // "big" collects the 2 free units towards its 5 and waits; "small" waits for 2 behind it.
  auto big = Request("big", 5, AllOrNothing, NonIntensiveCPUUnit);
  AwaitBlocked("big", [](const Blocked& b) { return b.granted == 2; });
  auto small = Request("small", 2, PartialSatisfaction, NonIntensiveCPUUnit);
  const size_t seen = AwaitBlocked("small", [](const Blocked& b) { return b.inUse == 6; });
  // A limit of 4 fails the 5 and its 2 units go back: 4 stay in use, so small waits on.
  m_->SetActivityLevelForNonIntensiveCPUUnits(4);
  const Result failed = big.get();
  EXPECT_EQ(failed.rc, -1);
  EXPECT_EQ(failed.granted, 0);
  AwaitBlocked("small", [](const Blocked& b) { return b.inUse == 4; }, seen);
  m_->SetActivityLevelForNonIntensiveCPUUnits(6);
  const Result r = small.get();
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.granted, 2);
  m_->ReleaseAuthorizationForExecutionUnits("now", NonIntensiveCPUUnit, 4);
  m_->ReleaseAuthorizationForExecutionUnits("small", NonIntensiveCPUUnit, 2);
}

TEST_F(Waiters, ManyThreadsShareTheUnitsWithoutLosingOne) {
  constexpr int kThreads = 8, kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kRounds; ++i) {
        int n = 1 + (t + i) % 4;
        const RequestMode mode = (t % 2) == 0 ? AllOrNothing : PartialSatisfaction;
        ASSERT_EQ(m_->AcquireAuthorizationsForExecutionUnits("many", IntensiveCPUUnit, n, WaitForAvailability, mode), 0);
        ASSERT_EQ(m_->ReleaseAuthorizationForExecutionUnits("many", IntensiveCPUUnit, n), 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(TakeNow(100), 8);
  m_->ReleaseAuthorizationForExecutionUnits("now", IntensiveCPUUnit, 8);
}

}  // namespace
