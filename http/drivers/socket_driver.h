// The builder of the socket driver for the drivers' table.
#pragma once

class VEKHttpDriverBase;

namespace vek::http {

// A new VEKHttpQXDriver; null without memory.
VEKHttpDriverBase* BuildSocketDriver(const char* clientName, short major, short minor);

}  // namespace vek::http
