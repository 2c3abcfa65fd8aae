// A queue that counts what its Wait handles, for the messaging benchmarks: the measuring thread
// spins on the count, so that no wake-up of its own is timed.
#pragma once

#include <veksys/thrmessagequeue.h>

#include <atomic>
#include <thread>

namespace vek::bench {

// Answers VEKMsgQStop for the message stop points to, counts every other one.
class CountingQueue : public VEKThrMessageQueue {
 public:
  int MessageHandler(VEKThrMessage_var message) override {
    if (!message) return VEKMsgQContinue;
    if (message.GetPointer() == stop) return VEKMsgQStop;
    handled.fetch_add(1, std::memory_order_release);
    return VEKMsgQContinue;
  }
  std::atomic<long> handled{0};
  VEKThrMessage* stop = nullptr;
};

inline void WaitFor(const std::atomic<long>& counter, long target) {
  while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

}  // namespace vek::bench
