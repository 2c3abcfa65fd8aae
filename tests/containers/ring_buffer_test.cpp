// The locked ring buffer of pointers: creation, push order through a full ring, the emptiness
// test, bad handles, several producers with one consumer, and allocation failures in a child.
// ctest-labels: concurrency
#include <veksys/ringbuffer.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/probe.h"

namespace {

void* Value(uintptr_t n) { return reinterpret_cast<void*>(n); }

// Owns a ring for one test.
struct Ring {
  explicit Ring(int slots) { QELSysRingBufferAlloc(&handle, slots); }
  ~Ring() { QELSysRingBufferFree(&handle); }
  QELSysRingBuffer* handle = nullptr;
};

void* PopValue(QELSysRingBuffer* ring) {
  void* out = Value(0xBAD);
  EXPECT_EQ(QELSysRingBufferPop(ring, &out), 0);
  return out;
}

}  // namespace

TEST(RingBuffer, AllocNeedsFourSlotsAndAnEmptyHandle) {
  for (int slots : {-1, 0, 3}) {
    QELSysRingBuffer* ring = nullptr;
    QELSysRingBufferAlloc(&ring, slots);
    EXPECT_EQ(ring, nullptr) << slots;
  }
  QELSysRingBufferAlloc(nullptr, 8);  // no address: nothing to do
  QELSysRingBuffer* ring = nullptr;
  QELSysRingBufferAlloc(&ring, 4);
  ASSERT_NE(ring, nullptr);
  QELSysRingBuffer* const first = ring;
  QELSysRingBufferAlloc(&ring, 16);
  EXPECT_EQ(ring, first);
  QELSysRingBufferFree(&ring);
  EXPECT_EQ(ring, nullptr);
  QELSysRingBufferFree(&ring);
  QELSysRingBufferFree(nullptr);
}

TEST(RingBuffer, FullRingQueuesBehindItsNewestSlotInPushOrder) {
  Ring ring(4);
  ASSERT_NE(ring.handle, nullptr);
  for (uintptr_t v = 1; v <= 5; ++v) EXPECT_EQ(QELSysRingBufferPush(ring.handle, Value(v)), 0);
  EXPECT_EQ(PopValue(ring.handle), Value(1));
  // Room again: the next value takes a slot of its own after the queued ones.
  EXPECT_EQ(QELSysRingBufferPush(ring.handle, Value(6)), 0);
  for (uintptr_t v = 2; v <= 6; ++v) EXPECT_EQ(PopValue(ring.handle), Value(v));
  EXPECT_EQ(PopValue(ring.handle), nullptr);
  EXPECT_EQ(QELSysRingBufferIsEmpty(ring.handle), 0);
}

TEST(RingBuffer, IsEmptyIsZeroOnlyForAnEmptyRing) {
  Ring ring(4);
  ASSERT_NE(ring.handle, nullptr);
  EXPECT_EQ(QELSysRingBufferIsEmpty(ring.handle), 0);
  EXPECT_EQ(QELSysRingBufferPush(ring.handle, Value(1)), 0);
  EXPECT_EQ(QELSysRingBufferIsEmpty(ring.handle), -1);
  EXPECT_EQ(PopValue(ring.handle), Value(1));
  EXPECT_EQ(QELSysRingBufferIsEmpty(ring.handle), 0);

  // A null value takes a slot and pops as null.
  EXPECT_EQ(QELSysRingBufferPush(ring.handle, nullptr), 0);
  EXPECT_EQ(QELSysRingBufferIsEmpty(ring.handle), -1);
  EXPECT_EQ(QELSysRingBufferPush(ring.handle, Value(2)), 0);
  EXPECT_EQ(PopValue(ring.handle), nullptr);
  EXPECT_EQ(PopValue(ring.handle), Value(2));
  EXPECT_EQ(QELSysRingBufferIsEmpty(ring.handle), 0);
}

