// ctest-labels: concurrency
// Thread start and join, the thread wrapper, the polling wait, and the consumer/producer pair.
#include <veksys/consumer.h>
#include <veksys/threads.h>
#include <veksys/threadwrappers.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wait/handles.h"
#include "tests/support/gate.h"

namespace {

// Counts the call through its argument and returns 7, a value that cannot be mistaken for the 1
// read while a thread runs or the -1 of an unarmed wrapper.
int ReturnSeven(void* argument) {
  static_cast<std::atomic<int>*>(argument)->fetch_add(1);
  return 7;
}

TEST(ThreadRun, RunsOnceJoinsAndKeepsTheReturnCode) {
  std::atomic<int> calls{0};
  VEKThreads thread;
  // The handle exists only between Run and Join: it is null before the first start and null again
  // after the join below.
  EXPECT_EQ(QELSysGetThreadHandle(thread), nullptr);
  ASSERT_EQ(thread.SetFunction(&ReturnSeven, &calls), 0);
  ASSERT_EQ(thread.Run(), 0);
  thread.Join();
  EXPECT_EQ(calls.load(), 1);
  // The return code outlives the handle, so a caller may join first and ask for the result
  // afterwards.
  EXPECT_EQ(thread.GetThreadReturnCode(), 7);
  EXPECT_EQ(thread.IsRunning(), 0);
  EXPECT_EQ(QELSysGetThreadHandle(thread), nullptr);
  // A finished object starts again.
  ASSERT_EQ(thread.Run(), 0);
  thread.Join();
  EXPECT_EQ(calls.load(), 2);
}

using vek::test::Gate;

// Holds the thread until the test opens the gate, so the running state can be checked without
// sleeps. The result 3 differs from the 1 that is reported while the thread still runs.
int WaitOnGate(void* argument) {
  static_cast<Gate*>(argument)->Wait();
  return 3;
}

TEST(ThreadRun, SecondRunWhileRunningIsRefusedAndTheHandleSignalsTheEnd) {
  Gate gate;
  VEKThreads thread;
  thread.SetFunction(&WaitOnGate, &gate);
  ASSERT_EQ(thread.Run(), 0);
  // The gate is still closed, so the first run cannot have ended and the refusal does not depend
  // on timing.
  EXPECT_EQ(thread.Run(), 1);
  auto handle = static_cast<vek::platform::Handle>(QELSysGetThreadHandle(thread));
  ASSERT_NE(handle, nullptr);
  // A timeout of 0 only polls: the handle must stay unsignalled for as long as the function is
  // blocked.
  EXPECT_EQ(vek::platform::WaitForObject(handle, 0), vek::platform::WAIT_TIMEOUT);
  EXPECT_EQ(thread.GetThreadReturnCode(), 1);
  gate.Open();
  // Waits on the handle before joining, because Join takes the handle away from the thread object.
  EXPECT_EQ(vek::platform::WaitForObject(handle, vek::platform::INFINITE), vek::platform::WAIT_OBJECT_0);
  thread.Join();
  EXPECT_EQ(thread.GetThreadReturnCode(), 3);
}

int CountCalls(void* argument) {
  static_cast<std::atomic<int>*>(argument)->fetch_add(1);
  return 0;
}

TEST(QELSysThreadWrapper, RunOnceAndArmOnlyOnce) {
  std::atomic<int> calls{0};
  QELSysThread unarmed;
  // Without a function, Run and the return code both give -1, and Join has nothing to wait for and
  // must come back.
  EXPECT_EQ(unarmed.Run(), -1);
  EXPECT_EQ(unarmed.GetThreadReturnCode(), -1);
  EXPECT_FALSE(unarmed.IsRunning());
  unarmed.Join();

  QELSysThread once;
  // With 0 as the third argument the function runs a single time, which the count of 1 at the end
  // confirms; the looping test passes 5 instead.
  ASSERT_EQ(once.SetFunction(&ReturnSeven, &calls, 0), 0);
  VEKThreads* first = once.GetThread();
  // A second arming is refused and must leave the thread object of the first in place, hence the
  // pointer comparison.
  EXPECT_EQ(once.SetFunction(&ReturnSeven, &calls, 0), -1);
  EXPECT_EQ(once.GetThread(), first);
  ASSERT_EQ(once.Run(), 0);
  once.Join();
  EXPECT_EQ(once.GetThreadReturnCode(), 7);
  EXPECT_FALSE(once.IsRunning());
  EXPECT_EQ(calls.load(), 1);
}

TEST(QELSysThreadWrapper, LoopingThreadReportsRunningBeforeRunReturns) {
  std::atomic<int> calls{0};
  QELSysThread loop;
  ASSERT_EQ(loop.SetFunction(&CountCalls, &calls, 5), 0);
  ASSERT_EQ(loop.Run(), 0);
  // Nothing waits between Run and this check, so the running state has to be set before Run
  // returns and not by the new thread once it is scheduled.
  EXPECT_TRUE(loop.IsRunning());
  loop.End();
  EXPECT_FALSE(loop.IsRunning());
  // End may come right after the start, yet one call is guaranteed; how many more there are
  // depends on timing, so only the lower bound is checked.
  EXPECT_GE(calls.load(), 1);
}

int Never(void*) { return 0; }
int Always(void*) { return 1; }

TEST(WaitWithTimeOut, Table) {
  const int64_t poll = 1;
  EXPECT_EQ(QELSysThreadWaitWithTimeOut(0, &Always, nullptr), 0);
  // A condition that holds at the first check gives back the whole timeout, 250 here, while one
  // that never holds gives 0. With a timeout of 0 the result is 0 even though the condition holds.
  EXPECT_EQ(QELSysThreadWaitWithTimeOut(250, &Always, nullptr), 250);
  EXPECT_EQ(QELSysThreadWaitWithTimeOut(30, &Never, nullptr, &poll), 0);
  // A missing condition function counts as one that never holds, so the wait runs out.
  EXPECT_EQ(QELSysThreadWaitWithTimeOut(30, nullptr, nullptr, &poll), 0);
  const int64_t fallback = 40;
  // A negative timeout is replaced by the fallback: -1 becomes 40, and the condition holds at
  // once, so 40 comes back.
  EXPECT_EQ(QELSysThreadWaitWithTimeOut(-1, &Always, nullptr, nullptr, &fallback), 40);
}

// Collects what the consumer thread delivers. The mutex guards both fields while that thread runs;
// the tests read them without it only once the consumer is stopped or destroyed.
struct Deliveries {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<int, int>> seen;  // kind, status
  int idle = 0;
  void Add(int kind, int status) {
    std::lock_guard lock(mutex);
    seen.emplace_back(kind, status);
    cv.notify_all();
  }
  // The predicate runs with the mutex held, so it may read the fields directly but must not lock
  // again. There is no timeout: a delivery that never comes shows as a hanging test.
  template <class P>
  void WaitFor(P predicate) {
    std::unique_lock lock(mutex);
    cv.wait(lock, predicate);
  }
};

// A callback owns the data it is given and so frees it here; free accepts null, which lets tests
// post without data.
void Record(int kind, int status, void* data, void* user) {
  std::free(data);
  static_cast<Deliveries*>(user)->Add(kind, status);
}

void Idle(void* user) {
  auto* d = static_cast<Deliveries*>(user);
  std::lock_guard lock(d->mutex);
  ++d->idle;
  d->cv.notify_all();
}

TEST(Consumer, DeliversInOrderAndTakesTheData) {
  Deliveries d;
  QELSysConsumer consumer;
  consumer.Start(-1, nullptr, nullptr);
  QELSysProducer producer;
  for (int kind = 1; kind <= 3; ++kind) {
    void* data = std::malloc(8);
    // Produce takes the address of the pointer and nulls it when the item is accepted; that is how
    // the poster learns that the data is no longer its own.
    producer.Produce(consumer, kind, &Record, &data, &d);
    EXPECT_EQ(data, nullptr);
  }
  void* kept = std::malloc(8);
  // Kind -1 is refused: the pointer stays set and the data remains the poster's to free.
  producer.Produce(consumer, -1, &Record, &kept, &d);
  EXPECT_NE(kept, nullptr);
  std::free(kept);
  void* plain = std::malloc(16);
  QELSysProducer(consumer, &plain);  // freed on the consumer thread
  EXPECT_EQ(plain, nullptr);
  // Five posts were made but three entries are expected: the refused one and the one without a
  // callback never reach Record.
  d.WaitFor([&] { return d.seen.size() == 3; });
  consumer.Stop();
  EXPECT_EQ(d.seen, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {3, 0}}));
}

