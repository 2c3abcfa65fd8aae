// The builder of the WebSocket driver over sockets for the drivers' table.
#pragma once

class VEKHttpDriverBase;

namespace vek::http {

// A new VEKHttpWSDriver; null without memory.
VEKHttpDriverBase* BuildWebSocketDriver(const char* clientName, short major, short minor);

}  // namespace vek::http
