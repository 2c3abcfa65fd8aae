// Waiting until another thread sleeps in the kernel, for tests whose fault shows only when a
// wake reaches a thread that is already asleep (a missed wake would leave it there).
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace vek::test {

// True once /proc reports the thread (a kernel thread id) sleeping, false after the cap.
inline bool WaitUntilAsleep(unsigned tid, std::chrono::milliseconds cap = std::chrono::seconds(10)) {
  const auto limit = std::chrono::steady_clock::now() + cap;
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  while (std::chrono::steady_clock::now() < limit) {
    std::ifstream in(path);
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') return true;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace vek::test
