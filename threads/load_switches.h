// The environment switches of the thread and message code and the two registered window
// messages. Each is read or registered once; the library's load-order unit asks for them while
// the library loads, so later changes to the environment do not reach them. Internal.
#pragma once

#include <cstdint>

#include <veksys/export.h>

namespace vek::threads {

// VEKSysLoopTra set (any value): the select loop traces to the standard error stream.
VEK_API bool SelectLoopTraceOn();

// VEKSchedulerSpinNumberForHBV as a decimal number; 500 when unset, 1 for any value below 1
// (text that is not a number included).
VEK_API int SchedulerSpinCount();

// The message queue's record and replay switches: whether VEKThrMsgRecord, VEKRECORDCAPTURE and
// VEKRECORDREPLAY are set.
struct MessageRecordSwitches {
  bool record;
  bool capture;
  bool replay;
};
VEK_API const MessageRecordSwitches& MessageRecordSettings();

// VEKThrWinMessengerTra set: the window messenger traces to the standard error stream.
VEK_API bool WinMessengerTraceOn();

// The ids of "WM_VEKSOCKETMESSAGE" and "WM_VEKFDMESSAGE", registered in that order.
VEK_API uint32_t SocketMessageId();
VEK_API uint32_t FdMessageId();

// VEKWaiterThreadTra set: the waiter thread traces to the standard error stream.
VEK_API bool WaiterThreadTraceOn();

}  // namespace vek::threads
