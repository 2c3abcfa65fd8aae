// The resizable semaphore: resizes under waiting threads, bounded waits overtaken by resizes, and
// releases counted by the tracked count.
// ctest-labels: concurrency
#include <veksys/semaphore.h>
#include <veksys/threads.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/thread_sleep.h"

namespace {

using Clock = std::chrono::steady_clock;
using vek::test::WaitUntilAsleep;

struct Acquirer {
  QELSysSemaphore* s;
  int timeout;
  HRESULT result = E_UNEXPECTED;
  Clock::duration took{};
  std::atomic<bool> done{false};
};

int Acquire(void* raw) {
  auto* a = static_cast<Acquirer*>(raw);
  const auto start = Clock::now();
  a->result = a->timeout == -1 ? a->s->Acquire() : a->s->AcquireWithTimeOut(a->timeout);
  a->took = Clock::now() - start;
  a->done.store(true);
  return 0;
}

HRESULT Count(QELSysSemaphore* s) {
  int c = -1;
  return s->GetCurrentCount(c) == S_OK ? c : -1;
}
int Max(QELSysSemaphore* s) {
  int m = -1;
  s->GetMaxCount(m);
  return m;
}

}  // namespace

TEST(ResizableSemaphore, OperationsOnAFreshSemaphore) {
  enum Op { Increase, Decrease, Release, TakeNow, Wait };
  struct Case {
    int maximum, initial;
    Op op;
    int a, b;
    HRESULT result;
    int count, max;  // afterwards
  } cases[] = {
      {1, 0, Decrease, 1, 0, E_FAIL, 0, 1},          // a decrease needs a negative delta
      {2, 0, Decrease, -1, 0, E_FAIL, 0, 2},         // no unit to remove
      {2, 1, Decrease, -1, 0, S_OK, 0, 1},
      {1, 1, Decrease, -1, 0, E_FAIL, 1, 1},         // the maximum would fall below 1
      {2, 2, Decrease, INT_MIN, 0, E_FAIL, 2, 2},
      {1, 0, Increase, 1, 2, E_FAIL, 0, 1},          // more units than places added
      {1, 0, Increase, 0, 0, E_FAIL, 0, 1},          // refused before the resize
      {1, 0, Increase, 2, 1, S_OK, 1, 3},
      {1, 0, Increase, 2, -2, S_OK, 2, 3},           // available counts by its size
      {-1, 0, Increase, 1, 0, E_FAIL, 0, INT_MAX},   // the maximum would overflow
      {2, 1, Release, 0, 0, S_OK, 2, 2},
      {2, 2, Release, 0, 0, E_FAIL, 2, 2},           // at the maximum nothing changes
      {2, 1, TakeNow, 0, 0, S_OK, 0, 2},
      {2, 0, TakeNow, 0, 0, S_FALSE, 0, 2},
      {2, 0, Wait, -2, 0, E_INVALIDARG, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.maximum << "/" << c.initial << " op " << c.op << " " << c.a << "," << c.b);
    std::unique_ptr<QELSysSemaphore> s(QELSysSemaphore::QELSysCreateSemaphore(c.maximum, c.initial, 1));
    ASSERT_NE(s, nullptr);
    HRESULT hr = E_UNEXPECTED;
    switch (c.op) {
      case Increase: hr = s->IncreaseCount(c.a, c.b); break;
      case Decrease: hr = s->DecreaseCount(c.a); break;
      case Release: hr = s->Release(); break;
      case TakeNow: hr = s->AcquireWithTimeOut(0); break;
      case Wait: hr = s->AcquireWithTimeOut(c.a); break;
    }
    EXPECT_EQ(hr, c.result);
    EXPECT_EQ(Count(s.get()), c.count);
    EXPECT_EQ(Max(s.get()), c.max);
  }
  EXPECT_EQ(QELSysSemaphore::QELSysCreateSemaphore(2, 3, 1), nullptr);
  EXPECT_EQ(QELSysSemaphore::QELSysCreateSemaphore(-2, 0, 1), nullptr);
}

