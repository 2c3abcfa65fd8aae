// Test hooks of the file logger: a fixed process id, so the log directory's name can be checked
// exactly (the clock is fixed through platform/system/clock.h's override), and a new set-up.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace vek {

// processId stands in the log directory's name (0: the real one). Set before InitPath.
VEK_API void SetFileLoggingProcessIdForTest(DWORD processId);
// The next successful InitPath sets up the log directory again (it is set up once per process).
// Not while files are written: the old path and descriptor go.
VEK_API void ForgetFileLoggingDirectoryForTest();

}  // namespace vek
