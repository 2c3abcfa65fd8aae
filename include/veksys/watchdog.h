// The crash-report watchdog that the main initialisation starts for the process arguments.
#pragma once

#include <veksys/export.h>

// Installs the crash watchdog for the process arguments, once per process; later calls return the
// kept result. The watchdog may keep argv and secondArgv for the life of the process, so they must
// outlive it. 0 installed, -1 not: no crash-report driver is installed yet, so the result is -1.
// flags is not used. Thread-safe.
VEK_API int QELSysWatchDogInitialize(int argc, char** argv, char** secondArgv, int flags);

// Ends the watchdog's tracing; an installed driver stays. Thread-safe.
VEK_API void QELSysWatchDogFinalize();
