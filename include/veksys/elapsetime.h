// VEKSysElapseTime: a stopwatch over the performance counter (CLOCK_MONOTONIC).
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

// Starts at construction. Results are 0, or -1 (the output untouched) when the counter cannot
// be read or the frequency is 0. Copies copy the start. A plain value: not for two threads at once.
class VEK_API VEKSysElapseTime {
 public:
  VEKSysElapseTime();
  ~VEKSysElapseTime();

  // Microseconds since the start: a fraction in the double form, truncated in the integer one
  // (exact for any count, without overflow).
  int GetElapse(double& microseconds) const;
  int GetElapse(ULONGLONG& microseconds) const;
  // The same values as GetElapse: microseconds, not nanoseconds.
  int GetElapseNano(double& microseconds) const;
  int GetElapseNano(ULONGLONG& microseconds) const;
  // Starts again from now.
  int Reset();

  // Counts per second, and whether it was read: set at load, so never seen unset.
  static LARGE_INTEGER S_Frequency;
  static int S_Init;

 private:
  LARGE_INTEGER m_start;
};
