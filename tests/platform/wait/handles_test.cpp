// The handle layer: events, pulses, semaphores, mutexes and multi-object waits.
// ctest-labels: concurrency
#include "platform/wait/handles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/system/errors.h"

using namespace vek::platform;

namespace {

// Exercises the handle layer by driving events, pulses, semaphores, mutexes and signals through
// zero-timeout polls and through threads blocked in waits. Closer collects the handles a test
// creates and closes them when the test ends; it is declared before the threads, which are joined
// first. SpinUntilWaiting holds a test back until enough waiters are registered on a handle, so a
// pulse or set meets threads that are really waiting. A poll with timeout 0 then shows the state
// left behind, as a successful wait may consume it.
struct Closer {
  std::vector<Handle> handles;
  ~Closer() {
    for (Handle h : handles) CloseHandleObject(h);
  }
  Handle operator()(Handle h) {
    handles.push_back(h);
    return h;
  }
};

// Relies on the waiter count kept by the handle layer instead of a sleep. It has no time limit, so
// n must be a number that is sure to be reached.
void SpinUntilWaiting(Handle h, size_t n) {
  while (PendingWaiters(h) < n) std::this_thread::yield();
}

}  // namespace

TEST(HandleLayer, ManualResetEventStaysSignalledUntilReset) {
  Closer c;
  Handle e = c(CreateEventObject(true, false));
  EXPECT_EQ(WaitForObject(e, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEventObject(e));
  // Two waits in a row succeed because a manual-reset event is not consumed by a wait.
  EXPECT_EQ(WaitForObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForObject(e, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEventObject(e));
  EXPECT_EQ(WaitForObject(e, 0), WAIT_TIMEOUT);
}

TEST(HandleLayer, AutoResetEventReleasesOneWaiter) {
  Closer c;
  // Created signalled; the first wait takes the signal, so the second finds nothing.
  Handle e = c(CreateEventObject(false, true));
  EXPECT_EQ(WaitForObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForObject(e, 0), WAIT_TIMEOUT);
}

TEST(HandleLayer, PulseReleasesOnlyCurrentWaiters) {
  Closer c;
  Handle e = c(CreateEventObject(true, false));
  constexpr int kWaiters = 4;
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i)
    threads.emplace_back([&] {
      if (WaitForObject(e, INFINITE) == WAIT_OBJECT_0) ++released;
    });
  // A pulse leaves no signal behind, so a thread that had not registered yet would miss it and
  // block for good, hanging the join.
  SpinUntilWaiting(e, kWaiters);
  ASSERT_TRUE(PulseEventObject(e));
  for (auto& t : threads) t.join();
  EXPECT_EQ(released.load(), kWaiters);
  EXPECT_EQ(WaitForObject(e, 0), WAIT_TIMEOUT);  // nobody waiting later sees the pulse
}

TEST(HandleLayer, PulseOfAutoResetEventReleasesOneWaiter) {
  Closer c;
  Handle e = c(CreateEventObject(false, false));
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      if (WaitForObject(e, INFINITE) == WAIT_OBJECT_0) ++released;
    });
  // Both threads have to be registered, or the count of one remaining waiter below would prove
  // nothing.
  SpinUntilWaiting(e, 2);
  PulseEventObject(e);
  while (released.load() < 1) std::this_thread::yield();
  EXPECT_EQ(PendingWaiters(e), 1u);
  EXPECT_EQ(released.load(), 1);
  // Frees the second thread, which would otherwise never finish. Its wait uses up the signal, so
  // the last poll times out.
  SetEventObject(e);
  for (auto& t : threads) t.join();
  EXPECT_EQ(released.load(), 2);
  EXPECT_EQ(WaitForObject(e, 0), WAIT_TIMEOUT);
}

