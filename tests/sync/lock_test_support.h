// Test-side synchronisation for the lock and event tests, built on the standard library so the
// objects under test never check themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vek::test {

// A latch a test thread sets and another awaits with a bound.
class Flag {
 public:
  void Set() {
    std::lock_guard lock(m_mutex);
    m_set = true;
    m_changed.notify_all();
  }
  // True when set within the time-out.
  bool WaitFor(int milliseconds) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return m_set; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_set = false;
};

// Long enough that a thread that is not blocked always gets there; short enough to keep the
// "still blocked" checks quick.
constexpr int kSurelyDoneMs = 10000;
constexpr int kStillBlockedMs = 50;

}  // namespace vek::test