TEST(RingBuffer, NullHandleAndNullOutputAreRefused) {
  void* out = Value(7);
  EXPECT_EQ(QELSysRingBufferPush(nullptr, Value(1)), -1);
  EXPECT_EQ(QELSysRingBufferPop(nullptr, &out), -1);
  EXPECT_EQ(out, Value(7));
  EXPECT_EQ(QELSysRingBufferIsEmpty(nullptr), -1);

  Ring ring(4);
  ASSERT_NE(ring.handle, nullptr);
  EXPECT_EQ(QELSysRingBufferPush(ring.handle, Value(1)), 0);
  EXPECT_EQ(QELSysRingBufferPop(ring.handle, nullptr), -1);
  EXPECT_EQ(PopValue(ring.handle), Value(1));  // the refused pop took nothing
}

TEST(RingBuffer, KeepsFirstInFirstOutOverRandomPushesAndPops) {
  for (int slots : {4, 5, 9}) {
    SCOPED_TRACE(slots);
    Ring ring(slots);
    ASSERT_NE(ring.handle, nullptr);
    std::deque<uintptr_t> model;
    std::mt19937 random(static_cast<unsigned>(slots));
    uintptr_t next = 1;
    for (int step = 0; step < 20000; ++step) {
      if (random() % 3 != 0) {  // pushes outweigh pops, so the ring is often full
        ASSERT_EQ(QELSysRingBufferPush(ring.handle, Value(next)), 0);
        model.push_back(next++);
      } else {
        void* got = PopValue(ring.handle);
        ASSERT_EQ(got, model.empty() ? nullptr : Value(model.front()));
        if (!model.empty()) model.pop_front();
      }
      ASSERT_EQ(QELSysRingBufferIsEmpty(ring.handle), model.empty() ? 0 : -1);
    }
  }
}

TEST(RingBuffer, FreeReleasesQueuedCellsButNotTheirValues) {
  std::vector<int> values(10, 42);
  QELSysRingBuffer* ring = nullptr;
  QELSysRingBufferAlloc(&ring, 4);
  ASSERT_NE(ring, nullptr);
  for (int& v : values) EXPECT_EQ(QELSysRingBufferPush(ring, &v), 0);
  QELSysRingBufferFree(&ring);  // the sanitizers report a leaked cell or a freed value
  EXPECT_EQ(ring, nullptr);
  for (int v : values) EXPECT_EQ(v, 42);
}

TEST(RingBuffer, SeveralProducersOneConsumerDeliverEachValueOnceInOrder) {
  constexpr uintptr_t kProducers = 4;
  constexpr uintptr_t kPerProducer = 20000;
  Ring ring(8);
  ASSERT_NE(ring.handle, nullptr);
  std::latch start(kProducers + 1);
  std::vector<std::thread> producers;
  for (uintptr_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      start.arrive_and_wait();
      // Value = producer in the high half, sequence from 1 in the low half (never null).
      for (uintptr_t seq = 1; seq <= kPerProducer; ++seq)
        if (QELSysRingBufferPush(ring.handle, Value(p << 32 | seq)) != 0) return;
    });
  }
  std::vector<uintptr_t> lastSeen(kProducers, 0);
  uintptr_t received = 0;
  bool inOrder = true;
  start.arrive_and_wait();
  while (received < kProducers * kPerProducer && inOrder) {
    void* out = nullptr;
    if (QELSysRingBufferPop(ring.handle, &out) != 0) {
      ADD_FAILURE() << "pop refused";
      break;
    }
    if (out == nullptr) {
      std::this_thread::yield();  // empty for the moment: the producers are still pushing
      continue;
    }
    const uintptr_t v = reinterpret_cast<uintptr_t>(out);
    const uintptr_t p = v >> 32;
    const uintptr_t seq = v & 0xFFFFFFFFu;
    inOrder = p < kProducers && seq == lastSeen[p] + 1;
    EXPECT_TRUE(inOrder) << "producer " << p << " gave " << seq << " after " << lastSeen[p];
    if (inOrder) lastSeen[p] = seq;
    ++received;
  }
  for (std::thread& t : producers) t.join();
  for (uintptr_t p = 0; p < kProducers; ++p) EXPECT_EQ(lastSeen[p], kPerProducer) << p;
  EXPECT_EQ(QELSysRingBufferIsEmpty(ring.handle), 0);
}

TEST(RingBuffer, AllocationFailuresLeaveNoRingOrRefuseThePush) {
  const auto r = vek::test::RunProbe("ring_buffer_alloc_probe");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}