TEST(HandleLayer, WaitAnyReturnsLowestSignalledIndex) {
  Closer c;
  Handle h[3] = {c(CreateEventObject(true, false)), c(CreateEventObject(true, false)),
                 c(CreateEventObject(true, false))};
  SetEventObject(h[2]);
  EXPECT_EQ(WaitForObjects(3, h, false, 0), WAIT_OBJECT_0 + 2);
  // The event at index 2 is still set, so now two are ready and the lower index is reported
  // although it was set later.
  SetEventObject(h[1]);
  EXPECT_EQ(WaitForObjects(3, h, false, 0), WAIT_OBJECT_0 + 1);
}

TEST(HandleLayer, WaitAllAcquiresAtomically) {
  Closer c;
  // Count and maximum are both 1, so a release succeeds exactly when somebody has taken the unit.
  Handle sem = c(CreateSemaphoreObject(1, 1));
  Handle ev = c(CreateEventObject(false, false));
  Handle both[] = {sem, ev};
  // The semaphore is available but the event is not, so the wait as a whole fails.
  EXPECT_EQ(WaitForObjects(2, both, true, 0), WAIT_TIMEOUT);
  LONG prev = -1;
  EXPECT_FALSE(ReleaseSemaphoreObject(sem, 1, &prev));  // the failed wait took nothing
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);

  std::thread waiter([&] { EXPECT_EQ(WaitForObjects(2, both, true, INFINITE), WAIT_OBJECT_0); });
  SpinUntilWaiting(ev, 1);  // the wait-all is blocked on the event before it is signalled
  // Taking the unit here also keeps the blocked wait from completing until it is given back and
  // the event is set.
  EXPECT_EQ(WaitForObject(sem, 0), WAIT_OBJECT_0);  // and took nothing while blocked
  ReleaseSemaphoreObject(sem, 1, nullptr);
  SetEventObject(ev);
  waiter.join();
  EXPECT_EQ(WaitForObject(sem, 0), WAIT_TIMEOUT);  // taken by the wait-all
  EXPECT_EQ(WaitForObject(ev, 0), WAIT_TIMEOUT);   // auto-reset consumed
}

TEST(HandleLayer, BadArgumentsFail) {
  Closer c;
  Handle e = c(CreateEventObject(true, true));
  Handle dup[] = {e, e};
  Handle withNull[] = {e, nullptr};
  // One more than the 64 handles that a single wait accepts, as the last check of this test shows.
  std::vector<Handle> many(65, e);
  struct Case {
    DWORD count;
    const Handle* handles;
    bool all;
    DWORD error;
  } cases[] = {
      {0, dup, false, ERROR_INVALID_PARAMETER},      {65, many.data(), false, ERROR_INVALID_PARAMETER},
      {1, nullptr, false, ERROR_INVALID_PARAMETER},  {2, withNull, false, ERROR_INVALID_HANDLE},
      {2, dup, true, ERROR_INVALID_PARAMETER},
  };
  for (const Case& k : cases) {
    // Cleared for each row, so an error code left by the row before cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(WaitForObjects(k.count, k.handles, k.all, 0), WAIT_FAILED) << k.count;
    EXPECT_EQ(GetLastError(), k.error) << k.count;
  }
  EXPECT_EQ(WaitForObjects(2, dup, false, 0), WAIT_OBJECT_0);  // duplicates are fine in wait-any
  EXPECT_EQ(WaitForObjects(64, many.data(), false, 0), WAIT_OBJECT_0);
}

TEST(HandleLayer, TimeoutElapses) {
  Closer c;
  Handle e = c(CreateEventObject(true, false));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForObject(e, 30), WAIT_TIMEOUT);
  // The steady clock is not affected by changes of the system time, and the start is taken before
  // the wait, so the measured span covers it whole.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
}

