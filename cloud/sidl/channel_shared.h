// What the channel's source files share: the process-wide request number of its trace lines and
// the error mutex.
#pragma once

#include <atomic>
#include <mutex>

namespace vek::sidl {

extern std::atomic<unsigned int> g_requestNumber;
std::mutex& ErrorMutex();

}  // namespace vek::sidl