TEST(Consumer, IdleCallbackOncePerBurst) {
  Deliveries d;
  QELSysConsumer consumer;
  consumer.Start(20, &Idle, &d);
  for (int burst = 1; burst <= 2; ++burst) {
    void* data = nullptr;
    QELSysProducer(consumer, burst, &Record, &data, &d);
    // Waiting for the idle call before the next post keeps the two bursts apart; posted together
    // they could count as one.
    d.WaitFor([&] { return d.idle == burst; });
  }
  consumer.Stop();
  // Still two after Stop: ending the consumer adds no idle call.
  EXPECT_EQ(d.idle, 2);
  EXPECT_EQ(d.seen.size(), 2u);
}

// Makes the inherited stop flag visible, so that the test can tell when Stop has set it without
// waiting for Stop to return.
struct WatchedConsumer : QELSysConsumer {
  bool StopAsked() const { return m_stop.load() != 0; }
};

TEST(Consumer, StopDeliversWhatIsQueuedWithTheCancelStatus) {
  Deliveries d;
  Gate gate;
  WatchedConsumer consumer;
  consumer.Start(-1, nullptr, nullptr);
  // The first item holds the thread, so that the second is still queued when Stop comes.
  auto hold = [](int, int, void*, void* user) { static_cast<Gate*>(user)->Wait(); };
  void* none = nullptr;
  QELSysProducer(consumer, 1, hold, &none, &gate);
  QELSysProducer(consumer, 2, &Record, &none, &d);
  while (!consumer.IsBusy()) std::this_thread::yield();  // inside the held delivery
  // Stop waits for the consumer thread, which is held at the gate, so calling it on this thread
  // would block before the gate is ever opened.
  std::thread stopper([&] { consumer.Stop(); });
  while (!consumer.StopAsked()) std::this_thread::yield();
  // Opened only once the flag is seen set; earlier, the second item could still be delivered with
  // status 0 instead of -1.
  gate.Open();
  stopper.join();
  EXPECT_EQ(d.seen, (std::vector<std::pair<int, int>>{{2, -1}}));
}

