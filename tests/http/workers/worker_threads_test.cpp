// ctest-labels: concurrency
// Many drivers on their own threads share the process-wide download threads; a private pool
// with callers that take and put threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <veksys/httpclient.h>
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
        // Sizes run from 0 (driver 0, request 0) to 6538 (driver 7, request 48: 6000 + 490 + 48),
        // so an empty body is among them.
        std::string body(1000 * (r % 7) + 70 * d + r, '\0');
        // Shifting the pattern by d makes the bodies of two drivers differ even at equal length,
        // so a body that reached the wrong caller is noticed.
        for (size_t i = 0; i < body.size(); ++i) body[i] = MadeByte(i + static_cast<size_t>(d));
        // Every third answer states its length; for the others the driver has to find the end
        // without it.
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
        // A null body compares as an empty one. Mismatches are only counted here and checked once
        // after the join.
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
  // Each caller waited for its last release before it ended, so the pool must be full here without
  // polling.
  EXPECT_EQ(pool->Available(), GetVEKHttpPoolSize());
}

// The same through the synchronous client, half of the clients with a callback object that the
// callback threads serve.
class CountingObject : public VEKHttpAsyncObject {
 public:
  bool IsChunked(int, void*, void*) override { return false; }
  bool IsAsynchronous(int, void*, void*) override { return false; }
  long GetNextPiece(int, VEKHttpBodyRecord*) override { return 0; }
  // The counters are atomic because this runs on a callback thread while the client's thread reads
  // them. The receiver frees record->data and leaves the record itself to the caller. An end
  // record or an error adds one to ends.
  long ReceiveCallBack(int, VEKHttpBodyRecord* record) override {
    bytes.fetch_add(record->length);
    if (record->status != 0 || (record->length == 0 && record->data == nullptr)) ends.fetch_add(1);
    std::free(record->data);
    return 0;
  }
  std::atomic<uint64_t> bytes{0};
  std::atomic<int> ends{0};
};

TEST(SharedDownloadThreads, EightClientsFiftyRequestsEach) {
  constexpr int kClients = 8, kRequests = 50;
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kClients; ++c) {
    callers.emplace_back([c, &failures] {
      std::vector<vek::test::ScriptedAnswer> answers;
      uint64_t total = 0;
      for (int r = 0; r < kRequests; ++r) {
        answers.push_back(Ok("", std::string(3000 * (r % 5) + c + 1, static_cast<char>('a' + c))));
        total += 3000 * (r % 5) + c + 1;
      }
      auto* driver = new WorkerDriver(answers);
      VEKHttpClient client(static_cast<void*>(driver));
      CountingObject* object = nullptr;
      if (c % 2 == 1) {
        object = new CountingObject();
        // Of the two Releases in this test, the later one comes after the counters have been read,
        // so the object is still held at that point whatever the client does with it.
        object->AddRef();
        client.SetAsyncObject(object);
        object->Release();
      }
      for (int r = 0; r < kRequests; ++r) {
        char* body = nullptr;
        int length = 0, keepAlive = 0;
        const int result = client.Get("http://h/x", 0, &body, &length, &keepAlive);
        // With a callback object the bytes go to ReceiveCallBack and Get reports length 0; without
        // one the whole body comes back from Get.
        const size_t expected = object != nullptr ? 0 : static_cast<size_t>(3000 * (r % 5) + c + 1);
        if (result != 0 || static_cast<size_t>(length) != expected) failures.fetch_add(1);
        std::free(body);
      }
      // The client's next request waits for the driver's release; so does this last look.
      driver->WaitForRelease();
      if (object != nullptr) {
        // bytes must add up to the sum of the 50 bodies and ends to one per request, so a lost,
        // doubled or late record shows.
        if (object->bytes.load() != total || object->ends.load() != kRequests) failures.fetch_add(1);
        object->Release();
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(failures.load(), 0);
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
  // 6 users times 40 rounds is 240, reached only when no Get gave null and each thread taken came
  // without a driver.
  EXPECT_EQ(served.load(), 240);
}

}  // namespace
