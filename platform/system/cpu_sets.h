// The processors this process may run on and what sysfs says of each: the source of the processor
// count and of the CPU-set listing that tells apart performance and efficiency cores.
#pragma once

#include <vector>

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace vek::platform {

// The number of processors in the calling thread's affinity mask (sched_getaffinity), at least 1.
VEK_API int AffinityProcessorCount();

// One logical processor of the affinity mask. The efficiency class ranks the processors' capacity
// (cpu_capacity, else cpufreq/cpuinfo_max_freq), 0 for the lowest; all 0 when neither is known for
// every processor. The core index is the first processor of its core (topology/thread_siblings_list).
struct CpuSetDescription {
  DWORD cpu;  // the Linux processor number
  DWORD coreCpu;
  BYTE efficiencyClass;
};

// The processors of the affinity mask that sysfs lists (cpuN directories), in number order. Empty
// when the affinity mask cannot be read.
VEK_API std::vector<CpuSetDescription> ProcessCpuSets();

// Test hook: reads the topology below root in place of /sys/devices/system/cpu; null restores it.
// Not thread-safe against ProcessCpuSets.
VEK_API void SetCpuTopologyRootForTest(const char* root);

}  // namespace vek::platform
