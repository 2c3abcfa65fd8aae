// The application context, the process's context manager and the free functions that read the
// arguments, the environment and the application-wide settings.
#include <veksys/applicationframe.h>
#include <veksys/context.h>
#include <veksys/environ.h>
#include <veksys/environmentmanager.h>
#include <veksys/librarymanager.h>
#include <veksys/trace.h>
#include <veksys/unicodestring.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/system/environ.h"
#include "system/frame/application_frame.h"

namespace {

// Keeps one context manager per process, which owns the main context, and answers questions about
// arguments and environment variables from the contexts' environment managers. A query takes the
// calling thread's current context if it is a listed frame context, and falls back to the main
// one. The manager and its main context are created on demand by
// QELSysZorevuzIrezGetContextManager, which also hooks the frame into QELGetEnvInt; the query
// functions return failure until that has happened. s_creation guards creation and deletion, the
// manager's lock guards the variable tables, and the live set has a mutex of its own.
char* Copy(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// The field owns its text: the old copy is released, and a null text or a failed allocation leaves
// the field null.
void Store(char*& field, const char* text) {
  std::free(field);
  field = Copy(text);
}

// Contexts alive in the process: a thread's current execution context is only taken for a frame
// context when it is one of these (other code may set contexts of its own).
struct LiveContexts {
  std::mutex lock;
  std::unordered_set<const void*> set;
};

// The object is never deleted, so a context destroyed during static destruction still finds a
// working mutex and set.
LiveContexts& Live() {
  static LiveContexts* live = new LiveContexts;
  return *live;
}

// Stored and cleared under s_creation but read without it; the release store paired with acquire
// loads lets a reader see a fully built manager.
std::atomic<QELSysZorevuzIrezContextManager*> s_manager{nullptr};
std::mutex s_creation;

// The frame's lookup for QELGetEnvInt: copies the value while the application lock is held, so a
// put from another thread cannot free it under the copy.
bool LookUpInFrame(const char* name, VEKUnicodeString& value) {
  QELSysZorevuzIrezContextManager* manager = s_manager.load(std::memory_order_acquire);
  if (manager == nullptr) return false;
  // GetFromContexts takes this same lock again on the same thread, so the manager's lock has to
  // allow nested entry.
  manager->Lock();
  const char* found = QELSysZorevuzIrezApplicationGetEnvironmentVariableA(name);
  const bool ok = found != nullptr && value.BuildFromUTF8(found, std::strlen(found)) == 0;
  manager->Unlock();
  return ok;
}

QELSysEnvironmentManager* ManagerOf(QELSysZorevuzIrezContext* context) {
  return context == nullptr ? nullptr : context->GetEnvironmentManager();
}

}  // namespace

namespace vek::frame {

QELSysZorevuzIrezContextManager* ExistingContextManager() { return s_manager.load(std::memory_order_acquire); }

// The pointer is cleared before the destructor runs, so ExistingContextManager already answers
// null while the main context is being torn down. Holding s_creation keeps a new manager from
// being made meanwhile.
void DeleteContextManager() {
  std::lock_guard guard(s_creation);
  delete s_manager.exchange(nullptr, std::memory_order_acq_rel);
}

QELSysZorevuzIrezContext* CurrentContext() {
  QELSysZorevuzIrezContextManager* manager = ExistingContextManager();
  if (manager == nullptr) return nullptr;
  void* current = QELSysContextGetCurrentContext();
  if (current != nullptr) {
    LiveContexts& live = Live();
    std::lock_guard guard(live.lock);
    // The current context is an untyped pointer, so it is compared by address only and cast once
    // the set has confirmed what it is.
    if (live.set.count(current) != 0) return static_cast<QELSysZorevuzIrezContext*>(current);
  }
  return manager->GetMainContext();
}

}  // namespace vek::frame

// The environment manager may be null after a failed allocation; ManagerOf passes that null on,
// and its callers test for it.
QELSysZorevuzIrezContext::QELSysZorevuzIrezContext() : m_environment(new (std::nothrow) QELSysEnvironmentManager) {
  LiveContexts& live = Live();
  std::lock_guard guard(live.lock);
  try {
    live.set.insert(this);
  } catch (const std::bad_alloc&) {
    // Not listed: the context is still usable as the main context.
  }
}

QELSysZorevuzIrezContext::~QELSysZorevuzIrezContext() {
  {
    // The inner scope releases the mutex before the members are freed. The entry goes first, so
    // CurrentContext stops accepting this address before its contents disappear.
    LiveContexts& live = Live();
    std::lock_guard guard(live.lock);
    live.set.erase(this);
  }
  for (char* field : {m_identification, m_description, m_privateInput, m_publicInput, m_output, m_temporary})
    std::free(field);
  // The install path handler and the jump buffer are not released: the context only borrows them.
  delete m_environment;
}

// Types 1 to 4 are kept and anything else becomes 0, so 5 is stored as 0.
void QELSysZorevuzIrezContext::SetType(int type) { m_type = type >= 1 && type <= 4 ? type : 0; }
int QELSysZorevuzIrezContext::GetType() const { return m_type; }
// Activity 0 is the active state, which is why the main context is started with Activate(0).
bool QELSysZorevuzIrezContext::IsActive() const { return m_activity == 0; }
void QELSysZorevuzIrezContext::Activate(unsigned int activity) { m_activity = static_cast<int>(activity); }
int QELSysZorevuzIrezContext::GetActivity() const { return m_activity; }
void QELSysZorevuzIrezContext::SetExitCode(int code) { m_exitCode = code; }
int QELSysZorevuzIrezContext::GetExitCode() const { return m_exitCode; }
// A null text is ignored here and in SetDescription, whereas the directory setters below take null
// as a request to clear the field.
void QELSysZorevuzIrezContext::SetIdentification(const char* text) {
  if (text != nullptr) Store(m_identification, text);
}
const char* QELSysZorevuzIrezContext::GetIdentification() const { return m_identification; }
void QELSysZorevuzIrezContext::SetDescription(const char* text) {
  if (text != nullptr) Store(m_description, text);
}
const char* QELSysZorevuzIrezContext::GetDescription() const { return m_description; }
void QELSysZorevuzIrezContext::SetPrivateInputDirectory(const char* path) { Store(m_privateInput, path); }
const char* QELSysZorevuzIrezContext::GetPrivateInputDirectory() const { return m_privateInput; }
void QELSysZorevuzIrezContext::SetPublicInputDirectory(const char* path) { Store(m_publicInput, path); }
const char* QELSysZorevuzIrezContext::GetPublicInputDirectory() const { return m_publicInput; }
void QELSysZorevuzIrezContext::SetOutputDirectory(const char* path) { Store(m_output, path); }
const char* QELSysZorevuzIrezContext::GetOutputDirectory() const { return m_output; }
void QELSysZorevuzIrezContext::SetTemporaryDirectory(const char* path) { Store(m_temporary, path); }
const char* QELSysZorevuzIrezContext::GetTemporaryDirectory() const { return m_temporary; }
void QELSysZorevuzIrezContext::SetInstallPathHandler(void** handler) { m_installPathHandler = handler; }
void** QELSysZorevuzIrezContext::GetInstallPathHandler() const { return m_installPathHandler; }
void QELSysZorevuzIrezContext::SetLongJump(jmp_buf* buffer) { m_longJump = buffer; }
jmp_buf* QELSysZorevuzIrezContext::GetLongJump() const { return m_longJump; }
QELSysEnvironmentManager* QELSysZorevuzIrezContext::GetEnvironmentManager() const { return m_environment; }
// This lock belongs to the single context and is separate from the manager's; the setters and
// getters here do not take it themselves.
void QELSysZorevuzIrezContext::EnterCritSec() { m_lock.Lock(); }
void QELSysZorevuzIrezContext::LeaveCritSec() { m_lock.Unlock(); }

QELSysZorevuzIrezContextManager::QELSysZorevuzIrezContextManager() = default;
QELSysZorevuzIrezContextManager::~QELSysZorevuzIrezContextManager() { delete m_main; }
QELSysZorevuzIrezContext* QELSysZorevuzIrezContextManager::GetMainContext() const { return m_main; }
// Takes ownership of context and deletes the previous main one, which ends the life of pointers
// obtained from GetMainContext. Without the equality test, setting the same context again would
// delete it and then keep it.
void QELSysZorevuzIrezContextManager::SetMainContext(QELSysZorevuzIrezContext* context) {
  if (context == m_main) return;
  delete m_main;
  m_main = context;
}
void QELSysZorevuzIrezContextManager::Lock() { m_lock.Lock(); }
void QELSysZorevuzIrezContextManager::Unlock() { m_lock.Unlock(); }

// Both steps are skipped once done, so a later call retries a main context that could not be made
// earlier. Null comes back only when the manager itself cannot be allocated; a manager without a
// main context is a possible answer.
QELSysZorevuzIrezContextManager* QELSysZorevuzIrezGetContextManager() {
  std::lock_guard guard(s_creation);
  QELSysTrace* trace = vek::frame::FrameTrace();
  QELSysZorevuzIrezContextManager* manager = s_manager.load(std::memory_order_acquire);
  if (manager == nullptr) {
    if (trace != nullptr) trace->Info("Need a new context manager...");
    manager = new (std::nothrow) QELSysZorevuzIrezContextManager;
    if (manager == nullptr) return nullptr;
    if (trace != nullptr) trace->Info("...New context successfully created (%p)", static_cast<void*>(manager));
    // Published before the lookup is installed, because LookUpInFrame finds the manager through
    // this pointer.
    s_manager.store(manager, std::memory_order_release);
    vek::SetApplicationEnvironmentLookup(LookUpInFrame);
  }
  if (manager->GetMainContext() == nullptr) {
    auto* context = new (std::nothrow) QELSysZorevuzIrezContext;
    if (context == nullptr) return manager;
    context->Activate(0);
    // The context becomes the calling thread's current one before the manager owns it, so a
    // failure can delete it here without leaving m_main pointing at it.
    if (QELSysContextSetCurrentContext(context) != 0) {
      delete context;
      return manager;
    }
    manager->SetMainContext(context);
    context->SetIdentification("Main");
    context->SetDescription("Main context.");
    if (trace != nullptr) trace->Info("Main context successfully registered...");
  }
  return manager;
}

QELSysZorevuzIrezDynamicMain::QELSysZorevuzIrezDynamicMain(const char* libraryName,
                                                           QELSysLifeCycleInitializationFunc initialization,
                                                           QELSysLifeCycleStateChangeFunc stateChange,
                                                           QELSysLifeCycleSystemCallFunc systemCall,
                                                           unsigned short priority)
    : m_record(QELSysLifeCycleGlobalFactoryInternal(libraryName, initialization, stateChange, systemCall, priority)) {}
// Copies share the record pointer rather than duplicating the record, so the destructor of each
// copy runs the check on the same record.
QELSysZorevuzIrezDynamicMain::QELSysZorevuzIrezDynamicMain(const QELSysZorevuzIrezDynamicMain& other)
    : m_record(other.m_record) {}
QELSysZorevuzIrezDynamicMain& QELSysZorevuzIrezDynamicMain::operator=(const QELSysZorevuzIrezDynamicMain& other) {
  m_record = other.m_record;
  return *this;
}
QELSysZorevuzIrezDynamicMain::~QELSysZorevuzIrezDynamicMain() {
  // A copy finalised first leaves the callback cleared: the check then answers -1 and calls nothing.
  if (m_record != nullptr) QELSysLifeCycleGlobalFactoryInternalCheck(m_record);
  m_record = nullptr;
}
QELSysLifeCycleStruct* QELSysZorevuzIrezDynamicMain::GetRecord() const { return m_record; }

// Answers 0 for yes and -1 for no. Testing for an existing manager first keeps a mere question
// from creating one.
int QELSysZorevuzIrezApplicationContextIsMain(void* context) {
  if (context == nullptr || vek::frame::ExistingContextManager() == nullptr) return -1;
  QELSysZorevuzIrezContextManager* manager = QELSysZorevuzIrezGetContextManager();
  return manager != nullptr && manager->GetMainContext() == context ? 0 : -1;
}

// The array returned is the suite's own, not a copy, and count is written only when a suite was
// found.
char** QELSysZorevuzIrezApplicationGetArgumentsA(int* count) {
  QELSysZorevuzIrezContextManager* manager = vek::frame::ExistingContextManager();
  if (manager == nullptr) return nullptr;
  QELSysEnvironArgumentSuiteItem* suite = nullptr;
  if (QELSysEnvironmentManager* env = ManagerOf(vek::frame::CurrentContext())) suite = env->GetCurrentMain();
  if (suite == nullptr)
    if (QELSysEnvironmentManager* env = ManagerOf(manager->GetMainContext())) suite = env->GetCurrentMain();
  if (suite == nullptr) return nullptr;
  if (count != nullptr) *count = suite->m_argc;
  return suite->m_argv;
}

namespace {

// The member pointer lets the plain and the official lookup share one search order: the current
// context wins, and the main one is asked only when that gives null. The result is not a copy; a
// caller that must hold off concurrent puts while reading it keeps the manager's lock around both
// steps, as LookUpInFrame does.
char* GetFromContexts(const char* name, char* (QELSysEnvironmentManager::*get)(const char*)) {
  QELSysZorevuzIrezContextManager* manager = vek::frame::ExistingContextManager();
  if (manager == nullptr || name == nullptr) return nullptr;
  manager->Lock();
  char* value = nullptr;
  if (QELSysEnvironmentManager* env = ManagerOf(vek::frame::CurrentContext())) value = (env->*get)(name);
  if (value == nullptr)
    if (QELSysEnvironmentManager* env = ManagerOf(manager->GetMainContext())) value = (env->*get)(name);
  manager->Unlock();
  return value;
}

}  // namespace

char* QELSysZorevuzIrezApplicationGetEnvironmentVariableA(const char* name) {
  return GetFromContexts(name, &QELSysEnvironmentManager::GetEnv);
}

char* QELSysZorevuzIrezApplicationGetOfficialEnvironmentVariableA(const char* name) {
  return GetFromContexts(name, &QELSysEnvironmentManager::GetOfficialEnv);
}

// Writes to the current context's table alone; unlike the lookup, it does not try the main context
// when the current one has no environment manager. An empty value is passed on, and only null is
// refused.
int QELSysZorevuzIrezApplicationPutEnvironmentVariableA(const char* name, const char* value) {
  QELSysZorevuzIrezContextManager* manager = vek::frame::ExistingContextManager();
  if (manager == nullptr || name == nullptr || value == nullptr) return -1;
  manager->Lock();
  QELSysEnvironmentManager* env = ManagerOf(vek::frame::CurrentContext());
  const int result = env == nullptr ? -1 : env->PutEnvInTable(name, value);
  manager->Unlock();
  return result;
}

// The answer travels through ready, as -1 when a manager exists and 0 when none does; the return
// value only says whether ready could be written.
int QELSysZorevuzIrezApplicationIsEnvironmentVariableReady(int* ready) {
  if (ready == nullptr) return -1;
  *ready = vek::frame::ExistingContextManager() != nullptr ? -1 : 0;
  return 0;
}

// place is overwritten on a failed lookup too, and then holds null.
int QELSysZorevuzIrezApplicationLoadSymbol(void** place, const char* libraryName, const char* entryPoint) {
  if (place == nullptr || entryPoint == nullptr) return -1;
  *place = VEKThrLibraryManager::GetFunctionAddress(libraryName, entryPoint).address;
  return *place != nullptr ? 0 : -1;
}

// Answers 0 for a comment and -1 otherwise. Leading white space is skipped, so "  # x" counts as a
// comment, while a blank line runs to its terminator and gives -1.
int QELSysZorevuzIrezIsCommentLineA(const char* line) {
  if (line == nullptr) return -1;
  while (*line != '\0' && std::isspace(static_cast<unsigned char>(*line))) ++line;
  return *line == '#' || *line == ':' || *line == ';' ? 0 : -1;
}

// 0 means yes: the first call must answer 0 and the variable must be found; the environment is not
// consulted when the first test fails.
int QELSysZorevuzIrezApplicationInTestMode() {
  return QELSysZorevuzIrezApplicationGetYRBIsOn() == 0 && vek::platform::GetEnvironmentValue("GXR_HBV_IN") ? 0 : -1;
}