TEST(ResizableSemaphore, GrowingWakesABlockedThreadAndReleaseGoesByTheTrackedCount) {
  std::unique_ptr<QELSysSemaphore> s(QELSysSemaphore::QELSysCreateSemaphore(1, 0, 1));
  Acquirer a{s.get(), -1};
  VEKThreads t;
  t.SetFunction(Acquire, &a);
  ASSERT_EQ(t.Run(), 0);
  ASSERT_TRUE(WaitUntilAsleep(t.GetThreadId()));
  EXPECT_EQ(s->IncreaseCount(1, 1), S_OK);
  t.Join();
  EXPECT_EQ(a.result, S_OK);
  EXPECT_EQ(Count(s.get()), 0);
  EXPECT_EQ(Max(s.get()), 2);
  // The woken thread took its unit through the tracked count and left a wake-up in the new inner
  // semaphore: the second release still counts.
  EXPECT_EQ(s->Release(), S_OK);
  EXPECT_EQ(s->Release(), S_OK);
  EXPECT_EQ(Count(s.get()), 2);
  EXPECT_EQ(s->Release(), E_FAIL);
  EXPECT_EQ(Count(s.get()), 2);
  EXPECT_EQ(s->AcquireWithTimeOut(0), S_OK);
  EXPECT_EQ(s->AcquireWithTimeOut(0), S_OK);
  EXPECT_EQ(s->AcquireWithTimeOut(0), S_FALSE);
  EXPECT_EQ(Count(s.get()), 0);
}

TEST(ResizableSemaphore, ABoundedWaitOvertakenByTwoResizesKeepsItsTimeOut) {
  std::unique_ptr<QELSysSemaphore> s(QELSysSemaphore::QELSysCreateSemaphore(1, 0, 1));
  constexpr int kTimeOut = 300;
  Acquirer a{s.get(), kTimeOut};
  VEKThreads t;
  t.SetFunction(Acquire, &a);
  ASSERT_EQ(t.Run(), 0);
  // A machine so slow that the wait ends before a resize reaches it has nothing to overtake:
  // the resizes that came in time are checked, never the machine's speed.
  int resizes = 0;
  for (; resizes < 2 && !a.done.load(); ++resizes) {
    while (!a.done.load() && !WaitUntilAsleep(t.GetThreadId(), std::chrono::milliseconds(20))) {
    }
    EXPECT_EQ(s->IncreaseCount(1, 0), S_OK);  // wakes it with no unit: it waits again
  }
  t.Join();
  EXPECT_EQ(a.result, S_FALSE);
  EXPECT_LE(a.took, std::chrono::milliseconds(kTimeOut) + std::chrono::seconds(10));  // not a wait without end
  EXPECT_GE(a.took, std::chrono::milliseconds(kTimeOut - 5));
  EXPECT_EQ(Max(s.get()), 1 + resizes);
}

TEST(ResizableSemaphore, ManyThreadsThroughResizes) {
  // Each wait and the release loop are bounded, so that a lost unit fails the test with what
  // was still missing instead of hanging it.
  constexpr int kWaitBoundMs = 30000;
  std::unique_ptr<QELSysSemaphore> s(QELSysSemaphore::QELSysCreateSemaphore(4, 0, 1));
  std::atomic<int> taken{0};
  std::atomic<int> timedOut{0};
  std::vector<std::thread> consumers;
  for (int i = 0; i < 4; ++i)
    consumers.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        const HRESULT hr = s->AcquireWithTimeOut(kWaitBoundMs);
        if (hr == S_OK) {
          ++taken;
        } else {
          ++timedOut;
          return;
        }
      }
    });
  std::thread resizer([&] {
    for (int k = 0; k < 50; ++k) s->IncreaseCount(1, 0);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kWaitBoundMs);
  int released = 0;
  while (released < 800 && std::chrono::steady_clock::now() < deadline) {
    if (s->Release() == S_OK) ++released;
    else std::this_thread::yield();
  }
  resizer.join();
  for (auto& c : consumers) c.join();
  EXPECT_EQ(released, 800) << "releases refused until the deadline: the consumers stopped taking units";
  EXPECT_EQ(timedOut.load(), 0) << "waits that got no unit within " << kWaitBoundMs / 1000 << " s";
  // Every unit given was taken exactly once, none lost to the swaps of the inner semaphore.
  EXPECT_EQ(taken.load(), 800);
  EXPECT_EQ(Count(s.get()), 0);
  EXPECT_EQ(Max(s.get()), 54);
}
