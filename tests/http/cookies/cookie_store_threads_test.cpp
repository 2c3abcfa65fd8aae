// ctest-labels: concurrency
// The cookie store used by eight threads at once: each thread's cookies stay its own while the
// others set, read and replace theirs and all of them share one parent-domain cookie.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <veksys/httpcookies.h>

#include "http/client/cookies/cookie_store.h"

namespace {

// Has eight threads write, overwrite and read back five rotating cookie names, each on a host of
// its own, while all of them also rewrite one cookie of the parent domain. The workers only add to
// an atomic counter; the main thread judges it after the join, together with the number of cookies
// left in the store.
constexpr int kThreads = 8;
constexpr int kRounds = 200;

TEST(CookieStoreUnderThreads, KeepsEveryThreadsCookies) {
  char pattern[] = "/tmp/veksys-cookie-threads-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  // Set before the first cookie call and before any thread starts, because setenv must not race
  // with readers of the environment.
  setenv("VEKRegistryRoot", pattern, 1);
  VEKSysBurnCookies();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string url = "https://t" + std::to_string(t) + ".shared.example/app/";
      for (int round = 0; round < kRounds; ++round) {
        const std::string line = "n" + std::to_string(round % 5) + "=v" + std::to_string(round) + "; Path=/app/";
        if (VEKSysSetCookie(url.c_str(), line.c_str(), VEKSYS_COOKIE_NO_INTERNET) != 0) failures.fetch_add(1);
        if (VEKSysSetCookie(url.c_str(), "common=1; Domain=shared.example; Path=/", VEKSYS_COOKIE_NO_INTERNET) != 0)
          failures.fetch_add(1);
        char* text = nullptr;
        const std::string name = "n" + std::to_string(round % 5);
        // The operand order matters: text is searched only after a get that returned 0. Round 7
        // looks under n2 for "=v7" plus the line end, so a v70 cannot match.
        if (VEKSysGetCookie(url.c_str(), name.c_str(), &text, VEKSYS_COOKIE_HEADER | VEKSYS_COOKIE_NO_IMPORT) != 0 ||
            std::strstr(text, ("=v" + std::to_string(round) + "\r\n").c_str()) == nullptr)
          failures.fetch_add(1);
        std::free(text);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 hosts times 5 names plus the shared cookie makes 41; repeated sets replace, they do not add.
  EXPECT_EQ(vek::http::StoredCookieCount(), kThreads * 5 + 1);
  VEKSysBurnCookies();
  EXPECT_EQ(vek::http::StoredCookieCount(), 0);
  unsetenv("VEKRegistryRoot");
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
}

}  // namespace
