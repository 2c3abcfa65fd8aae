// Jobs, job schedulers and pools of threads, and the unit enumerations they share with the CPU
// resource manager (veksys/cpuresource.h).
#pragma once

// The kind of execution unit asked for. Only CPU-intensive units (0) count against the share of
// the processors; the other two count against a plain limit, and persistent units are never given
// back. The enumerations are int-sized, so a caller's out-of-range value reaches the checks intact.
enum ExecutionUnitType : int {
  IntensiveCPUUnit = 0,
  NonIntensiveCPUUnit = 1,
  PersistentNonIntensiveCPUUnit = 2,
};

// Whether a request for units waits until they are free or answers at once.
enum WaitOption : int {
  WaitForAvailability = 0,
  DoNotWait = 1,
};

// Whether a request takes only the whole count asked for or whatever part of it is free.
enum RequestMode : int {
  AllOrNothing = 0,
  PartialSatisfaction = 1,
};
