// VEKSysElapseTime: microseconds elapsed on the performance counter.
#include <veksys/elapsetime.h>

#include <atomic>

#include "platform/clock.h"
#include "threads/elapse_time.h"

namespace {

std::atomic<bool (*)(long long*)> g_counterHook{nullptr};

bool ReadCounter(LARGE_INTEGER& count) {
  long long value = 0;
  auto* hook = g_counterHook.load(std::memory_order_acquire);
  if (!(hook != nullptr ? hook(&value) : vek::platform::ReadPerformanceCounter(&value))) return false;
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

namespace vek {

void SetPerformanceCounterForTest(bool (*read)(long long*)) { g_counterHook.store(read, std::memory_order_release); }

}  // namespace vek

// Constant-initialised: the frequency of CLOCK_MONOTONIC is known before any code runs.
constinit LARGE_INTEGER VEKSysElapseTime::S_Frequency = {.QuadPart = vek::platform::kPerformanceCounterFrequency};
constinit int VEKSysElapseTime::S_Init = 1;

VEKSysElapseTime::VEKSysElapseTime() : m_start{.QuadPart = 0} {
  if (S_Init == 0) {
    S_Init = 1;
    S_Frequency.QuadPart = vek::platform::kPerformanceCounterFrequency;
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
