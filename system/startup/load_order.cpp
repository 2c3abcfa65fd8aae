// The library's load-time globals, built here in one fixed order while the library loads, and the
// callbacks of its five built-in life-cycle registrations. Globals of modules that do not exist yet
// join this order when those modules come.
#include <atomic>

#include <veksys/applicationframe.h>
#include <veksys/context.h>
#include <veksys/environ.h>
#include <veksys/lifecycle.h>
#include <veksys/nlscore.h>
#include <veksys/resourcepaths.h>
#include <veksys/thrdebug.h>
#include <veksys/threads.h>
#include <veksys/trace.h>
#include <veksys/unicodestring.h>

#include "http/drivers/inet_caches.h"
#include "storage/resources/resource_paths.h"
#include "strings/block/string_pool.h"
#include "system/frame/library_manager.h"
#include "system/startup/lifecycle_internal.h"
#include "threads/load_switches.h"

namespace {

constexpr QELSysLifeCyclePriorFlag kExecutionContextPriority = 0xA001;
constexpr QELSysLifeCyclePriorFlag kTraceManagerPriority = 0xA002;
constexpr QELSysLifeCyclePriorFlag kFrameContextManagerPriority = 0xA003;
constexpr QELSysLifeCyclePriorFlag kInstallPathPriority = 0xA005;
constexpr QELSysLifeCyclePriorFlag kLanguageCorePriority = 0xA00A;

constexpr int kTerminateState = 0;

// Language core: the core keeps the preferred language (NLSCore_SetPreferredLanguage) and its readers
// initialise it with that language and without forcing, which is all this registration asks.
void LanguageCoreInitialize(void*) {
  QELSysNLSEnv env;
  GetEnvNLSData(&env);
}

// Trace manager: only the manager this registration created is destroyed at the end.
std::atomic<int> s_traceManagerCreated{0};

void TraceManagerInitialize(void*) {
  int created = 0;
  QELSysTraceCreateManager(nullptr, &created);
  s_traceManagerCreated.store(created);
}

void TraceManagerStateChange(int state) {
  if (state == kTerminateState && s_traceManagerCreated.exchange(0) == 1) QELSysTraceDestroyManager();
}

// Frame context manager: got or created in all three callbacks.
void FrameContextManagerInitialize(void*) { QELSysZorevuzIrezGetContextManager(); }
void FrameContextManagerCall(int) { QELSysZorevuzIrezGetContextManager(); }

// Execution context: its slot lives from the first initialisation to the end of the session.
void ExecutionContextInitialize(void*) { QELSysContextInitialize(); }

void ExecutionContextStateChange(int state) {
  if (state == kTerminateState) QELSysContextFinalize();
}

// Installation path and resource bundles: the process-wide array, then every array still made
// for a caller, go at the end.
void InstallPathInitialize(void*) {
  VEKUnicodeString installPath;
  if (!QELGetEnvInt("VEKInstallPath", &installPath) || installPath.IsEmpty()) return;
  VEKUnicodeString bundle;
  QELSysRscGetBundleName(bundle);
  QELSysRscInstallPathInitialize(installPath.ConvertToChar(), bundle.ConvertToChar(), nullptr);
  QELSysSOProcessRegVEKInstallPath(installPath.ConvertToChar(), 1);  // null when no array was built
}

void InstallPathStateChange(int state) {
  if (state != kTerminateState) return;
  QELSysRscInstallPathFinalize(nullptr);
  QELSysSOProcessCleanVEKInstallPath();
  while (QELSysRscInstallPathHandler* slot = vek::storage::FirstRegisteredInstallPathSlot())
    QELSysRscInstallPathFinalize(slot);
}

// One constructor, so that the order below is the order of construction. The environment switches
// are read here once; later changes to the environment do not reach them.
struct LoadOrder {
  LoadOrder() {
    // Thread debugging is decided at load, before the first lock of the process is built: a
    // program that never builds a waiting point still gets its event and wait lines.
    VEKThrDebugInit();
    vek::strings::DevelopmentStageFlag();
    QELSysLifeCycleGlobalFactoryPrivate(kLanguageCorePriority, LanguageCoreInitialize, nullptr, nullptr);
    QELSysLifeCycleGlobalFactoryPrivate(kTraceManagerPriority, TraceManagerInitialize, TraceManagerStateChange,
                                        nullptr);
    QELSysLifeCycleGlobalFactoryPrivate(kFrameContextManagerPriority, FrameContextManagerInitialize,
                                        FrameContextManagerCall, FrameContextManagerCall);
    vek::threads::SelectLoopTraceOn();
    vek::threads::SchedulerSpinCount();
    vek::frame::LibraryCacheMutex();
    vek::threads::MessageRecordSettings();
    vek::threads::WinMessengerTraceOn();
    // The socket message first: its id is the first registered one of the process.
    vek::threads::SocketMessageId();
    vek::threads::FdMessageId();
    VEKListThreads::Process();
    vek::threads::WaiterThreadTraceOn();
    QELSysLifeCycleGlobalFactoryPrivate(kExecutionContextPriority, ExecutionContextInitialize,
                                        ExecutionContextStateChange, nullptr);
    QELSysLifeCycleLoaderBuild();
    QELSysLifeCycleGlobalFactoryPrivate(kInstallPathPriority, InstallPathInitialize, InstallPathStateChange,
                                        nullptr);
    // The Internet driver's session, connection and handle caches.
    vek::http::BuildInternetCaches();
  }
};

const LoadOrder s_loadOrder;

}  // namespace
