// Runs one application-frame main in a process of its own and prints what the life-cycle registry
// and the application's callbacks saw. Modes: desktop (null callbacks), callbacks, exit (OnCreate
// calls exit), loop (ApplicationMain, OnCreate posts quit), trace (banner through "-E LifeCycle").
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <veksys/applicationframe.h>
#include <veksys/environ.h>
#include <veksys/lifecycle.h>
#include <veksys/officialvariables.h>
#include <veksys/unicodestring.h>

#include "platform/wait/messages.h"

namespace {

// The format must hold exactly one int conversion. Callers with nothing to show pass "%.0d" with
// 0, which prints no characters, because a zero value at precision zero yields none.
void Say(const char* format, int value) {
  std::printf(format, value);
  std::printf("\n");
  std::fflush(stdout);
}

void RegistryInit(void*) { Say("registry init%.0d", 0); }
void RegistryState(int state) { Say("registry state %d", state); }
void RegistryCall(int code) { Say("registry call %d", code); }

void AppState(int state) { Say("app state %d", state); }
void AppCall(int code) { Say("app call %d", code); }

// flags starts at -1, so a call that left it alone would print -1, apart from the 0 or 2 the tests
// expect.
void Stage(const char* when) {
  int flags = -1;
  const int result = QELSysDevelopmentStage(&flags);
  std::printf("stage %s %d %d\n", when, result, flags);
  std::fflush(stdout);
}

void OnCreateChecks(void*) {
  Say("app create%.0d", 0);
  Stage("first");
  Stage("cached");
  // Dropping the cached answer makes the next query load the library again, which shows as a
  // second "devphase loaded" line.
  QELSysDevelopmentStageClear();
  Stage("cleared");
  QELSysZorevuzIrezApplicationPutEnvironmentVariableA("FrameProbeVariable", "from the frame");
  VEKUnicodeString value;
  const bool found = QELGetEnvInt("FrameProbeVariable", &value);
  std::printf("getenvint %d '%s'\n", found ? 1 : 0, value.ConvertToChar());
  int count = 0;
  char** arguments = QELSysZorevuzIrezApplicationGetArgumentsA(&count);
  // The index needs a count of at least 1, which holds because this mode passes on main's argc.
  std::printf("arguments %d %s\n", count, arguments != nullptr ? arguments[count - 1] : "(none)");
  std::printf("name %s\n", QELSysZorevuzIrezApplicationGetApplicationNameA());
  std::fflush(stdout);
}

// exit does not return to main, so no "returned" line follows in this mode.
void OnCreateExit(void*) {
  Say("app create%.0d", 0);
  std::exit(0);
}

void OnCreateQuit(void*) {
  Say("app create%.0d", 0);
  vek::platform::PostQuitMessage(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // The registry functions go in before any frame main runs, so they see its init and first
  // states.
  QELSysLifeCycleGlobalFactory(RegistryInit, RegistryState, RegistryCall);
  const char* mode = argv[1];
  // An unknown mode leaves -99 in place. The process still exits with 0, so tests read a frame
  // main's result from the "returned" line and not from the exit code.
  int result = -99;
  if (std::strcmp(mode, "desktop") == 0) {
    result = QELSysZorevuzIrezApplicationDesktopMain(argc, argv, nullptr, nullptr, nullptr, nullptr);
  } else if (std::strcmp(mode, "callbacks") == 0) {
    result = QELSysZorevuzIrezApplicationDesktopMain(argc, argv, nullptr, OnCreateChecks, AppState, AppCall);
  } else if (std::strcmp(mode, "exit") == 0) {
    result = QELSysZorevuzIrezApplicationDesktopMain(argc, argv, nullptr, OnCreateExit, AppState, AppCall);
  } else if (std::strcmp(mode, "loop") == 0) {
    result = QELSysZorevuzIrezApplicationMain(nullptr, OnCreateQuit, AppState, AppCall);
  } else if (std::strcmp(mode, "trace") == 0) {
    // The trace is configured first so that the banner and dumps of the main that follows are
    // written to it.
    QELSysZorevuzIrezApplicationInitializeTraceWithConfigurationA("-E LifeCycle");
    result = QELSysZorevuzIrezApplicationDesktopMain(argc, argv, nullptr, nullptr, nullptr, nullptr);
  } else if (std::strcmp(mode, "noargs") == 0) {
    result = QELSysZorevuzIrezApplicationDesktopMain(0, argv, nullptr, nullptr, AppState, nullptr);
  }
  std::printf("returned %d\n", result);
  return 0;
}
