// QELSysTimer over the monotonic counter and the calling thread's CPU clock of platform/system/clock.h.
#include <veksys/timer.h>

#include <cstdint>

#include "platform/system/clock.h"

namespace {

// GetCurrentThread's pseudo-handle: it names whichever thread reads the CPU time.
void* const kCallingThread = reinterpret_cast<void*>(static_cast<intptr_t>(-2));

constexpr uint64_t kMicrosecondsFrom1601To1970 = 11644473600000000ull;

// Truncates toward zero: 25 ticks at a factor of 0.1 give 2.
int64_t Scaled(int64_t delta, double factor) { return static_cast<int64_t>(static_cast<double>(delta) * factor); }

}  // namespace

QELSysTimer::QELSysTimer() {
  InitalizeElpTimes();
  InitalizeCpuTimes();
  m_cpu = m_previousCpu;
}

QELSysTimer::~QELSysTimer() = default;

// Gives the time since the previous call, or since construction for the first one, so callers add
// up the laps. Both starting points move on even when a pointer is null: asking for elapsed time
// alone also discards the CPU lap.
void QELSysTimer::GetTime(int64_t* elapsed, int64_t* cpu) {
  GetElpTimeInternal();
  GetCpuTimeInternal();
  if (elapsed != nullptr) *elapsed = Scaled(m_elapsed - m_previousElapsed, m_elapsedFactor);
  if (cpu != nullptr) *cpu = Scaled(m_cpu - m_previousCpu, m_cpuFactor);
  m_previousElapsed = m_elapsed;
  m_previousCpu = m_cpu;
}

int64_t QELSysTimer::GetElpTimeInternal() {
  int64_t ticks = 0;
  // A failed counter read keeps the old value, which makes the lap 0. It must not fall back to the
  // wall clock here, because m_elapsedFactor is set for counter ticks.
  if (m_performanceCounter && vek::platform::PerformanceCounter(&ticks)) {
    m_elapsed = ticks;
  } else if (!m_performanceCounter) {
    // The fallback counts wall-clock milliseconds, as the Windows C runtime's clock() does.
    m_elapsed = vek::platform::UtcMillisecondsNow();
  }
  return m_elapsed;
}

int64_t QELSysTimer::GetCpuTimeInternal() {
  int64_t units = 0;
  if (m_thread != nullptr && vek::platform::CallingThreadCpuTime(&units)) m_cpu = units;
  return m_cpu;
}

void QELSysTimer::InitalizeElpTimes() {
  int64_t frequency = 0;
  int64_t ticks = 0;
  if (vek::platform::PerformanceFrequency(&frequency) && frequency > 0 && vek::platform::PerformanceCounter(&ticks)) {
    m_performanceCounter = true;
    // Ticks to microseconds: a frequency of 10000000 gives 0.1. The fallback below counts
    // milliseconds, hence its factor of 1000.
    m_elapsedFactor = 1000000.0 / static_cast<double>(frequency);
    m_elapsed = ticks;
  } else {
    m_performanceCounter = false;
    m_elapsedFactor = 1000.0;
    m_elapsed = vek::platform::UtcMillisecondsNow();
  }
  m_previousElapsed = m_elapsed;
}

void QELSysTimer::InitalizeCpuTimes() {
  // Set before the first reading, as GetCpuTimeInternal leaves m_cpu alone while m_thread is null.
  m_thread = kCallingThread;
  m_cpuFactor = m_thread != nullptr ? 0.1 : 0.0;
  m_previousCpu = GetCpuTimeInternal();
}

void QELSysTimerConvert(int64_t microseconds, QELSysTimerUnits* units) {
  if (units == nullptr) return;
  struct Unit {
    int32_t QELSysTimerUnits::*field;
    int64_t size;
  };
  // Largest first, since each unit divides what the one before left over. 90061001002 gives 1 day,
  // 1 hour, 1 minute, 1 second, 1 millisecond and 2 microseconds. A negative input gives fields
  // that are negative or zero.
  static constexpr Unit kUnits[] = {
      {&QELSysTimerUnits::weeks, 604800000000LL},  {&QELSysTimerUnits::days, 86400000000LL},
      {&QELSysTimerUnits::hours, 3600000000LL},    {&QELSysTimerUnits::minutes, 60000000LL},
      {&QELSysTimerUnits::seconds, 1000000LL},     {&QELSysTimerUnits::milliseconds, 1000LL},
  };
  int64_t rest = microseconds;
  for (const Unit& unit : kUnits) {
    units->*unit.field = static_cast<int32_t>(rest / unit.size);
    rest %= unit.size;
  }
  units->microseconds = static_cast<int32_t>(rest);
}

int QELSysTimerGetTimeOfDay(QELSysTimeOfDay* now) {
  if (now == nullptr) return -1;
  // A file time counts 100-nanosecond steps from 1601, so dividing by 10 gives microseconds before
  // the shift to 1970.
  const uint64_t value = vek::platform::SystemTimeAsFileTime() / 10 - kMicrosecondsFrom1601To1970;
  now->tv_sec = static_cast<int32_t>(value / 1000000);
  now->tv_usec = static_cast<int32_t>(value % 1000000);
  return 0;
}
