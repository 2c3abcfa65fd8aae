// The load-time switches of the thread and message code and the two window messages.
#include "threads/load_switches.h"

#include <climits>
#include <cstdlib>

#include "platform/system/environ.h"
#include "platform/wait/messages.h"

namespace vek::threads {
namespace {

bool IsSet(const char* name) { return vek::platform::GetEnvironmentValue(name); }

// Text that strtol cannot parse gives 0 and so ends as 1. The result is never below 1, and the
// countdown in QELSysPooledThread::Begin relies on that: it goes idle when the counter is exactly
// 1, which a start at 0 would miss.
int ReadSpinCount() {
  constexpr int kUnsetSpinCount = 500;
  std::string text;
  if (!vek::platform::GetEnvironmentValue("VEKSchedulerSpinNumberForHBV", &text)) return kUnsetSpinCount;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < 1) return 1;
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace

bool SelectLoopTraceOn() {
  static const bool on = IsSet("VEKSysLoopTra");
  return on;
}

int SchedulerSpinCount() {
  // The first caller does the read; threads arriving during it wait for the static to be
  // initialised.
  static const int count = ReadSpinCount();
  return count;
}

const MessageRecordSwitches& MessageRecordSettings() {
  // The initialisers follow the field order record, capture, replay; since all are bool, a swap
  // would still compile.
  static const MessageRecordSwitches switches{IsSet("VEKThrMsgRecord"), IsSet("VEKRECORDCAPTURE"),
                                              IsSet("VEKRECORDREPLAY")};
  return switches;
}

bool WinMessengerTraceOn() {
  static const bool on = IsSet("VEKThrWinMessengerTra");
  return on;
}

uint32_t SocketMessageId() {
  // Registered on the first call, so this must be asked for before FdMessageId to keep the
  // registration order.
  static const uint32_t id = platform::RegisterWindowMessageA("WM_VEKSOCKETMESSAGE");
  return id;
}

uint32_t FdMessageId() {
  static const uint32_t id = platform::RegisterWindowMessageA("WM_VEKFDMESSAGE");
  return id;
}

bool WaiterThreadTraceOn() {
  static const bool on = IsSet("VEKWaiterThreadTra");
  return on;
}

}  // namespace vek::threads
