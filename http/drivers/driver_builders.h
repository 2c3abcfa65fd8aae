// The one table through which the facades build a driver of a given kind. Each driver fills its
// own entry; a kind without a driver yet builds nothing, and the caller keeps what it has.
#pragma once

#include <veksys/export.h>

class VEKHttpDriverBase;

namespace vek::http {

// Builds a driver for clientName (null: the library's user agent) asking for HTTP major.minor;
// null when it cannot be made.
using DriverBuilder = VEKHttpDriverBase* (*)(const char* clientName, short major, short minor);

// A new driver of kind 'D' (sockets), 'W' (Windows Internet layer), 'z' (WebSocket over sockets)
// or 'Z' (WebSocket over the Internet layer); null for another kind, a kind without a driver, or
// a failed build. The TLS kind 's' is not here: it is built from the current driver.
VEK_API VEKHttpDriverBase* BuildDriverOfKind(char kind, const char* clientName, short major, short minor);

// Test hook: kind is built with builder from now on (null restores the library's own). Returns
// the hook it replaces. Thread-safe.
VEK_API DriverBuilder SetDriverBuilderForTest(char kind, DriverBuilder builder);

}  // namespace vek::http