TEST(Consumer, AStopRightAfterTheStartStillDeliversWhatWasQueued) {
  // The thread may first look at the stop flag after Stop set it: what was queued before must
  // still reach its callbacks (with the cancel status), not be freed unseen at destruction.
  for (int round = 0; round < 50; ++round) {
    Deliveries d;
    {
      QELSysConsumer consumer;
      void* none = nullptr;
      for (int kind = 1; kind <= 3; ++kind) QELSysProducer(consumer, kind, &Record, &none, &d);
      consumer.Start(-1, nullptr, nullptr);
      consumer.Stop();
    }
    // Only the number is checked, since the thread may deliver some items normally before it sees
    // the flag.
    ASSERT_EQ(d.seen.size(), 3u) << "round " << round;
  }
}

TEST(Consumer, ItemsLeftAtDestructionAreFreedWithoutCallbacks) {
  Deliveries d;
  void* withCallback = std::malloc(24);
  void* const kept = withCallback;  // a callback's data stays the poster's when no callback runs
  {
    QELSysConsumer consumer;  // never started: everything stays in the ring
    for (int i = 0; i < 600; ++i) {  // beyond the ring's 512 slots
      void* data = std::malloc(32);
      QELSysProducer(consumer, &data);
      EXPECT_EQ(data, nullptr);
    }
    // The pointer is nulled on posting, yet destruction leaves this data alone because its
    // callback never ran; the copy in kept is what allows it to be freed below.
    QELSysProducer(consumer, 9, &Record, &withCallback, &d);
    EXPECT_EQ(withCallback, nullptr);
  }
  EXPECT_TRUE(d.seen.empty());
  std::free(kept);
}

