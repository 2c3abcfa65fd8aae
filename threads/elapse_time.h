// Test hook of the stopwatch: a counter of the test's own, so long spans can be checked at once.
#pragma once

#include <veksys/export.h>

namespace vek {

// read stands in for the performance counter (counts at VEKSysElapseTime::S_Frequency per
// second; false: the counter cannot be read); null restores the real one.
VEK_API void SetPerformanceCounterForTest(bool (*read)(long long* count));

}  // namespace vek
