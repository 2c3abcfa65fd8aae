// The crash-report bridge's installation: the decision from the activation variable, the two
// outside libraries and their entry points, the one-time initialisation and the finalisation.
#include <veksys/watchdog.h>

#include <veksys/environ.h>
#include <veksys/librarymanager.h>
#include <veksys/trace.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/system/environ.h"
#include "trace/watchdog_internal.h"

namespace vek::trace {

namespace {

// Connects the process to a crash-report driver and an optional adapter, both loaded at run time.
// QELSysWatchDogInitialize runs QELSysWatchDogInstall once and keeps its result; the installation
// reads the activation variable, loads the libraries, integrates with the driver and stores the
// resolved functions in the shared EntryPoints. The exception handler is stored last, so a thread
// that sees it also sees the other pointers. QELSysWatchDogFinalize destroys the trace channel but
// leaves libraries and entry points in place.
constexpr char kDriverLibrary[] = "QELSysIRDriver";
constexpr char kAdapterLibrary[] = "QELSysIRMSysAdapter";
constexpr char kActivationVariable[] = "QELSysIRManagementActivation";

// The result and the arguments are written inside the one-time call, while the two counters go up
// on every call. argv is kept as a pointer, not copied, so the caller's array must outlive its use
// here.
struct InitializeState {
  std::once_flag once;
  int result = -1;
  std::atomic<int> initializeCalls{0};
  std::atomic<int> finalizeCalls{0};
  int argc = 0;
  char** argv = nullptr;
};

InitializeState& Initialization() {
  static InitializeState state;
  return state;
}

// The entry point name of module, or null.
void* EntryPoint(const char* library, HINSTANCE module, const char* name) {
  // The lookup goes by library name; module only tells whether the load succeeded.
  if (module == nullptr) return nullptr;
  return VEKThrLibraryManager::GetFunctionAddress(library, name).address;
}

template <class Function>
Function Resolve(const char* library, HINSTANCE module, const char* name) {
  return reinterpret_cast<Function>(EntryPoint(library, module, name));
}

// Only the exact two letters switch the bridge off: "No" does, "nope" or "no " with a trailing
// space does not.
bool EqualsNoInAnyCase(const std::string& value) {
  return value.size() == 2 && (value[0] == 'N' || value[0] == 'n') && (value[1] == 'O' || value[1] == 'o');
}

bool InTestRun() { return QELGetEnvInt("GXR_HBV_IN") || QELGetEnvInt("GXR_HBV_OUT") || QELGetEnvInt("GXR_HBV_TMP"); }

}  // namespace

WatchDogEntryPoints& EntryPoints() {
  static WatchDogEntryPoints points;
  return points;
}

// Returns a reference to the pointer itself, because creating and destroying the channel both need
// its address.
QELSysTrace*& WatchDogChannel() {
  static QELSysTrace* channel = nullptr;
  return channel;
}

void WatchDogInfo(const char* text) {
  // The shared pointer is a plain one, so it is read through atomic_ref in case another thread is
  // creating the channel. The "%s" keeps a percent sign in text from being read as a format.
  if (QELSysTrace* channel = std::atomic_ref<QELSysTrace*>(WatchDogChannel()).load(std::memory_order_acquire))
    channel->Info("%s", text);
}

WatchDogCallsForTest WatchDogCallsSoFarForTest() {
  InitializeState& s = Initialization();
  return {s.initializeCalls.load(), s.finalizeCalls.load(), s.argc, s.argv};
}

}  // namespace vek::trace

