// ctest-labels: concurrency
// Request numbers drawn from many threads at once: each number once, none skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <veksys/httptools.h>

namespace {

// Eight threads draw 5000 numbers each, and the sorted union must run without a gap from just
// after a number drawn before they started.
TEST(RequestIdsThreads, EveryNumberIsHandedOutOnce) {
  constexpr int kThreads = 8;
  constexpr int kEach = 5000;
  std::vector<std::vector<unsigned>> drawn(kThreads);
  std::vector<std::thread> threads;
  const unsigned before = VEKHttpNextRequestId();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kEach; ++i) drawn[t].push_back(VEKHttpNextRequestId());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<unsigned> all;
  for (const auto& ids : drawn) all.insert(all.end(), ids.begin(), ids.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  // With before at 7 the values must run 8, 9 up to 40007, so a repeat or a skipped number fails
  // at its index.
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], before + 1 + i);
}

}  // namespace
