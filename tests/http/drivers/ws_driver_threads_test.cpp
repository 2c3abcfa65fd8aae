// The WebSocket driver over sockets with its reader thread: every message the "WSDownload" thread
// queues is whole when the caller's thread takes it.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <veksys/dataqueue.h>
#include <veksys/httpwsdriver.h>

#include "tests/http/drivers/ws_peers.h"

namespace {

class WsDriverThreads : public vek::test::WsPeerTest {};

}  // namespace

TEST_F(WsDriverThreads, QueuedItemsAreWholeWhenTakenWhileTheReaderGoesOn) {
  VEKHttpWSDriver driver("veksys-ws-test", 1, 1);
  ASSERT_EQ(driver.OpenRequest("WS", Url("/echo").c_str(), 0, nullptr), 0);
  ASSERT_EQ(driver.FinalizeRequest(), 0);
  ASSERT_EQ(driver.AddRequestHeaders("WS_BINARY", 0), 0);
  constexpr int kMessages = 200;
  std::vector<std::string> sent;
  for (int i = 0; i < kMessages; ++i) {
    sent.push_back("message-" + std::to_string(i) + std::string(static_cast<size_t>(i % 50), '\0'));
    ASSERT_EQ(driver.SendRequest(sent.back().data(), sent.back().size(), 0), 0) << i;
  }
  QELSysTSDataQueue* queue = driver.Items();
  ASSERT_NE(queue, nullptr);
  // Taken as they come (the queue does not block): each pop races the reader's next push.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < kMessages; ++i) {
    void* element = nullptr;
    while (queue->PopLast(&element, 0) != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_NE(element, nullptr) << i;
    auto* record = static_cast<VEKHttpBodyRecord*>(element);
    EXPECT_EQ(record->status, 0) << i;
    EXPECT_EQ(std::string(record->data != nullptr ? record->data : "", record->length), sent[static_cast<size_t>(i)])
        << i;
    std::free(record->data);
    std::free(record);
  }
  EXPECT_EQ(driver.ReleaseData(), 0);
}
