// A one-shot gate for tests: threads Wait until Open.
#pragma once

#include <condition_variable>
#include <mutex>

namespace vek::test {

struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
  }
};

}  // namespace vek::test
