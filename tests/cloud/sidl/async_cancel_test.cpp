// Cancelling an asynchronous SIDL answer mid-way: the channel still goes once the answer's last
// call is over.
#include <gtest/gtest.h>

#include "tests/cloud/sidl/async_reception_support.h"

using namespace vek::test::sidl_async;

TEST(SidlAsyncPeer, CancelMidAnswerLeaksNothing) {
  const int before = CountedChannel::destroyed;
  auto* channel = new CountedChannel(1);
  auto* receiver = new Receiver();
  ASSERT_NO_FATAL_FAILURE(Start(*channel, "dribble", receiver, 2));
  std::promise<void> endReturned;
  std::thread helper([&] {
    receiver->WaitFor([](const std::vector<Got>& g) { return DataRecords(g) >= 2; });
    endReturned.get_future().wait_for(std::chrono::seconds(20));
    // The cancel waits for the read in progress: the server's rest comes meanwhile.
    std::thread go([] { Peer().Fetch("__go"); });
    channel->Cancel();
    channel->Release();
    go.join();
  });
  channel->EndRequest();
  endReturned.set_value();
  helper.join();
  EXPECT_TRUE(CountedChannel::WaitDestroyed(before + 1));
  receiver->Release();
}
