// The real-time clock and the local time-zone offset, as the time value reads them.
#pragma once

#include <veksys/export.h>

namespace vek::platform {

// UTC milliseconds since 1970-01-01 (negative before it) from the real-time clock.
VEK_API long long UtcMillisecondsNow();

// The local offset from UTC at this moment, in seconds east, daylight saving included when in
// force. The time-zone setting (TZ) is read anew at each call, so a change takes effect at once.
VEK_API long LocalUtcOffsetSecondsNow();

}  // namespace vek::platform
