// ctest-labels: concurrency
// Identifiers made on many threads at once are all distinct.
#include <veksys/uuid.h>

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>
#include <vector>

TEST(UniqueIdentifierThreads, EightThreadsMakeDistinctIdentifiers) {
  constexpr int kThreads = 8, kCalls = 10000;
  std::vector<std::vector<std::array<unsigned char, 16>>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      made[t].resize(kCalls);
      for (auto& id : made[t]) getuuid_impl(id.data());
    });
  }
  for (auto& thread : threads) thread.join();
  // Distinct already by the counter alone, whatever the clock did meanwhile.
  std::set<std::array<unsigned char, 16>> distinct;
  std::set<uint32_t> counters;
  for (const auto& ids : made) {
    for (const auto& id : ids) {
      distinct.insert(id);
      counters.insert(uint32_t{id[12]} << 24 | uint32_t{id[13]} << 16 | uint32_t{id[14]} << 8 | id[15]);
    }
  }
  EXPECT_EQ(distinct.size(), size_t{kThreads} * kCalls);
  EXPECT_EQ(counters.size(), size_t{kThreads} * kCalls);
}
