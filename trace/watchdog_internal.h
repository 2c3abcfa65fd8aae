// Test hooks of the crash-report watchdog. Internal.
#pragma once

#include <veksys/export.h>

namespace vek::trace {

struct WatchDogCallsForTest {
  int initializeCalls;
  int finalizeCalls;
  int argc;     // the arguments of the first QELSysWatchDogInitialize, which the install keeps
  char** argv;
};

VEK_API WatchDogCallsForTest WatchDogCallsSoFarForTest();

}  // namespace vek::trace
