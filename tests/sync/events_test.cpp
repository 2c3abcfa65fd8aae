// VEKEvent waits on one and several events, and VEKWaitingPoint in normal and pulse mode.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <veksys/locks.h>

#include "tests/sync/lock_test_support.h"

namespace {

using vek::test::Flag;
using vek::test::kStillBlockedMs;
using vek::test::kSurelyDoneMs;

// Deletes through the plain pointer; unique_ptr calls this only for a non-null event, so a failed
// creation needs no case of its own.
struct EventDeleter {
  void operator()(VEKEvent* e) const { delete e; }
};
using EventPtr = std::unique_ptr<VEKEvent, EventDeleter>;

// All events start unsignalled (argument 0), so what a case sees comes only from its own Set
// calls.
std::vector<EventPtr> MakeEvents(int count) {
  std::vector<EventPtr> events;
  for (int i = 0; i < count; ++i) events.emplace_back(CreateVEKEvent(0));
  return events;
}

// The pointers are borrowed, so the owning vector must outlive every wait on them. Order is kept:
// an index reported by a wait is also the index into events.
std::vector<VEKEvent*> Raw(const std::vector<EventPtr>& events) {
  std::vector<VEKEvent*> raw;
  for (const auto& e : events) raw.push_back(e.get());
  return raw;
}

// A time-out of -1 waits without limit. The result is 0 for a signalled event, 1001 for a time-out
// and 1000 for a refused argument.
struct SingleWaitCase {
  int signalled;
  int timeoutMs;
  int expected;
};

TEST(WaitForSingleEvent, ResultFollowsStateAndTimeout) {
  // No row pairs an unsignalled event with -1, as that wait would never return.
  const SingleWaitCase cases[] = {
      {1, 0, 0}, {1, -1, 0}, {1, 50, 0}, {0, 0, 1001}, {0, 30, 1001},
  };
  for (const auto& c : cases) {
    EventPtr event(CreateVEKEvent(c.signalled));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleEvent(event.get(), c.timeoutMs), c.expected)
        << "signalled " << c.signalled << " timeout " << c.timeoutMs;
  }
  // Null is refused before any waiting, so even the unlimited time-out comes back.
  EXPECT_EQ(WaitForSingleEvent(nullptr, -1), 1000);
}

TEST(WaitForSingleEvent, ZeroTimeoutReturnsAtOnce) {
  EventPtr event(CreateVEKEvent(0));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleEvent(event.get(), 0), 1001);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // not a wait without end
}

TEST(VEKEvent, ManualResetStaysSignalledUntilReset) {
  EventPtr event(CreateVEKEvent(0));
  // Set and Reset report success as non-zero, the reverse of the waits, where 0 is success.
  EXPECT_NE(event->Set(), 0);
  EXPECT_EQ(WaitForSingleEvent(event.get(), 0), 0);
  EXPECT_EQ(WaitForSingleEvent(event.get(), 0), 0);  // a wait does not consume it
  EXPECT_NE(event->Reset(), 0);
  EXPECT_EQ(WaitForSingleEvent(event.get(), 0), 1001);
}

TEST(VEKEvent, SetFromAnotherThreadEndsAnUnlimitedWait) {
  EventPtr event(CreateVEKEvent(0));
  Flag done;
  std::thread waiter([&] {
    EXPECT_EQ(WaitForSingleEvent(event.get(), -1), 0);
    done.Set();
  });
  // A false answer proves only that the wait has not ended within 50 ms; a waiter slow to start
  // gives the same.
  EXPECT_FALSE(done.WaitFor(kStillBlockedMs));
  event->Set();
  // EXPECT rather than ASSERT: returning early would destroy a thread that is still joinable,
  // which ends the process.
  EXPECT_TRUE(done.WaitFor(kSurelyDoneMs));
  waiter.join();
}

TEST(WaitForMultipleEvents, RefusesBadArgumentsWithoutWaiting) {
  auto events = MakeEvents(3);
  auto raw = Raw(events);
  // The null sits in the middle, so looking at the first entry alone would not find it.
  std::vector<VEKEvent*> withNull = {raw[0], nullptr, raw[2]};
  // One more than the 64 accepted below, with every entry valid, so only the count can be the
  // reason to refuse.
  std::vector<VEKEvent*> many(65, raw[0]);
  struct Case {
    const char* what;
    int count;
    VEKEvent* const* array;
  } cases[] = {
      {"count 0", 0, raw.data()},
      {"count 65", 65, many.data()},
      {"count -1", -1, raw.data()},
      {"null array", 3, nullptr},
      {"null entry", 3, withNull.data()},
  };
  // A wait would end in 1001 after the time-out; a refusal is 1000 at once.
  for (const auto& c : cases)
    for (int waitAll : {0, 1}) EXPECT_EQ(WaitForMultipleEvents(c.count, c.array, waitAll, 2000), 1000) << c.what;
}

// The list holds the indexes of the events to set, not flags: {0, 2} sets the first and third, {}
// sets none.
struct MultiWaitCase {
  std::vector<int> signalled;
  int waitAll;
  int expected;
};

