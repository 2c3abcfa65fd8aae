// The session entry points of the CPU resource manager.
#include <veksys/cpuresource.h>

void QELSysCPUResourceManagerApplyThrottling() {
  // Power throttling of a process or thread is a Windows facility; here nothing is switched.
}

int QELSysFinalReleaseCPUResourceManager(int) {
  // No manager is created yet, so there is nothing to delete.
  return 0;
}