int QELSysWatchDogInstall(int argc, char** argv, char** secondArgv) {
  using namespace vek::trace;
  QELSysTraceCreate__(&WatchDogChannel(), "WATCHDOG");
  WatchDogInfo("QELSysWatchDogInstall");
  WatchDogEntryPoints& points = EntryPoints();
  // A published exception handler means the driver is already integrated, so a repeated direct
  // call stops here instead of integrating twice.
  if (points.handleException.load(std::memory_order_acquire) != nullptr) return -1;

  std::string activation;
  const bool activationSet = vek::platform::GetEnvironmentValue(kActivationVariable, &activation);
  // Unset and empty count the same here: installation goes on except in a test run. Any other
  // value but "no" installs even in a test run.
  if (!activationSet || activation.empty()) {
    if (InTestRun()) return -1;
  } else if (EqualsNoInAnyCase(activation)) {
    return -1;
  }

  // The adapter is optional: without it these pointers stay as they were and installation
  // continues. They are stored before the driver is tried, so they can be set even when the result
  // is -1.
  if (HINSTANCE adapter = VEKThrLibraryManager::LoadLibraryW(kAdapterLibrary)) {
    points.setSessionInfo.store(Resolve<QELSysAdapterSetPLMSessionInfoFunc>(kAdapterLibrary, adapter,
                                                                            "QELSysSetPLMSessionInfo"));
    points.setServerInfo.store(Resolve<QELSysAdapterSetPLMServerInfoFunc>(kAdapterLibrary, adapter,
                                                                          "QELSysSetPLMServerInfo"));
    points.getAbendTraceDirectory.store(Resolve<QELSysAdapterGetAbendTraceDirectoryFunc>(
        kAdapterLibrary, adapter, "QELSysGetAbendTraceDirectory"));
    points.sendMsg.store(Resolve<QELSysAdapterSendMsgFunc>(kAdapterLibrary, adapter,
                                                           "QELSysWatchDogSysAdpaterSendMsg"));
    points.warningPopUp.store(Resolve<QELSysAdapterWarningPopUpFunc>(kAdapterLibrary, adapter,
                                                                     "QELSysWatchDogLaunchLoggerWarningPopUp"));
  }

  HINSTANCE driver = VEKThrLibraryManager::LoadLibraryW(kDriverLibrary);
  if (driver == nullptr) return -1;
  points.isPlusMode.store(Resolve<QELSysIRDriverIsPlusModeFunc>(kDriverLibrary, driver,
                                                                "QELSysIRDriverManagerIsPlusMode"));
  const auto integrate =
      Resolve<QELSysIRDriverIntegrateFunc>(kDriverLibrary, driver, "QELSysIRDriverManagerIntegrateA");
  if (integrate == nullptr) return -1;
  // The driver can tell an unset variable, passed as null, from an empty one, passed as "".
  if (integrate(activationSet ? activation.c_str() : nullptr, argc, argv, secondArgv) != 0) return -1;

  const auto handleException =
      Resolve<QELSysIRDriverHandleExceptionFunc>(kDriverLibrary, driver, "QELSysIRDriverManagerHandleException2");
  const auto handleSessionInfo = Resolve<QELSysIRDriverHandleSessionInfoFunc>(
      kDriverLibrary, driver, "QELSysIRDriverManagerHandleSessionInfo");
  // Published even when the other is missing, as the integration has happened either way.
  points.handleSessionInfo.store(handleSessionInfo);
  points.handleException.store(handleException, std::memory_order_release);
  if (handleException == nullptr || handleSessionInfo == nullptr) return -1;

  if (const auto popUp = points.warningPopUp.load()) popUp();
  return 0;
}

int QELSysWatchDogInitialize(int argc, char** argv, char** secondArgv, int) {
  vek::trace::InitializeState& s = vek::trace::Initialization();
  // Concurrent first callers wait here until the installation is done; later callers get the
  // stored result and their arguments are ignored.
  std::call_once(s.once, [&] {
    s.argc = argc;
    s.argv = argv;
    s.result = QELSysWatchDogInstall(argc, argv, secondArgv);
    if (s.result != 0) {
      std::fputs("Could not install watchdog\n", stdout);
      std::fflush(stdout);
    }
  });
  s.initializeCalls.fetch_add(1);
  return s.result;
}

void QELSysWatchDogFinalize() {
  QELSysTraceDestroy__(&vek::trace::WatchDogChannel());
  // The once flag stays spent, so initializing again after this returns the old result without a
  // new installation.
  vek::trace::Initialization().finalizeCalls.fetch_add(1);
}
