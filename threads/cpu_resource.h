// Internal parts of the CPU resource manager: the "[QELCpuMgt] " log and a test hook on waits.
#pragma once

#include <veksys/cpuresource.h>
#include <veksys/export.h>

namespace vek {

// Writes one formatted line (Windows dialect) to the stream QELCpuMgt_Trace names, opened on the
// first line and kept to the end of the process, and flushes it. Nothing when the variable is unset
// or the file cannot be opened. Thread-safe.
void CpuMgtLog(const char* format, ...);

// What a waiting acquire sees just before it blocks, for tests: its caller id, the unit type, the
// units it holds so far, and the set's reserved sum and units in use.
struct CpuWaitSnapshot {
  const char* uid;
  ExecutionUnitType type;
  int granted;
  int reserved;
  int inUse;
};
// Test hook: called under the manager's mutex before every blocking wait; null removes it. Set it
// while no acquire runs.
using CpuWaitHook = void (*)(const CpuWaitSnapshot& snapshot);
VEK_API void SetCpuWaitHookForTest(CpuWaitHook hook);

}  // namespace vek
