// Ending a thread that is blocked in a socket wait: library threads run with cancellation
// disabled, and the blocking socket calls open it, so a cancelled thread ends there. Not run under
// ThreadSanitizer: a thread cancelled inside a call TSan intercepts leaves TSan's per-thread state
// behind, and later locks on it are reported as races.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include <pthread.h>

#include <veksys/sockets.h>

#include "platform/wait/cancellation.h"
#include "tests/net/socket_test_support.h"

namespace {

using vek::test::LoopbackPair;

struct BlockedCall {
  std::function<void()> call;
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false;
  bool returned = false;
};

void* RunBlocked(void* argument) {
  auto* blocked = static_cast<BlockedCall*>(argument);
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  {
    std::lock_guard lock(blocked->mutex);
    blocked->started = true;
  }
  blocked->cv.notify_all();
  vek::platform::CancellableBody body;  // as a thread object's body
  blocked->call();
  blocked->returned = true;
  return nullptr;
}

TEST(SocketCancellation, AThreadBlockedInASocketWaitCanBeEnded) {
  LoopbackPair pair;
  char buffer[8];
  unsigned int length = 0;
  VEKSockets* accepted = nullptr;
  const struct {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"Wait", [&] { pair.server->Wait(-1); }},
      {"Receive", [&] { pair.server->Receive(buffer, sizeof buffer, &length); }},
      {"BasicReceive", [&] { pair.server->BasicReceive(buffer, sizeof buffer, 0); }},
      {"Peek", [&] { pair.server->Peek(buffer, 4, 2, 0); }},
      {"Accept", [&] { pair.connector.Accept(&accepted); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlockedCall blocked;
    blocked.call = c.call;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, RunBlocked, &blocked), 0);
    {
      std::unique_lock lock(blocked.mutex);
      blocked.cv.wait(lock, [&] { return blocked.started; });
    }
    // A cancellation that comes before the call stays pending until the call opens its window.
    ASSERT_EQ(pthread_cancel(thread), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_FALSE(blocked.returned);
  }
  // The connection is still usable afterwards.
  pair.client << 9;
  int value = 0;
  *pair.server >> value;
  EXPECT_EQ(value, 9);
}

}  // namespace
