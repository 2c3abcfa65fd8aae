// The process-wide pieces of the socket classes: start-up, the trace channel and error texts.
#include <cstdarg>
#include <mutex>
#include <string>

#include <veksys/sockets.h>
#include <veksys/thrdebug.h>

#include "net/socket_records.h"
#include "platform/net/sockets.h"
#include "strings/encoding/utf_codec.h"

namespace vek::net {

namespace {

QELSysTrace* g_socketTrace = nullptr;
std::once_flag g_socketTraceOnce;
std::once_flag g_startupOnce;

constexpr size_t kErrorTextSize = 1024;

}  // namespace

QELSysTrace* SocketTrace() { return g_socketTrace; }

// The first call decides for the life of the process, as the channel slot is never retried.
void CreateSocketTrace() {
  std::call_once(g_socketTraceOnce, [] { QELSysTraceCreate__(&g_socketTrace, "VEKSocketTrace"); });
}

void TraceInfo(const char* format, ...) {
  QELSysTrace* trace = g_socketTrace;
  if (trace == nullptr) return;
  va_list args;
  va_start(args, format);
  trace->InfoV(format, args);
  va_end(args);
}

void TraceError(const char* file, int line, const char* format, ...) {
  QELSysTrace* trace = g_socketTrace;
  if (trace == nullptr) return;
  va_list args;
  va_start(args, format);
  trace->ErrorV(file, line, format, args);
  va_end(args);
}

}  // namespace vek::net

int VEKSocketStartup() {
  // Windows Sockets needs no start-up here; the thread-debug sink still opens before the first socket.
  std::call_once(vek::net::g_startupOnce, [] { VEKThrDebugInit(); });
  return 0;
}

const char16_t* SocketErrorText(int error) {
  thread_local char16_t text[vek::net::kErrorTextSize];
  char narrow[vek::net::kErrorTextSize];
  vek::platform::SocketErrorMessage(error, narrow, sizeof narrow);
  const char* p = narrow;
  const char* end = narrow + std::char_traits<char>::length(narrow);
  char16_t* out = text;
  uint32_t cp = 0;
  // Room for a pair and the NUL is kept before each code point.
  while (p < end && out + 3 <= text + vek::net::kErrorTextSize) {
    vek::Utf8Next<true>(p, end, cp);
    out = vek::PutUtf16(cp, out);
  }
  *out = u'\0';
  return text;
}
