// ctest-labels: concurrency
// Digests and HMAC from many threads at once, starting with the first fetch of each digest.
#include <veksys/digest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

TEST(DigestThreads, FirstUseFromManyThreadsGivesTheSameDigests) {
  constexpr int kThreads = 8;
  // The first bytes of each digest of "abc": MD5, SHA-1, SHA-256, SHA-512.
  const unsigned char expected[4][4] = {
      {0x90, 0x01, 0x50, 0x98}, {0xa9, 0x99, 0x3e, 0x36}, {0xba, 0x78, 0x16, 0xbf}, {0xdd, 0xaf, 0x35, 0xa1}};
  const uint32_t lengths[4] = {16, 20, 32, 64};
  std::latch start(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 200; ++round) {
        const int algorithm = (t + round) % 4;
        unsigned char* digest = nullptr;
        uint32_t length = 0;
        if (QELSysHash_Digest(algorithm, "abc", 3, &digest, &length) != S_OK || length != lengths[algorithm] ||
            std::memcmp(digest, expected[algorithm], 4) != 0)
          ++failures[t];
        std::free(digest);
        digest = nullptr;
        if (QELSysHmac("Jefe", 4, "what do ya want for nothing?", 28, digest, length) != 0 || length != 20 ||
            digest[0] != 0xef || digest[19] != 0x79)
          ++failures[t];
        std::free(digest);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}
