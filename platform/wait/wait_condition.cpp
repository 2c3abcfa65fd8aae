// The contended paths of the platform layer's adaptive mutex, on a futex.
#include "platform/wait/wait_condition.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vek::platform {

namespace {

// About the time a holder needs for a few instructions and a cache-line transfer.
constexpr int kSpinsBeforeSleep = 100;

inline void CpuRelax() { __builtin_ia32_pause(); }

uint32_t* Word(std::atomic<uint32_t>* state) { return reinterpret_cast<uint32_t*>(state); }

}  // namespace

void AdaptiveMutex::LockContended() {
  for (int spin = 0; spin < kSpinsBeforeSleep; ++spin) {
    CpuRelax();
    // Reads first, so spinning threads do not take the line from the holder.
    uint32_t expected = kFree;
    if (state_.load(std::memory_order_relaxed) == kFree &&
        state_.compare_exchange_weak(expected, kLocked, std::memory_order_acquire))
      return;
  }
  // From here the word says kSleepers while this thread may sleep, so the unlock wakes it. A lock
  // taken this way keeps kSleepers: another thread may still sleep, and one extra wake-up is
  // cheaper than a lost one.
  while (state_.exchange(kSleepers, std::memory_order_acquire) != kFree)
    ::syscall(SYS_futex, Word(&state_), FUTEX_WAIT_PRIVATE, kSleepers, nullptr, nullptr, 0);
}

void AdaptiveMutex::WakeOne() { ::syscall(SYS_futex, Word(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

}  // namespace vek::platform
