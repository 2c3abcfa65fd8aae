// The thread-safe data queue and the plain semaphore under it.
// ctest-labels: concurrency
#include <veksys/dataqueue.h>
#include <veksys/semaphore.h>

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <climits>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Makes a recognisable element out of a number; the pointer is only compared, never followed.
// Numbers start at 1 because Item(0) would be null, which PushFirst refuses.
void* Item(uintptr_t i) { return reinterpret_cast<void*>(i); }

using Clock = std::chrono::steady_clock;

}  // namespace

TEST(Semaphore, CreationArguments) {
  // A maximum of -1 means no limit and is reported as INT_MAX; 0 and other negative maxima are
  // refused. The initial count must lie between 0 and the maximum, so 3 of 3 is accepted and 3 of
  // 2 is not.
  struct Case {
    int maximum, initial;
    char kind;
    bool made;
  } cases[] = {{-1, 0, 0, true}, {2, 3, 0, false}, {2, 0, 7, false}, {0, 0, 0, false},
               {-2, 0, 0, false}, {1, -1, 0, false}, {3, 3, 0, true}};
  for (const Case& c : cases) {
    std::unique_ptr<QELSysSemaphore> s(QELSysSemaphore::QELSysCreateSemaphore(c.maximum, c.initial, c.kind));
    // The kind is a char, so it is converted to print as a number instead of a raw byte.
    EXPECT_EQ(s != nullptr, c.made) << c.maximum << "," << c.initial << "," << int(c.kind);
  }
  std::unique_ptr<QELSysSemaphore> s(QELSysSemaphore::QELSysCreateSemaphore(-1, 0, 0));
  int max = 0;
  EXPECT_EQ(s->GetMaxCount(max), S_OK);
  EXPECT_EQ(max, INT_MAX);
}

TEST(Semaphore, PlainKindWaitsReleasesAndRefusesResizing) {
  // One unit at most and none at the start, so the first wait has to time out and the second
  // release in a row has to exceed the maximum.
  std::unique_ptr<QELSysSemaphore> s(QELSysSemaphore::QELSysCreateSemaphore(1, 0, 0));
  const auto t0 = Clock::now();
  EXPECT_EQ(s->AcquireWithTimeOut(50), S_FALSE);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(50));
  EXPECT_EQ(s->AcquireWithTimeOut(-2), E_INVALIDARG);
  EXPECT_EQ(s->Release(), S_OK);
  EXPECT_EQ(s->Release(), HRESULT_FROM_WIN32(ERROR_TOO_MANY_POSTS));
  // The refused release left the count at 1, so this takes the unit of the first release without
  // waiting.
  EXPECT_EQ(s->AcquireWithTimeOut(50), S_OK);
  int n = 0;
  // This kind has a fixed size and does not tell its current count, so a caller must not treat
  // E_NOTIMPL as a count of 0.
  EXPECT_EQ(s->IncreaseCount(1, 1), E_NOTIMPL);
  EXPECT_EQ(s->DecreaseCount(-1), E_NOTIMPL);
  EXPECT_EQ(s->GetCurrentCount(n), E_NOTIMPL);
}

TEST(DataQueue, CreationRefusesNegativeBounds) {
  EXPECT_EQ(QELSysTSDataQueue::CreateEmptyQueue(true, -1), nullptr);
  EXPECT_EQ(QELSysTSDataQueue::CreateEmptyQueue(false, -5), nullptr);
  std::unique_ptr<QELSysTSDataQueue> q(QELSysTSDataQueue::CreateEmptyQueue(false, 0));
  ASSERT_NE(q, nullptr);
  // A bound of 0 means unbounded: with a zero time-out, each of the 1000 pushes has to find a
  // place at once.
  for (uintptr_t i = 1; i <= 1000; ++i) ASSERT_EQ(q->PushFirst(Item(i), 0), 1);
  EXPECT_EQ(q->GetCurrentLength(), 1000);
}

