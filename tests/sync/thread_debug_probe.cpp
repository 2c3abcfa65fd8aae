// Helper process for the thread-debug tests: runs one scenario of trace lines under the
// environment the test chose and reports its thread ids and object addresses on the other stream.
//   thread_debug_probe <stdout|stderr> <locks|print|events>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <veksys/locks.h>
#include <veksys/thrdebug.h>

#include "platform/wait/thread_info.h"

namespace {

FILE* g_report = stdout;

void Report(const char* key, uint32_t value) {
  std::fprintf(g_report, "probe:%s=%x\n", key, value);
  std::fflush(g_report);
}

uint32_t Low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

void LockScenario() {
  VEKEvent* event = CreateVEKEvent(0);
  Report("event", Low32(event));
  event->Set();
  event->Reset();
  WaitForSingleEvent(event, 0);
  WaitForSingleEvent(nullptr, 0);
  WaitForMultipleEvents(1, &event, 0, 0);
  WaitForMultipleEvents(0, &event, 0, 0);
  delete event;
  {
    VEKWaitingPoint point;
    Report("point", Low32(&point));
    point.Broadcast();
    point.Reset();
  }
  {
    VEKResourceLock counting;
    counting.ReadLock();
    counting.ReadUnlock();
    counting.WriteLock();
    counting.WriteUnlock();
  }
  VEKResourceLock slim(0);
  slim.ReadLock();
  slim.ReadUnlock();
  slim.WriteLock();
  slim.WriteUnlock();
}

void EventScenario() {
  VEKEvent* events[2] = {CreateVEKEvent(0), CreateVEKEvent(1)};
  Report("first", Low32(events[0]));
  Report("second", Low32(events[1]));
  WaitForMultipleEvents(2, events, 0, 0);
  delete events[0];
  delete events[1];
}

void PrintScenario() {
  VEKThrDebugPrint("print %d\n", 1);
  VEKThrDebugPrintAlways("always %s\n", "two");
  uint32_t other = 0;
  std::thread([&] {
    other = vek::platform::CurrentThreadId();
    VEKThrDebugPrint("thread\n");
  }).join();
  Report("other", other);
  // A caller's format in the Windows dialect: UTF-16 text and a 64-bit number.
  VEKThrDebugPrintAlways("%S|%I64d\n", u"h\u00E9", -5LL);
  VEKThrDebugEmit("%ws\n", u"emit");
  const std::string longMessage(2000, 'x');
  VEKThrDebugPrintAlways("%s", longMessage.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  g_report = std::strcmp(argv[1], "stderr") == 0 ? stderr : stdout;
  // "events" builds no waiting point and never calls the initialisation itself.
  const bool eventsOnly = std::strcmp(argv[2], "events") == 0;
  if (!eventsOnly) Report("init", static_cast<uint32_t>(VEKThrDebugInit()));
  Report("tid", vek::platform::CurrentThreadId());
  if (eventsOnly)
    EventScenario();
  else if (std::strcmp(argv[2], "locks") == 0)
    LockScenario();
  else if (std::strcmp(argv[2], "print") == 0)
    PrintScenario();
  else
    return 2;
  return 0;
}
