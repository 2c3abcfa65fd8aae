// ctest-labels: concurrency
// Many drivers on their own threads share the process-wide download threads; a private pool
// with callers that take and put threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <veksys/httpdriver.h>
#include <veksys/httpworkers.h>

#include "http/client/user_agent.h"
#include "tests/http/workers/worker_driver.h"

using vek::test::MadeByte;
using vek::test::Ok;
using vek::test::WorkerDriver;

namespace {

TEST(SharedDownloadThreads, EightDriversFiftyRequestsEach) {
  constexpr int kDrivers = 8, kRequests = 50;
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int d = 0; d < kDrivers; ++d) {
    callers.emplace_back([d, &failures] {
      std::vector<vek::test::ScriptedAnswer> answers;
      std::vector<std::string> bodies;
      for (int r = 0; r < kRequests; ++r) {
        std::string body(1000 * (r % 7) + 70 * d + r, '\0');
        for (size_t i = 0; i < body.size(); ++i) body[i] = MadeByte(i + static_cast<size_t>(d));
        answers.push_back(r % 3 == 0 ? Ok("Content-Length: " + std::to_string(body.size()) + "\r\n", body)
                                     : Ok("", body));
        bodies.push_back(std::move(body));
      }
      WorkerDriver driver(answers);
      for (int r = 0; r < kRequests; ++r) {
        char* body = nullptr;
        int length = 0, keepAlive = 0;
        const long result = driver.Get("http://h/x", 0, &body, &length, &keepAlive);
        const std::string got = body != nullptr ? std::string(body, static_cast<size_t>(length)) : std::string();
        std::free(body);
        if (result != 0 || got != bodies[static_cast<size_t>(r)]) failures.fetch_add(1);
        // The next request reuses the driver at once: the thread of this one lets it go first.
        driver.WaitForRelease();
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(failures.load(), 0);
  VEKHttpPool* pool = VEKHttpPoolManager::GetInstance()->DownloadPool();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->Available(), GetVEKHttpPoolSize());
}

TEST(PrivatePool, TakersAndPuttersAtOnceThenDestructionJoinsAll) {
  std::atomic<int> served{0};
  {
    VEKHttpPool pool(new VEKHttpDownloadThreadFactory, 3);
    std::vector<std::thread> users;
    for (int u = 0; u < 6; ++u) {
      users.emplace_back([&pool, &served] {
        for (int i = 0; i < 40; ++i) {
          auto* thread = static_cast<VEKThreadHttpDownload*>(pool.Get());
          if (thread == nullptr) continue;
          if (thread->CurrentDriver() == nullptr) served.fetch_add(1);
          pool.Put(thread);
        }
      });
    }
    for (auto& user : users) user.join();
    EXPECT_EQ(pool.Available(), 3);
  }
  EXPECT_EQ(served.load(), 240);
}

}  // namespace
