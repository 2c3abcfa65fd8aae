// QELSysTimer, the elapsed wall-clock and calling-thread CPU time between two readings in
// microseconds, with the split of a duration into calendar units and the time of day.
#pragma once

#include <cstdint>

#include <veksys/export.h>

// The seven units of a duration; all negative or zero for a negative one.
struct QELSysTimerUnits {
  int32_t weeks = 0;
  int32_t days = 0;
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;
  int32_t milliseconds = 0;
  int32_t microseconds = 0;
};

// Seconds and microseconds since 1970-01-01 00:00 UTC, each in 32 bits (the seconds run out in
// January 2038, as the record's users expect them).
struct QELSysTimeOfDay {
  int32_t tv_sec = 0;
  int32_t tv_usec = 0;
};

// Measures from its construction, then from each GetTime. The elapsed clock is monotonic; the
// CPU time is always that of the thread calling GetTime. Holds no lock: one thread at a time.
class VEK_API QELSysTimer {
 public:
  QELSysTimer();
  QELSysTimer(const QELSysTimer& other) = default;
  QELSysTimer& operator=(const QELSysTimer& other) = default;
  virtual ~QELSysTimer();

  // Stores in each non-null out the microseconds since the previous reading (truncated toward
  // zero) and makes the new readings the reference, also when both outs are null.
  void GetTime(int64_t* elapsed, int64_t* cpu);

 protected:
  // The current elapsed ticks (counter, or clock milliseconds without one), stored and returned.
  int64_t GetElpTimeInternal();
  // The calling thread's CPU time in 100 ns units, stored and returned; the last value when it
  // cannot be read.
  int64_t GetCpuTimeInternal();
  // Chooses the elapsed clock and takes the first elapsed reading as current and previous.
  void InitalizeElpTimes();
  // Takes the thread, sets the CPU factor and takes the first CPU reading as previous.
  void InitalizeCpuTimes();

  double m_elapsedFactor = 0.0;  // microseconds per elapsed tick
  double m_cpuFactor = 0.0;      // microseconds per CPU unit; 0 without a thread
  int64_t m_elapsed = 0;
  int64_t m_cpu = 0;
  int64_t m_previousElapsed = 0;
  int64_t m_previousCpu = 0;
  bool m_performanceCounter = false;
  void* m_thread = nullptr;  // the calling-thread marker
};

// Splits microseconds into weeks down to microseconds by truncating division; nothing for a null
// record.
VEK_API void QELSysTimerConvert(int64_t microseconds, QELSysTimerUnits* units);

// 0 and the current time since 1970 (the clock's test override applies); -1 for a null record,
// which is left alone.
VEK_API int QELSysTimerGetTimeOfDay(QELSysTimeOfDay* now);
