// The environment-switched traces of the messenger and the waiter thread.
#include "messaging/switch_trace.h"

#include <cstdarg>

#include "platform/system/environ.h"
#include "platform/text/format.h"

namespace vek::messaging {

SwitchTrace::SwitchTrace(const char* variable) : on(vek::platform::GetEnvironmentValue(variable)) {}

void SwitchTrace::Line(const char* format, ...) const {
  if (!on) return;
  va_list args;
  va_start(args, format);
  vek::platform::WriteStandardErrorFormatV(format, args);
  va_end(args);
}

const SwitchTrace& MessengerTrace() {
  static const SwitchTrace trace("VEKThrWinMessengerTra");
  return trace;
}

const SwitchTrace& WaiterTrace() {
  static const SwitchTrace trace("VEKWaiterThreadTra");
  return trace;
}

// Both switches are read while the library loads.
[[maybe_unused]] const bool g_switchesRead = (MessengerTrace(), WaiterTrace(), true);

}  // namespace vek::messaging
