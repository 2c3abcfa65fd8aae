// Test hooks of the file logger: a fixed clock and process id, so names can be checked exactly.
#pragma once

#include <veksys/export.h>
#include <veksys/systime.h>
#include <veksys/wintypes.h>

namespace vek {

// now fills the time of every stamp (null: VEKSysTSTime::SetCurrentTime); processId stands in
// the log directory's name (0: the real one). Set before the loggers run.
VEK_API void SetFileLoggingClockForTest(void (*now)(VEKSysTSTime& time), DWORD processId);

}  // namespace vek
