// Sessions of a host: the session start and end that dispatch the life-cycle initialisation and
// finalisation, the main initialisation that stores the command line and starts the crash
// watchdog, and the settings-driven system initialisation.
#pragma once

#include <veksys/export.h>

class QELSysHashMapString;

// Returns 1.
VEK_API int MORVAINE_TELLEX_KUV2_INTERNAL_VEKSysTS();

// Applies the CPU throttling policy, then dispatches the life-cycle initialisation, which runs once
// per process (a later session start dispatches nothing). The arguments are not used.
VEK_API void VEKSysNewSessionTS(int, int, char**);

// Dispatches the life-cycle finalisation, releases the CPU resource manager and switches off the
// calling thread's string recycle pool. Always 0.
VEK_API int VEKSysEndSessionTS(int code);

// Reads the process's arguments, stores them in the argument store (QELSysTSSetArg) and starts the
// crash watchdog with them (flags 3). The array stays the library's until QELSysMainFinalize.
VEK_API void QELSysMainInitialize();

// Keeps flags; bit 0 stores argv[0..argc-1] in the argument store, bit 1 starts the crash watchdog
// with a copy of them that the library keeps. The caller keeps ownership of argv and may free it on
// return. Thread-safe, like the other form.
VEK_API void QELSysMainInitialize(int argc, char** argv, int flags);

// Frees the arguments that the no-argument form read (never the caller's) and, when the flags last
// given ask for the watchdog, ends it.
VEK_API void QELSysMainFinalize();

// With "sys.nls.core.preferredlang" in settings, restarts the language core with that language;
// then dispatches the life-cycle initialisation. 0 when this call dispatched it, -1 when it had been
// dispatched already.
VEK_API int QELSystemInit(const QELSysHashMapString& settings);
