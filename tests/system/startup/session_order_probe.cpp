// Without arguments: starts and ends a session with callbacks of its own registered behind each
// built-in priority registration, and prints, at each of them, what the built-in ones have done so
// far: whether the trace manager exists (it knows the stream that QELSysTrace names) and the
// directories of the process-wide install-path array.
// "systeminit" [language]: QELSystemInit twice, with the preferred language when one is given.
#include <cstdint>
#include <cstdio>
#include <string>

#include <veksys/lifecycle.h>
#include <veksys/nlscore.h>
#include <veksys/session.h>
#include <veksys/simplehashtable.h>
#include <veksys/trace.h>

#include "storage/resources/resource_paths.h"
#include "strings/block/string_pool.h"

namespace {

int g_configurations = 0;

void CountConfiguration(const QELSysNLSEnv&) { ++g_configurations; }

// Asks the manager about the stream that QELSysTrace configures; creating a channel would build
// the manager itself.
bool TraceManagerExists() { return QELSysTraceManagerAddOptionToTrace("STDERR", 4, 1) == 0; }

void Report(const char* what, unsigned priority) {
  std::string directories;
  for (const std::string& d : vek::storage::ProcessInstallDirectoriesForTest()) directories += "[" + d + "]";
  std::printf("%s %04X manager=%d install=%s\n", what, priority, TraceManagerExists() ? 1 : 0,
              directories.c_str());
}

template <uint16_t Priority>
void Initialize(void*) {
  Report("init", Priority);
}

template <uint16_t Priority>
void StateChange(int state) {
  if (state == 0) Report("end", Priority);
}

template <uint16_t Priority>
void Register() {
  QELSysLifeCycleGlobalFactoryPrivate(Priority, Initialize<Priority>, StateChange<Priority>, nullptr);
}

int SystemInit(const char* language) {
  QELSysHashMapString settings;
  settings.Put("sys.other.key", "x");
  if (language != nullptr) settings.Put("sys.nls.core.preferredlang", language);
  NLSCore_AddChangeCallback(CountConfiguration);
  QELSysNLSEnv env;
  GetEnvNLSData(&env);  // configured before, so only a restart configures again
  g_configurations = 0;
  const int first = QELSystemInit(settings);
  std::printf("first %d nls=%d\n", first, g_configurations);
  const int second = QELSystemInit(settings);
  std::printf("second %d\n", second);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "systeminit") return SystemInit(argc > 2 ? argv[2] : nullptr);

  // Made after the library's own registrations, so each runs right behind the built-in one with the
  // same number; 0xA000 runs before all of them.
  Register<0xA00A>();
  Register<0xA005>();
  Register<0xA003>();
  Register<0xA002>();
  Register<0xA001>();
  Register<0xA000>();
  VEKSysNewSessionTS(0, 0, nullptr);
  std::printf("again\n");
  VEKSysNewSessionTS(0, 0, nullptr);
  std::printf("dispatch %d\n", QELSysLifeCycleDispatchInitialization());
  const int rc = VEKSysEndSessionTS(0);
  std::printf("end rc=%d pool=%d\n", rc, vek::strings::PoolStateForTest());
  return 0;
}
