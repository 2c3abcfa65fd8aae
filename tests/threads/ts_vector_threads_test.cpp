// QELSysTSVector under contention: inserting threads beside readers, walkers and removers.
// ctest-labels: concurrency
#include <veksys/tsvector.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr int kInserters = 8;
constexpr int kPerInserter = 10000;
constexpr int kVictims = 1000;

// Inserted elements are 1..80000 (times 16), victims above them.
void* Inserted(int i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(16 * (1 + i))); }
void* Victim(int i) { return Inserted(kInserters * kPerInserter + i); }
bool Known(void* p) {
  const auto v = reinterpret_cast<uintptr_t>(p);
  return v % 16 == 0 && v >= 16 && v <= 16u * (kInserters * kPerInserter + kVictims);
}

TEST(TSVectorThreads, InsertsStayDistinctWhileOthersReadWalkAndRemove) {
  QELSysTSVector v(64);
  for (int i = 0; i < kVictims; ++i) ASSERT_EQ(v.Insert(Victim(i)), i);

  std::atomic<bool> done{false};
  std::atomic<int> removed{0};
  std::atomic<int> badReads{0}, badWalks{0};
  std::vector<std::vector<int>> indexes(kInserters);
  std::vector<std::thread> threads;
  for (int t = 0; t < kInserters; ++t) {
    threads.emplace_back([&, t] {
      indexes[t].reserve(kPerInserter);
      for (int i = 0; i < kPerInserter; ++i) indexes[t].push_back(v.Insert(Inserted(t * kPerInserter + i)));
    });
  }
  std::vector<std::thread> others;
  for (int r = 0; r < 2; ++r) {
    others.emplace_back([&, r] {
      uint32_t x = 12345u + r;
      while (!done.load()) {
        x = x * 1664525u + 1013904223u;
        void* e = v.GetElementAt(static_cast<int>(x % 100000));
        if (e != nullptr && !Known(e)) badReads.fetch_add(1);
      }
    });
  }
  others.emplace_back([&] {
    while (!done.load()) {
      int last = -1;
      for (QELSysTSVector::QELSysTSVectorIterator it = v.begin(); it != v.end(); ++it) {
        void* e = *it;
        if (it == v.end()) break;
        if (e == nullptr || !Known(e) || it.GetPosition() <= last) badWalks.fetch_add(1);
        last = it.GetPosition();
      }
    }
  });
  // Two removers share the victims: one by key, one by index with the expected element.
  others.emplace_back([&] {
    for (int i = 0; i < kVictims; i += 2) {
      if (v.Remove(Victim(i)) == Victim(i)) removed.fetch_add(1);
    }
  });
  others.emplace_back([&] {
    for (int i = 1; i < kVictims; i += 2) {
      if (v.RemoveAt(i, Victim(i)) == Victim(i)) removed.fetch_add(1);
    }
  });
  for (auto& t : threads) t.join();
  done.store(true);
  for (auto& t : others) t.join();

  EXPECT_EQ(removed.load(), kVictims);
  EXPECT_EQ(v.Size(), static_cast<uint64_t>(kInserters * kPerInserter));
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_EQ(badWalks.load(), 0);
  std::vector<int> all;
  for (int t = 0; t < kInserters; ++t) {
    for (int i = 0; i < kPerInserter; ++i) {
      const int index = indexes[t][i];
      ASSERT_GE(index, 0);
      EXPECT_EQ(v.GetElementAt(index), Inserted(t * kPerInserter + i));
      all.push_back(index);
    }
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  // Slots freed after the inserters passed them stay empty, but no race hides one from a later
  // Insert: each goes to the lowest empty slot.
  std::vector<int> empty;
  for (int i = 0; i < all.back(); ++i) {
    if (v.GetElementAt(i) == nullptr) empty.push_back(i);
  }
  for (int slot : empty) EXPECT_EQ(v.Insert(Victim(0)), slot);
  EXPECT_EQ(v.Insert(Victim(1)), all.back() + 1);
}

TEST(TSVectorThreads, RacingGrowthLinksEachChunkOnce) {
  // Chunk size 1: every insert may race to append the next chunk.
  QELSysTSVector v(1);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (v.Insert(Inserted(t * 500 + i)) < 0) failures.fetch_add(1);
        if (i % 100 == 0) v.Reallocate(t * 500 + i);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(v.Size(), 4000u);
  int scanned = 0;
  auto never = [](void*, void*) { return 0; };
  v.Locate(nullptr, &scanned, never);
  EXPECT_GE(scanned, 4000);
  for (int i = 0; i < 4000; ++i) EXPECT_TRUE(Known(v.GetElementAt(i))) << i;
}

TEST(TSVectorThreads, EachInsertReadsBackWhileTheDirectoryGrows) {
  // Chunk size 3: the chunk directory is replaced many times while threads read through it.
  QELSysTSVector v(3);
  std::atomic<int> badReads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        void* e = Inserted(t * 2000 + i);
        const int index = v.Insert(e);
        // Also in the moment between a chunk's linking and the capacity counting it.
        if (index < 0 || v.GetElementAt(index) != e) badReads.fetch_add(1);
        void* any = v.GetElementAt(index / 2);
        if (any != nullptr && !Known(any)) badReads.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_EQ(v.Size(), 16000u);
  for (int i = 0; i < 16000; ++i) EXPECT_TRUE(Known(v.GetElementAt(i))) << i;
  EXPECT_EQ(v.GetElementAt(16000 + 2), nullptr);
}

}  // namespace