TEST(DataQueue, NonBlockingEmptyPopFailsAndClearsOutput) {
  std::unique_ptr<QELSysTSDataQueue> q(QELSysTSDataQueue::CreateEmptyQueue(false, 0));
  // Starts as a non-null value so that the clearing by the failed pop can be seen.
  void* out = Item(7);
  // A non-blocking queue reports an empty pop as -1, whereas a blocking one reports a time-out as
  // 0. Callers that only test for 1 can treat both alike.
  EXPECT_EQ(q->PopLast(&out, 100), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(q->PopLast(nullptr, 0), -1);
  EXPECT_EQ(q->PushFirst(nullptr, 0), -1);
}

TEST(DataQueue, OldestElementLeavesFirst) {
  std::unique_ptr<QELSysTSDataQueue> q(QELSysTSDataQueue::CreateEmptyQueue(false, 0));
  // Pushing at the first end and popping at the last makes the queue first in, first out: 1, 2, 3
  // come out as 1, 2, 3.
  for (uintptr_t i = 1; i <= 3; ++i) q->PushFirst(Item(i), -1);
  for (uintptr_t i = 1; i <= 3; ++i) {
    void* out = nullptr;
    ASSERT_EQ(q->PopLast(&out, -1), 1);
    EXPECT_EQ(out, Item(i));
  }
  EXPECT_EQ(q->GetCurrentLength(), 0);
}

TEST(DataQueue, BlockingPopTimesOutThenReceives) {
  std::unique_ptr<QELSysTSDataQueue> q(QELSysTSDataQueue::CreateEmptyQueue(true, 0));
  void* out = Item(9);
  const auto t0 = Clock::now();
  EXPECT_EQ(q->PopLast(&out, 50), 0);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(50));
  EXPECT_EQ(out, nullptr);
  // The push may come before or after the pop starts waiting; either order must deliver the
  // element.
  std::thread producer([&] { q->PushFirst(Item(5), -1); });
  EXPECT_EQ(q->PopLast(&out, -1), 1);
  EXPECT_EQ(out, Item(5));
  producer.join();
}

TEST(DataQueue, BoundedNonBlockingRefusesAtOnceWhenFull) {
  std::unique_ptr<QELSysTSDataQueue> q(QELSysTSDataQueue::CreateEmptyQueue(false, 2));
  EXPECT_EQ(q->PushFirst(Item(1), -1), 1);
  EXPECT_EQ(q->PushFirst(Item(2), -1), 1);
  const auto t0 = Clock::now();
  // A full queue gives 0, not the -1 of a refused argument, and the time-out is ignored because
  // the queue was created as non-blocking.
  EXPECT_EQ(q->PushFirst(Item(3), 120000), 0);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30));  // far below the two minutes it was given
  void* out = nullptr;
  EXPECT_EQ(q->PopLast(&out, 0), 1);
  EXPECT_EQ(q->PushFirst(Item(3), 0), 1);
  // Empty pops must not widen the bound.
  while (q->PopLast(&out, 0) == 1) {
  }
  // With the pop that ended the loop above, six pops fail here. If each gave back a place, the
  // bound would grow from 2 to 8 and the third push below would succeed.
  for (int i = 0; i < 5; ++i) q->PopLast(&out, 0);
  EXPECT_EQ(q->PushFirst(Item(1), 0), 1);
  EXPECT_EQ(q->PushFirst(Item(2), 0), 1);
  EXPECT_EQ(q->PushFirst(Item(3), 0), 0);
}

TEST(DataQueue, BoundedBlockingWriterWaitsForPlace) {
  // The blocking calls wait at most this long, so that a place never given back fails the test
  // instead of hanging it.
  constexpr int kWaitBoundMs = 30000;
  std::unique_ptr<QELSysTSDataQueue> q(QELSysTSDataQueue::CreateEmptyQueue(true, 1));
  ASSERT_EQ(q->PushFirst(Item(1), kWaitBoundMs), 1) << "an empty queue of one place had none within 30 s";
  // The only place is taken, so this times out and its element must not enter the queue later. The
  // consumer therefore finds 1, and a single element remains at the end.
  EXPECT_EQ(q->PushFirst(Item(2), 20), 0);
  std::thread consumer([&] {
    void* out = nullptr;
    EXPECT_EQ(q->PopLast(&out, kWaitBoundMs), 1) << "nothing to pop within 30 s";
    EXPECT_EQ(out, Item(1));
  });
  // Runs beside the consumer: it waits until the pop frees the place, or gets it at once if the
  // pop came first.
  EXPECT_EQ(q->PushFirst(Item(2), kWaitBoundMs), 1) << "the pop gave no place back within 30 s";
  consumer.join();
  EXPECT_EQ(q->GetCurrentLength(), 1);
}

TEST(DataQueue, ConcurrentProducersKeepTheirOrderAndLoseNothing) {
  // Sixteen places for 8000 elements, so producers can run into the bound and have to be woken by
  // pops.
  std::unique_ptr<QELSysTSDataQueue> q(QELSysTSDataQueue::CreateEmptyQueue(true, 16));
  constexpr uintptr_t kProducers = 4, kPerProducer = 2000;
  std::vector<std::thread> producers;
  for (uintptr_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      // The producer sits in the upper 32 bits and the index plus one in the lower: producer 2
      // with i = 4 pushes 0x200000005. The added one keeps producer 0's first element from being
      // null. This needs a 64-bit uintptr_t.
      for (uintptr_t i = 0; i < kPerProducer; ++i) ASSERT_EQ(q->PushFirst(Item((p << 32) | (i + 1)), -1), 1);
    });
  }
  std::vector<uintptr_t> next(kProducers, 0);
  // Takes exactly as many elements as are pushed; one more pop without a time limit would wait for
  // ever.
  for (uintptr_t n = 0; n < kProducers * kPerProducer; ++n) {
    void* out = nullptr;
    ASSERT_EQ(q->PopLast(&out, -1), 1);
    const auto v = reinterpret_cast<uintptr_t>(out);
    const uintptr_t producer = v >> 32, index = (v & 0xFFFFFFFFu) - 1;
    // Checked first because the value is used as an index into next.
    ASSERT_LT(producer, kProducers);
    ASSERT_EQ(index, next[producer]++);  // each producer's elements leave in push order
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(q->GetCurrentLength(), 0);
}

