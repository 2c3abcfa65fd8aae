// What the small server shares with its tests and fuzz targets: the connection routine and the
// count of connections being served.
#pragma once

#include <string>

#include <veksys/export.h>
#include <veksys/httpserver.h>

namespace vek::http {

// What one connection thread is handed; it owns the socket.
struct ServerConnection {
  VEKSysSHRequestHandler handler = nullptr;
  VEKSysSHRequestHandlerData* data = nullptr;
  VEKSockets* socket = nullptr;
  int timeoutMs = -1;
  std::string interface;  // where the wake-up connection goes
  unsigned short port = 0;
};

// Serves the requests of one connection until it is idle for the time-out, fails or the stop
// flag is set, then destroys the socket (and, with the flag set, wakes the accept loop).
VEK_API void ServeConnection(ServerConnection& connection);
// Connection threads running now.
VEK_API int LiveServerConnections();
// The process-wide stop flag.
VEK_API bool ServerStopRequested();

}  // namespace vek::http