TEST(HandleLayer, MutexIsOwnedAndReentrant) {
  Closer c;
  Handle m = c(CreateMutexObject(false));
  // Nobody owns the mutex yet, so releasing it is refused.
  EXPECT_FALSE(ReleaseMutexObject(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  ASSERT_EQ(WaitForObject(m, 0), WAIT_OBJECT_0);
  // The owner may take it again without blocking, but each successful wait needs its own release.
  ASSERT_EQ(WaitForObject(m, 0), WAIT_OBJECT_0);
  std::thread other([&] { EXPECT_EQ(WaitForObject(m, 0), WAIT_TIMEOUT); });
  other.join();
  EXPECT_TRUE(ReleaseMutexObject(m));
  // After one release of two the mutex is still held, so another thread must still time out.
  std::thread stillOwned([&] { EXPECT_EQ(WaitForObject(m, 0), WAIT_TIMEOUT); });
  stillOwned.join();
  EXPECT_TRUE(ReleaseMutexObject(m));
  // Ownership belongs to a thread, so the thread that takes the mutex also has to release it
  // before it ends.
  std::thread free([&] {
    EXPECT_EQ(WaitForObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutexObject(m));
  });
  free.join();
}

TEST(HandleLayer, SemaphoreCountsAndRefusesOverflow) {
  // An initial count of 2 above a maximum of 1 is refused, and no handle is made.
  EXPECT_EQ(CreateSemaphoreObject(2, 1), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  Closer c;
  Handle s = c(CreateSemaphoreObject(0, 2));
  LONG prev = -1;
  // prev receives the count before the release, here 0, while the count itself rises to 2.
  EXPECT_TRUE(ReleaseSemaphoreObject(s, 2, &prev));
  EXPECT_EQ(prev, 0);
  // A third unit would pass the maximum. The refusal leaves the count at 2, so exactly two of the
  // following waits succeed.
  EXPECT_FALSE(ReleaseSemaphoreObject(s, 1, &prev));
  EXPECT_EQ(WaitForObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForObject(s, 0), WAIT_TIMEOUT);
}

TEST(HandleLayer, CloseDuringWaitKeepsObjectAlive) {
  // No Closer here, as the test closes the handle itself while the thread is still blocked on it.
  // The wait must run to its own timeout instead of failing or touching a freed object.
  Handle e = CreateEventObject(true, false);
  std::thread waiter([&] { EXPECT_EQ(WaitForObject(e, 50), WAIT_TIMEOUT); });
  SpinUntilWaiting(e, 1);
  CloseHandleObject(e);
  waiter.join();
}

// A signal wakes every waiter, however many (past the wakes it gives after leaving its lock) and
// of whichever kind: blocking, timed, and waits that also poll a descriptor. A timed waiter that
// gives up as the signal comes still returns one answer, and none touches a finished wait.
TEST(HandleLayer, ASignalWakesEveryWaiterOfEveryKind) {
  for (const int waiters : {1, 8, 9, 20}) {
    SCOPED_TRACE(waiters);
    for (int round = 0; round < 20; ++round) {
      Closer c;
      Handle s = c(CreateSignalObject());
      int pipeFds[2];
      ASSERT_EQ(::pipe(pipeFds), 0);  // never written: only the signal ends those waits
      std::atomic<int> released{0}, timedOut{0};
      std::vector<std::thread> threads;
      for (int i = 0; i < waiters; ++i) {
        threads.emplace_back([&, i] {
          DWORD r;
          if (i % 3 == 0)
            r = WaitForObject(s, INFINITE);
          else if (i % 3 == 1)
            r = WaitForObject(s, DWORD(round % 3));  // may end as the signal comes
          else
            r = WaitForObjectsOrDescriptors(1, &s, 1, &pipeFds[0], INFINITE);
          // Any other result is counted nowhere, so the sum checked after the joins would fall
          // short.
          if (r == WAIT_OBJECT_0)
            ++released;
          else if (r == WAIT_TIMEOUT && i % 3 == 1)
            ++timedOut;
        });
      }
      // Most are asleep when the signal comes; a later one finds it set.
      SpinUntilWaiting(s, size_t(waiters - (waiters + 1) / 3));
      ASSERT_TRUE(SetSignalObject(s));
      for (auto& t : threads) t.join();
      EXPECT_EQ(released.load() + timedOut.load(), waiters);
      EXPECT_EQ(WaitForObject(s, 0), WAIT_OBJECT_0);  // a signal stays set
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
    }
  }
}
