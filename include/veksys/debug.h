// Debugging utilities: the memory fence, the debugger break and the HBV switch.
#pragma once

#include <veksys/export.h>

// A full memory fence.
VEK_API void QELMemoryBarrier();
// Breaks into an attached debugger when breaking is enabled for kind (kind 1 unless
// QELDebugBreakOff is set, other kinds only when QELDebugBreakOn is set); else does nothing.
VEK_API void QELDebugBreak(int kind);
// True when GXR_HBV_IN was set at the first call; fixed for the life of the process.
VEK_API bool QELIsInHBV();
