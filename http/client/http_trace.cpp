// The masked trace writer of the HTTP stack.
#include "http/client/http_trace.h"

#include <atomic>
#include <new>
#include <string>

#include <veksys/httptools.h>
#include <veksys/trace.h>

#include "platform/text/format.h"
#include "trace/secret_mask.h"

namespace vek::http {

namespace {

// Turns printf-style calls into a single finished line, masks it and passes it to a trace channel
// at one of three levels. The public writers only wrap their argument lists; Write checks the
// channel, formats through FormatLine, masks and picks the channel method. ToolsTrace stands apart
// and only supplies a channel.
enum class Level { kInfo, kWarning, kError };

// Formats into a stack buffer, or the heap for a longer line; empty for a malformed format.
std::string FormatLine(const char* format, va_list args) {
  char small[1024];
  va_list copy;
  // The first formatting pass uses up the copy, so args is still fresh for the second pass on the
  // heap.
  va_copy(copy, args);
  const int needed = platform::FormatV(small, sizeof small, format, copy);
  va_end(copy);
  if (needed < 0) return std::string();
  // needed excludes the NUL: 1023 characters still fit in small, 1024 take the heap path.
  if (static_cast<size_t>(needed) < sizeof small) return std::string(small, static_cast<size_t>(needed));
  std::string line(static_cast<size_t>(needed) + 1, '\0');
  platform::FormatV(line.data(), line.size(), format, args);
  line.resize(static_cast<size_t>(needed));
  return line;
}

void Write(QELSysTrace* trace, Level level, const char* file, int line, const char* format, va_list args) {
  // Tested before formatting, so an inactive channel costs neither formatting nor masking.
  if (trace == nullptr || format == nullptr || trace->IsActive() == 0) return;
  try {
    const std::string masked = trace::MaskMessage(FormatLine(format, args));
    switch (level) {
      // The masked text is passed as an argument, never as the format, so a '%' from a URL is not
      // read as a conversion.
      case Level::kInfo: trace->Info("%s", masked.c_str()); break;
      case Level::kWarning: trace->Warning("%s", masked.c_str()); break;
      case Level::kError: trace->Error(file, line, "%s", masked.c_str()); break;
    }
  } catch (const std::bad_alloc&) {
    // A line that cannot be masked is not written.
  }
}

}  // namespace

void TraceInfoLine(QELSysTrace* trace, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(trace, Level::kInfo, nullptr, 0, format, args);
  va_end(args);
}

void TraceWarning(QELSysTrace* trace, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(trace, Level::kWarning, nullptr, 0, format, args);
  va_end(args);
}

// The caller keeps ownership of args and calls va_end itself.
void TraceWarningV(QELSysTrace* trace, const char* format, va_list args) {
  Write(trace, Level::kWarning, nullptr, 0, format, args);
}

void TraceError(QELSysTrace* trace, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(trace, Level::kError, file, line, format, args);
  va_end(args);
}

QELSysTrace* ToolsTrace() {
  static QELSysTrace* slot = nullptr;
  VEKHttpTraceOpen(&slot);
  // All threads share slot; the acquire load pairs with a release store of the pointer, if another
  // thread made one.
  return std::atomic_ref<QELSysTrace*>(slot).load(std::memory_order_acquire);
}

}  // namespace vek::http
