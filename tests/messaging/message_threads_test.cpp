// ctest-labels: concurrency
// Holders of one message copied and released on many threads at once.
#include <veksys/thrmessage.h>

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "tests/messaging/message_support.h"

namespace {

TEST(MessageHolderThreads, CopiesAndReleasesFromEightThreadsKeepTheCount) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  auto* message = new vek::test::FiveByteMessage();
  const int destroyed = vek::test::g_destroyedMessages.load();
  {
    const VEKThrMessage_var shared(message);
    message->Release();  // the holder's reference is now the only one
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
          VEKThrMessage_var copy(shared);
          VEKThrMessage_var other;
          other = copy;
          VEKThrMessage_var moved(std::move(other));
          EXPECT_TRUE(moved == message);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(vek::test::g_destroyedMessages.load(), destroyed);
    EXPECT_EQ(message->AddRef(), 1u);  // back to the holder's one reference
    EXPECT_EQ(message->Release(), 1u);
  }
  EXPECT_EQ(vek::test::g_destroyedMessages.load(), destroyed + 1);
}

}  // namespace
