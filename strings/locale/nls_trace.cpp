// The NLS trace and the core's reads of configuration variables.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <veksys/environ.h>
#include <veksys/nlscore.h>
#include <veksys/unicodestring.h>

#include "platform/text/format.h"
#include "platform/wait/thread_info.h"
#include "system/environ/environ_lookup.h"
#include "strings/locale/nls_core_internal.h"

namespace vek::strings {

bool NLSCoreEnvText(const char* name, std::string* value) { return vek::ConfigurationValueUtf8(name, value); }

}  // namespace vek::strings

namespace {
// -1 not read yet, else 0 or 1. Reading twice on a race is harmless: the answer is the same.
std::atomic<int> g_traceOn{-1};

bool TraceOn() {
  int on = g_traceOn.load(std::memory_order_acquire);
  if (on < 0) {
    on = vek::strings::NLSCoreEnvText("QELSysNLSCoreTrace", nullptr) ? 1 : 0;
    g_traceOn.store(on, std::memory_order_release);
  }
  return on != 0;
}
}  // namespace

bool vek::strings::NLSCoreTraceOn() { return TraceOn(); }

void NLSCore_Trace(FILE* stream, const char* format, ...) {
  if (!TraceOn() || stream == nullptr || format == nullptr) return;
  // One write per line, so that lines of several threads do not interleave. The caller's format
  // is in the Windows dialect ("%S" is UTF-16 text): glibc never sees it.
  char line[1024];
  const int n = std::snprintf(line, sizeof line, "[PID:%u]", static_cast<unsigned int>(vek::platform::CurrentProcessId()));
  va_list args;
  va_start(args, format);
  std::vector<char> big;
  const int body = vek::platform::FormatV(line + n, sizeof line - size_t(n), format, args);
  va_end(args);
  if (body < 0) line[n] = '\0';
  const char* text = line;
  if (body >= 0 && size_t(n + body) >= sizeof line - 1) {
    big.resize(size_t(n + body) + 2);
    std::memcpy(big.data(), line, size_t(n));
    va_start(args, format);
    vek::platform::FormatV(big.data() + n, big.size() - size_t(n), format, args);
    va_end(args);
    text = big.data();
  }
  std::fprintf(stream, "%s\n", text);
  std::fflush(stream);
}
