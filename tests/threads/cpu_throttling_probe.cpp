// Child program for the throttling policy and its log: "apply [dir]" applies the policy twice
// (in dir when given), "cores <root>" asks for heterogeneous cores over a sysfs tree at root and
// prints the answer.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <veksys/cpuresource.h>

#include "platform/system/cpu_sets.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "apply") == 0) {
    if (argc >= 3 && ::chdir(argv[2]) != 0) return 2;
    QELSysCPUResourceManagerApplyThrottling();
    QELSysCPUResourceManagerApplyThrottling();
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "cores") == 0) {
    vek::platform::SetCpuTopologyRootForTest(argv[2]);
    std::printf("heterogeneous=%d\n", HasProcHeterogeneousCores() ? 1 : 0);
    return 0;
  }
  return 2;
}
