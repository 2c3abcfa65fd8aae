// The one way HTTP code writes trace lines: the line is formatted, then every URL password,
// credential header value and secret-named value in it is masked, then written.
#pragma once

#include <cstdarg>

#include <veksys/export.h>

class QELSysTrace;

namespace vek::http {

// The name of the channel of the drivers, caches and tools.
inline constexpr const char* kHttpTraceName = "HTTP";

// Info, warning and error lines (the error line with its source position) in the Windows format
// dialect; nothing for a null channel or format. Thread-safe as the channel is.
VEK_API void TraceInfoLine(QELSysTrace* trace, const char* format, ...);
VEK_API void TraceWarning(QELSysTrace* trace, const char* format, ...);
VEK_API void TraceError(QELSysTrace* trace, const char* file, int line, const char* format, ...);
VEK_API void TraceWarningV(QELSysTrace* trace, const char* format, va_list args);

// TraceInfoLine behind the null check: most channels are null (nothing would print them), and
// the hot paths trace on every request.
template <typename... Args>
inline void TraceInfo(QELSysTrace* trace, const char* format, Args... args) {
  if (trace != nullptr) TraceInfoLine(trace, format, args...);
}

// The process-wide "HTTP" channel of the tools that keep no channel of their own (the hub client),
// opened on first use while tracing is configured; null otherwise.
QELSysTrace* ToolsTrace();

}  // namespace vek::http
