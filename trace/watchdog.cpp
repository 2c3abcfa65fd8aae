// The crash-report watchdog's entry points: one installation per process with the process
// arguments, kept for the driver, and its finalisation.
#include <veksys/watchdog.h>

#include <atomic>
#include <mutex>

#include "trace/watchdog_internal.h"

namespace vek::trace {
namespace {

struct WatchDogState {
  std::once_flag installOnce;
  int installResult = -1;
  std::atomic<int> initializeCalls{0};
  std::atomic<int> finalizeCalls{0};
  int argc = 0;
  char** argv = nullptr;
};

WatchDogState& State() {
  static WatchDogState state;
  return state;
}

}  // namespace

WatchDogCallsForTest WatchDogCallsSoFarForTest() {
  WatchDogState& s = State();
  return {s.initializeCalls.load(), s.finalizeCalls.load(), s.argc, s.argv};
}

}  // namespace vek::trace

int QELSysWatchDogInitialize(int argc, char** argv, char**, int) {
  vek::trace::WatchDogState& s = vek::trace::State();
  std::call_once(s.installOnce, [&] {
    // The crash-report driver receives argc and argv here and keeps them; until it is loaded
    // nothing is installed.
    s.argc = argc;
    s.argv = argv;
    s.installResult = -1;
  });
  s.initializeCalls.fetch_add(1);
  return s.installResult;
}

void QELSysWatchDogFinalize() { vek::trace::State().finalizeCalls.fetch_add(1); }
