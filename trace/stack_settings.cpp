// The stack-trace switches of the environment, the "StkDbg:" diagnostic lines and the symbol mutex.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/debug/backtrace.h"
#include "platform/text/format.h"
#include "platform/system/environ.h"
#include "trace/stack_internal.h"

namespace vek::trace {
namespace {

bool IsSet(const char* name) { return platform::GetEnvironmentValue(name); }

StackSettings ReadSettings() {
  StackSettings s;
  // Replay turns tracing off, but the two switches tested below can still change that: with
  // ReplayPurify and VEKStackTraceActivated both set, enabled ends true and replay stays true.
  if (IsSet("ReplayPurify")) {
    s.enabled = false;
    s.replay = true;
  }
  // The later test wins: Disabled overrides Activated.
  if (IsSet("VEKStackTraceActivated")) s.enabled = true;
  if (IsSet("VEKStackTraceDisabled")) s.enabled = false;
  if (IsSet("VEKStackTraceLoadAllSymbols")) s.loadAllSymbols = true;
  if (IsSet("VEKStackTraceDebug")) {
    s.diagnostics = true;
    // Diag and DiagDepth need both flags, so GXR_HBV_IN silences them even though diagnostics
    // stays true.
    s.toStandardError = !IsSet("GXR_HBV_IN");
  }
  return s;
}

// The lambda runs once, on the first call; C++ makes other threads wait for that initialization,
// and later changes to the environment are not seen.
StackSettings& Built() {
  static StackSettings settings = [] {
    StackSettings s = ReadSettings();
    // The symbol path becomes libdw's extra debug path; the environment is left as it is, since
    // setenv would race getenv on other threads.
    std::string symbolPathValue, dllPathValue;
    const char* symbolPath =
        platform::GetEnvironmentValue("_NT_SYMBOL_PATH", &symbolPathValue) ? symbolPathValue.c_str() : nullptr;
    const char* dllPath = platform::GetEnvironmentValue("VEKDLLPath", &dllPathValue) ? dllPathValue.c_str() : nullptr;
    // Calling Diag here would re-enter Settings() while the static is still being initialized, so
    // the lambda tests the local s and writes by itself.
    const auto say = [&s](const char* format, const char* value) {
      if (!s.diagnostics || !s.toStandardError) return;
      char line[4200];
      platform::Format(line, sizeof line, format, value);
      platform::WriteStandardError(line, std::strlen(line));
    };
    if (symbolPath != nullptr) {
      say("StkDbg:_NT_SYMBOL_PATH=%s\n", symbolPath);
      // The copy must outlive symbolPathValue, which is destroyed when the lambda returns.
      s.symbolPath = strdup(symbolPath);
    } else if (dllPath != nullptr) {
      say("StkDbg:Set _NT_SYMBOL_PATH=%s\n", dllPath);
      s.symbolPath = strdup(dllPath);
    } else {
      say("StkDbg:_NT_SYMBOL_PATH=NULL\n", nullptr);
    }
    // Replay forces the output on only after the path lines above, so those appear only if
    // VEKStackTraceDebug asked for them.
    if (s.replay) {
      s.diagnostics = true;
      s.toStandardError = true;
    }
    return s;
  }();
  return settings;
}

}  // namespace

const StackSettings& Settings() { return Built(); }

void Diag(const char* format, ...) {
  const StackSettings& s = Settings();
  if (!s.diagnostics || !s.toStandardError) return;
  va_list args;
  va_start(args, format);
  platform::WriteStandardErrorFormatV(format, args);
  va_end(args);
}

void DiagDepth(const char* prefix, int depth) {
  const StackSettings& s = Settings();
  if (!s.diagnostics || !s.toStandardError) return;
  char line[64];
  size_t n = 0;
  // At most 40 prefix characters, 10 digits and a newline make 51, which fits the 64 bytes of
  // line.
  for (const char* p = prefix; *p != '\0' && n < 40; ++p) line[n++] = *p;
  char digits[12];
  int count = 0;
  // Digits are produced from the lowest up and copied back in reverse; a negative depth prints as
  // 0.
  unsigned value = depth < 0 ? 0u : unsigned(depth);
  do digits[count++] = char('0' + value % 10);
  while ((value /= 10) != 0);
  while (count > 0) line[n++] = digits[--count];
  line[n++] = '\n';
  platform::WriteStandardError(line, n);
}

VEKMutex& SymbolMutex() {
  static VEKMutex* mutex = new VEKMutex(0, 1);  // never destroyed: decodes may run during exit
  return *mutex;
}

void PrintTo(FILE* stream, const char* format, ...) {
  if (stream == nullptr) return;
  char line[4608];
  va_list args;
  va_start(args, format);
  const int n = platform::FormatV(line, sizeof line, format, args);
  va_end(args);
  // The text is already formatted, so fputs writes percent signs in symbol names as they are.
  if (n > 0) std::fputs(line, stream);
}

}  // namespace vek::trace
