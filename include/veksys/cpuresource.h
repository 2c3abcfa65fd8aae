// The process CPU resource manager: the execution-speed throttling policy applied at session
// start and the release of the manager at session end.
#pragma once

#include <veksys/export.h>

// Applies the execution-speed throttling policy of QELExecutionSpeedThrottlingMode to the process
// or its main thread, or leaves it alone. Linux has no execution-speed throttling of its own, so
// every mode leaves the process as it is. Called first by VEKSysNewSessionTS.
VEK_API void QELSysCPUResourceManagerApplyThrottling();

// Deletes the process CPU resource manager, if one exists; the code is not used. Returns 0.
// Called by VEKSysEndSessionTS.
VEK_API int QELSysFinalReleaseCPUResourceManager(int code);