TEST(Consumer, StopFromACallbackReturnsAndEndsTheLoop) {
  struct Context {
    QELSysConsumer* consumer;
    Gate stopped;
    std::atomic<int> calls{0};
  } context;
  QELSysConsumer consumer;
  context.consumer = &consumer;
  consumer.Start(-1, nullptr, nullptr);
  auto stopInside = [](int, int, void*, void* user) {
    auto* c = static_cast<Context*>(user);
    c->calls.fetch_add(1);
    c->consumer->Stop();  // on the consumer thread: must not wait for itself
    // Opened after the inner Stop, so the wait on this gate ends only if Stop really returned on
    // the consumer thread.
    c->stopped.Open();
  };
  void* none = nullptr;
  QELSysProducer(consumer, 1, stopInside, &none, &context);
  context.stopped.Wait();
  consumer.Stop();  // joins the thread that ended after that pass
  EXPECT_EQ(context.calls.load(), 1);
}

TEST(Consumer, PostsOfManyShortLivedProducersArriveOncePerProducerInOrder) {
  constexpr int kProducers = 8;
  constexpr int kPosts = 5000;
  struct Order {
    std::mutex mutex;
    std::condition_variable cv;
    // Entry k - 1 holds the sequence number expected next from the producer that posts with kind
    // k.
    int next[kProducers] = {};
    int delivered = 0;
    int wrong = 0;
  } order;
  auto take = [](int kind, int status, void* data, void* user) {
    auto* o = static_cast<Order*>(user);
    const int sequence = *static_cast<int*>(data);
    std::free(data);
    std::lock_guard lock(o->mutex);
    if (status != 0 || kind < 1 || kind > kProducers || o->next[kind - 1] != sequence) ++o->wrong;
    // Continues from what arrived, so one gap counts once: if 5 is expected and 6 comes, wrong
    // grows by one and 7 is expected next.
    if (kind >= 1 && kind <= kProducers) o->next[kind - 1] = sequence + 1;
    ++o->delivered;
    o->cv.notify_all();
  };
  QELSysConsumer consumer;
  consumer.Start(-1, nullptr, nullptr);
  for (int wave = 0; wave < 2; ++wave) {
    // Each producer thread ends as soon as it has posted; its records are freed on the consumer's.
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
      producers.emplace_back([&, p] {
        QELSysProducer producer;
        // The second wave goes on at 5000 under the same kinds, so each kind must see 0 to 9999
        // without a break. Joining the first wave before the second starts keeps that order
        // defined.
        for (int i = wave * kPosts; i < (wave + 1) * kPosts; ++i) {
          void* data = std::malloc(sizeof(int));
          *static_cast<int*>(data) = i;
          // A full ring hands the data back: post it again once the consumer has made room.
          for (;;) {
            producer.Produce(consumer, p + 1, take, &data, &order);
            if (data == nullptr) break;
            std::this_thread::yield();
          }
        }
      });
    for (std::thread& thread : producers) thread.join();
  }
  {
    std::unique_lock lock(order.mutex);
    // 2 waves of 8 producers with 5000 posts each make 80000 deliveries.
    order.cv.wait(lock, [&] { return order.delivered == 2 * kProducers * kPosts; });
  }
  consumer.Stop();
  EXPECT_EQ(order.wrong, 0);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(order.next[p], 2 * kPosts) << p;
}

TEST(Consumer, RecordsPostedFromManyThreadsAreFreedAtDestruction) {
  // Never started: what the ring holds is freed by the destructor on this thread (the leak checker
  // sees a record or its data missed).
  for (int round = 0; round < 4; ++round) {
    QELSysConsumer consumer;
    std::atomic<int> refused{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 8; ++p)
      producers.emplace_back([&] {
        // 8 threads with 100 posts each give 800 records, more than the 512 slots, so the
        // destructor also has to free those beyond the ring.
        for (int i = 0; i < 100; ++i) {
          void* data = std::malloc(16);
          QELSysProducer(consumer, &data);
          if (data != nullptr) {
            refused.fetch_add(1);
            std::free(data);
          }
        }
      });
    // The producers must be done before the consumer leaves its scope, as they post to it by
    // reference.
    for (std::thread& thread : producers) thread.join();
    EXPECT_EQ(refused.load(), 0) << round;  // past its slots the ring chains onto the newest
  }
}

}  // namespace

