// ctest-labels: concurrency
// The cipher functions from many threads at once, starting with the first use of the legacy
// ciphers' library context, and the SHA-256 engine choice made on first use.
#include <veksys/crypt.h>
#include <veksys/sha256.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

// Eight threads meet at one latch so that their first cipher calls overlap, then each runs 50
// encrypt and decrypt round trips across algorithm indices 0 to 3. A thread counts its mismatches
// in its own element of failures, which is sized before the first thread starts, so no lock is
// needed. The main thread reads the counts only after the joins.
TEST(CipherThreads, FirstUseFromManyThreadsRoundTripsEveryCipher) {
  constexpr int kThreads = 8;
  unsigned char key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i * 11 + 3);
  const unsigned char iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  std::latch start(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string data = "thread " + std::to_string(t) + " says hello to its peers";
      start.arrive_and_wait();
      for (int round = 0; round < 50; ++round) {
        // Two threads open on each index: in round 0 threads 0 and 4 take index 0, threads 1 and 5
        // index 1.
        const int algorithm = (t + round) % 4;
        const uint32_t keyLength = algorithm == 0 ? 16 : 32;
        unsigned char* text = nullptr;
        uint32_t textLength = 0;
        if (QELSysCrypt(algorithm, key, keyLength, iv, 16, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<uint32_t>(data.size()), text, textLength, 1) != 0) {
          ++failures[t];
          continue;
        }
        unsigned char* plain = nullptr;
        uint32_t plainLength = 0;
        // The lengths are compared before memcmp, so it never reads past a shorter plain.
        if (QELSysDecrypt(algorithm, key, keyLength, iv, 16, text, textLength, plain, plainLength, 1) != 0 ||
            plainLength != data.size() || std::memcmp(plain, data.data(), data.size()) != 0) {
          ++failures[t];
        }
        std::free(plain);
        std::free(text);
        uint32_t digest[8];
        VEKIntSHA_256(data.data(), static_cast<int>(data.size()), digest);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}
