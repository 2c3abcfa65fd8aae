// What the client protocol adapter shares with its tests: its trace level.
#pragma once

#include <veksys/export.h>

namespace vek::http {

// The adapter's trace level, read once from VEKSysHTTPtrace (0 off, -1 on, -2 "VERBOSE").
VEK_API int ClientProtocolTraceLevel();
// Test hook: the level from now on, and a connection counter back at 0.
VEK_API void SetClientProtocolTraceLevelForTest(int level);

}  // namespace vek::http
