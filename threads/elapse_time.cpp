// VEKSysElapseTime: microseconds elapsed on the performance counter.
#include <veksys/elapsetime.h>

#include <cstdint>

#include "platform/system/clock.h"

namespace {

// platform::PerformanceCounter counts CLOCK_MONOTONIC nanoseconds: the frequency is a constant.
constexpr int64_t kCountsPerSecond = 1000000000;

bool ReadCounter(LARGE_INTEGER& count) {
  int64_t value = 0;
  if (!vek::platform::PerformanceCounter(&value)) return false;
  count.QuadPart = value;
  return true;
}

// The counts since start and the frequency, or false when either is unusable.
bool ElapsedCounts(const LARGE_INTEGER& start, unsigned long long& counts, unsigned long long& frequency) {
  LARGE_INTEGER now;
  frequency = static_cast<unsigned long long>(VEKSysElapseTime::S_Frequency.QuadPart);
  if (frequency == 0 || !ReadCounter(now)) return false;
  counts = static_cast<unsigned long long>(now.QuadPart - start.QuadPart);
  return true;
}

}  // namespace

// Constant-initialised, so no stopwatch ever sees them unset (not even one built by a static
// initialiser, nor on a second thread while the first constructor runs).
constinit LARGE_INTEGER VEKSysElapseTime::S_Frequency = {.QuadPart = kCountsPerSecond};
constinit int VEKSysElapseTime::S_Init = 1;

VEKSysElapseTime::VEKSysElapseTime() : m_start{.QuadPart = 0} {
  if (S_Init == 0) {
    int64_t frequency = 0;
    if (vek::platform::PerformanceFrequency(&frequency)) S_Frequency.QuadPart = frequency;
    S_Init = 1;
  }
  ReadCounter(m_start);
}

VEKSysElapseTime::~VEKSysElapseTime() = default;

int VEKSysElapseTime::GetElapse(double& microseconds) const {
  unsigned long long counts, frequency;
  if (!ElapsedCounts(m_start, counts, frequency)) return -1;
  microseconds = static_cast<double>(counts) * 1e6 / static_cast<double>(frequency);
  return 0;
}

int VEKSysElapseTime::GetElapse(ULONGLONG& microseconds) const {
  unsigned long long counts, frequency;
  if (!ElapsedCounts(m_start, counts, frequency)) return -1;
  // counts x 1000000 passes 2^64 after five hours of a 1 GHz counter; 128 bits never do.
  microseconds = static_cast<ULONGLONG>(static_cast<unsigned __int128>(counts) * 1000000u / frequency);
  return 0;
}

int VEKSysElapseTime::GetElapseNano(double& microseconds) const { return GetElapse(microseconds); }

int VEKSysElapseTime::GetElapseNano(ULONGLONG& microseconds) const { return GetElapse(microseconds); }

int VEKSysElapseTime::Reset() { return ReadCounter(m_start) ? 0 : -1; }