TEST(DataQueue, DestroyingLeavesElementsToTheirOwners) {
  int owned[3] = {1, 2, 3};
  {
    std::unique_ptr<QELSysTSDataQueue> q(QELSysTSDataQueue::CreateEmptyQueue(false, 0));
    for (int& o : owned) q->PushFirst(&o, 0);
  }
  EXPECT_EQ(owned[0] + owned[1] + owned[2], 6);  // still ours; ASan reports any stray free
}

TEST(DataQueue, ProducersAndConsumersAtOnceAcrossManySegments) {
  // Non-blocking: consumers poll, so a pop may find the count at 0 while a push is half done.
  std::unique_ptr<QELSysTSDataQueue> q(QELSysTSDataQueue::CreateEmptyQueue(false, 0));
  constexpr uintptr_t kPerProducer = 20000;
  // Both consumers share these: taken tells them when to stop, at 40000, and sum shows whether the
  // right elements arrived.
  std::atomic<uintptr_t> sum{0}, taken{0};
  std::vector<std::thread> threads;
  for (uintptr_t p = 0; p < 2; ++p)
    threads.emplace_back([&] {
      for (uintptr_t i = 1; i <= kPerProducer; ++i) ASSERT_EQ(q->PushFirst(Item(i), 0), 1);
    });
  for (int c = 0; c < 2; ++c)
    threads.emplace_back([&] {
      while (taken.load() < 2 * kPerProducer) {
        void* out = nullptr;
        // Any other result means nothing was taken, so the consumer yields and asks again until
        // the shared count is complete.
        if (q->PopLast(&out, 0) == 1) {
          ASSERT_NE(out, nullptr);
          sum += reinterpret_cast<uintptr_t>(out);
          ++taken;
        } else {
          std::this_thread::yield();
        }
      }
    });
  for (auto& t : threads) t.join();
  // Each producer pushes 1 to 20000, which adds up to 20000 * 20001 / 2, so two give 20000 * 20001
  // = 400020000. A lost element replaced by a doubled one would keep the count but change this
  // sum, unless the two were equal.
  EXPECT_EQ(sum.load(), kPerProducer * (kPerProducer + 1));
  EXPECT_EQ(q->GetCurrentLength(), 0);
  // Left full across several segments, the queue frees them all (ASan checks).
  for (uintptr_t i = 1; i <= 1000; ++i) q->PushFirst(Item(i), 0);
  // Only one element is taken, so 999 are still queued when the queue is destroyed.
  void* out = nullptr;
  ASSERT_EQ(q->PopLast(&out, 0), 1);
  EXPECT_EQ(out, Item(1));
}

TEST(Semaphore, UnitsHandedToWaitersThatTimeOutAreNeverLost) {
  // Short bounded waits race the releases: a unit given to a waiter at its time-out is either
  // taken by it or left for the next, never dropped or counted twice.
  std::unique_ptr<QELSysSemaphore> s(QELSysSemaphore::QELSysCreateSemaphore(-1, 0, 0));
  constexpr int kUnits = 20000;
  std::atomic<int> got{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&, i] {
      while (!stop) {
        // Two of the waiters poll with a time-out of 0 and two wait up to 1 ms, so units meet both
        // kinds of expiry.
        const HRESULT hr = s->AcquireWithTimeOut(i % 2);
        if (hr == S_OK) ++got;
      }
    });
  for (int i = 0; i < kUnits; ++i) ASSERT_EQ(s->Release(), S_OK);
  while (got.load() < kUnits) std::this_thread::yield();
  // Set only once all units are counted, since a waiter that left earlier could leave units that
  // nobody takes. The short time-outs let the waiters notice it soon.
  stop = true;
  for (auto& w : waiters) w.join();
  // Read again after the joins, when no waiter can add to it: a unit counted twice would push it
  // above 20000, and the last acquire checks that none is left over.
  EXPECT_EQ(got.load(), kUnits);
  EXPECT_EQ(s->AcquireWithTimeOut(0), S_FALSE);
}
