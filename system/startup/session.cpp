// Session start and end, the main initialisation with its arguments and watchdog, and the
// settings-driven system initialisation.
#include <veksys/session.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <veksys/cmdargs.h>
#include <veksys/cpuresource.h>
#include <veksys/lifecycle.h>
#include <veksys/nlscore.h>
#include <veksys/simplehashtable.h>
#include <veksys/unicodestring.h>
#include <veksys/watchdog.h>

#include "platform/process/process_args.h"
#include "system/cmdline/cmdline_parse_windows.h"

namespace {

constexpr uint32_t kStoreArguments = 1;
constexpr uint32_t kRunWatchDog = 2;

struct MainInitialization {
  std::mutex lock;  // serialises both forms of QELSysMainInitialize and QELSysMainFinalize
  uint32_t flags = 0;
  int parsedCount = 0;
  char** parsedArgs = nullptr;  // read by the no-argument form, freed by QELSysMainFinalize
};

MainInitialization& Main() {
  static MainInitialization* state = new MainInitialization;  // a host may finalise from an at-exit handler
  return *state;
}

void FreeNarrowArray(int& argc, char**& argv) {
  if (argv != nullptr) {
    for (int i = 0; i < argc; ++i) delete[] argv[i];
    delete[] argv;
  }
  argc = 0;
  argv = nullptr;
}

// The driver that the watchdog installs keeps the arguments for the life of the process, while the
// caller's array (and the one read here) may be freed sooner: the watchdog gets a copy that is
// never freed. A null entry ends the arguments.
void StartWatchDog(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; argv != nullptr && i < argc && argv[i] != nullptr; ++i) arguments.emplace_back(argv[i]);
  int copyCount = 0;
  char** copy = nullptr;
  vek::system::NewNarrowArray(arguments, copyCount, copy);
  static std::vector<char**>* kept = new std::vector<char**>;  // reachable to the end, on purpose
  if (copy != nullptr) kept->push_back(copy);
  QELSysWatchDogInitialize(copyCount, copy, nullptr, 0);
}

}  // namespace

int MORVAINE_TELLEX_KUV2_INTERNAL_VEKSysTS() { return 1; }

void VEKSysNewSessionTS(int, int, char**) {
  QELSysCPUResourceManagerApplyThrottling();
  QELSysLifeCycleDispatchInitialization();
}

int VEKSysEndSessionTS(int code) {
  QELSysLifeCycleDispatchFinalization();
  QELSysFinalReleaseCPUResourceManager(code);
  QELStringDeInit(code);
  return 0;
}

void QELSysMainInitialize() {
  // Read outside the lock into locals: two threads starting at once each get a whole array, and
  // the one that takes the lock last replaces (and frees) the other's.
  int argc = 0;
  char** argv = nullptr;
  try {
    std::vector<std::string> arguments;
    if (vek::platform::ReadProcessArguments(arguments)) vek::system::NewNarrowArray(arguments, argc, argv);
  } catch (...) {
    // No exception leaves the library; the store and the watchdog then get no arguments.
  }
  MainInitialization& m = Main();
  std::lock_guard<std::mutex> guard(m.lock);
  // The store copies what it keeps and the watchdog has its own copy, so an earlier array can go.
  FreeNarrowArray(m.parsedCount, m.parsedArgs);
  m.parsedCount = argc;
  m.parsedArgs = argv;
  m.flags = kStoreArguments | kRunWatchDog;
  QELSysTSSetArg(argc, argv);
  StartWatchDog(argc, argv);
}

void QELSysMainInitialize(int argc, char** argv, int flags) {
  MainInitialization& m = Main();
  std::lock_guard<std::mutex> guard(m.lock);
  m.flags = static_cast<uint32_t>(flags);
  if ((m.flags & kStoreArguments) != 0) QELSysTSSetArg(argc, argv);
  if ((m.flags & kRunWatchDog) != 0) StartWatchDog(argc, argv);
}

void QELSysMainFinalize() {
  MainInitialization& m = Main();
  std::lock_guard<std::mutex> guard(m.lock);
  FreeNarrowArray(m.parsedCount, m.parsedArgs);
  if ((m.flags & kRunWatchDog) != 0) QELSysWatchDogFinalize();
}

int QELSystemInit(const QELSysHashMapString& settings) {
  if (const char* language = settings.Get("sys.nls.core.preferredlang")) {
    DeInitNLSCore(0);
    NLSCore_SetPreferredLanguage(language);
    InitNLSCore(language, false);
  }
  return QELSysLifeCycleDispatchInitialization() == 0 ? 0 : -1;
}