TEST(WaitForMultipleEvents, ReportsIndexAllOrTimeout) {
  // With waitAll 0 the lowest signalled index is reported, so {0, 2} gives 0. With waitAll 1 a 0
  // means that all are signalled; {0, 2} then lacks event 1 and times out with 1001.
  const MultiWaitCase cases[] = {
      {{2}, 0, 2},  {{0, 2}, 0, 0}, {{1}, 0, 1},     {{}, 0, 1001},
      {{0, 1, 2}, 1, 0}, {{0, 2}, 1, 1001}, {{}, 1, 1001},
  };
  for (const auto& c : cases) {
    auto events = MakeEvents(3);
    for (int i : c.signalled) events[i]->Set();
    auto raw = Raw(events);
    // Both time-outs can use the same events because a wait does not consume the signal.
    for (int timeout : {0, 30})
      EXPECT_EQ(WaitForMultipleEvents(3, raw.data(), c.waitAll, timeout), c.expected)
          << "waitAll " << c.waitAll << " timeout " << timeout;
  }
}

TEST(WaitForMultipleEvents, AcceptsTheFullSixtyFour) {
  auto events = MakeEvents(64);
  // Only the last slot is signalled, so the answer 63 shows that the whole array is looked at.
  events[63]->Set();
  auto raw = Raw(events);
  EXPECT_EQ(WaitForMultipleEvents(64, raw.data(), 0, 0), 63);
}

TEST(WaitForMultipleEvents, SetFromAnotherThreadEndsAnUnlimitedWait) {
  auto events = MakeEvents(3);
  auto raw = Raw(events);
  // Starts at -1, which is no index, so a waiter that never stored its result cannot pass for one
  // that did.
  std::atomic<int> result{-1};
  Flag done;
  std::thread waiter([&] {
    result = WaitForMultipleEvents(3, raw.data(), 0, -1);
    done.Set();
  });
  EXPECT_FALSE(done.WaitFor(kStillBlockedMs));
  // Index 1 is chosen because 0 could also be read as a plain success.
  events[1]->Set();
  EXPECT_TRUE(done.WaitFor(kSurelyDoneMs));
  waiter.join();
  EXPECT_EQ(result.load(), 1);
}

// An event class of the caller's own has no handle of ours: waits refuse it or end at once.
class ForeignEvent : public VEKEvent {
 public:
  // Claims success but signals nothing a wait could see.
  int Set() override { return 1; }
  int Reset() override { return 1; }
};

TEST(WaitForMultipleEvents, ForeignEventEndsTheWaitAtOnce) {
  ForeignEvent foreign;
  VEKEvent* list[] = {&foreign};
  // The two waits differ: the multiple wait refuses with 1000, while the single wait gives 0, the
  // same value as for a signalled event. Both use -1, so a real wait would hang here.
  EXPECT_EQ(WaitForMultipleEvents(1, list, 0, -1), 1000);
  EXPECT_EQ(WaitForSingleEvent(&foreign, -1), 0);
}

// A waitResult of 0 means the point let the caller through, -1 that the wait timed out.
struct InitialStateCase {
  int pulse;
  int initiallyReset;
  int waitResult;
};

TEST(VEKWaitingPoint, InitialStateFollowsSecondArgument) {
  // Zero as the second argument starts the point open, in pulse mode too; the non-zero values 1
  // and -1 both start it closed.
  const InitialStateCase cases[] = {
      {0, -1, -1}, {0, 0, 0}, {0, 1, -1}, {1, -1, -1}, {1, 0, 0},
  };
  for (const auto& c : cases) {
    VEKWaitingPoint point(c.pulse, c.initiallyReset);
    EXPECT_EQ(point.Wait(0), c.waitResult) << c.pulse << " " << c.initiallyReset;
  }
}

TEST(VEKWaitingPoint, NormalModeIsAGateUntilReset) {
  // The default point is closed, as the timed-out wait below shows.
  VEKWaitingPoint point;
  EXPECT_EQ(point.Wait(30), -1);
  std::vector<std::thread> waiters;
  std::atomic<int> passed{0};
  Flag all;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      // A wait that fails is not counted, and only the third thread to pass sets the flag, so the
      // flag means that all three were let through.
      if (point.Wait(-1) == 0 && ++passed == 3) all.Set();
    });
  // One broadcast is enough even if some threads have not reached Wait yet: the gate stays open
  // and they pass on arrival.
  point.Broadcast();
  EXPECT_TRUE(all.WaitFor(kSurelyDoneMs));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(point.Wait(0), 0);  // later waiters pass too
  EXPECT_EQ(point.Wait(-1), 0);
  point.Reset();
  EXPECT_EQ(point.Wait(0), -1);
}

TEST(VEKWaitingPoint, PulseReleasesOnlyWaitersOfThatMoment) {
  VEKWaitingPoint point(1);
  point.Broadcast();  // nobody waits: nothing is left behind
  EXPECT_EQ(point.Wait(0), -1);

  constexpr int kWaiters = 3;
  std::atomic<int> passed{0};
  Flag all;
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i)
    waiters.emplace_back([&] {
      if (point.Wait(-1) == 0 && ++passed == kWaiters) all.Set();
    });
  // A waiter may not have reached its wait at a pulse; each pulse releases those that have.
  bool released = false;
  // At most 500 rounds of 20 ms, about 10 seconds in all, the same bound as kSurelyDoneMs. Waiters
  // already released stay counted in passed, so several pulses may share the work.
  for (int attempt = 0; attempt < 500 && !released; ++attempt) {
    point.Broadcast();
    released = all.WaitFor(20);
  }
  EXPECT_TRUE(released);
  for (auto& t : waiters) t.join();
  // The pulses that freed the waiters left the point closed, for an immediate check as well as a
  // timed one.
  EXPECT_EQ(point.Wait(0), -1);
  EXPECT_EQ(point.Wait(30), -1);
}

}  // namespace
