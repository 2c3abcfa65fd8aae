// The application frame: the main routines a host hands its life cycle to (set-up, creation, the
// states launched, resume, a system call, suspend and terminate, with or without a message loop),
// the application contexts that carry an environment manager, and the free functions through
// which the application reads its arguments, environment and settings. Results are 0 for success
// or yes and -1 for failure or no unless said otherwise.
#pragma once

#include <csetjmp>
#include <cstdarg>
#include <cstdint>

#include <veksys/export.h>
#include <veksys/lifecycle.h>
#include <veksys/locks.h>

class QELSysEnvironmentManager;

using QELSysZorevuzIrezOnCreate = void (*)(void* mainWindow);
using QELSysZorevuzIrezOnStateChange = void (*)(int state);
using QELSysZorevuzIrezOnSystemCall = void (*)(int code);

// One application context. Setters store heap copies; the identification and description setters
// ignore null, the directory setters clear on null. Not locked: EnterCritSec/LeaveCritSec serve the
// caller.
class VEK_API QELSysZorevuzIrezContext {
 public:
  QELSysZorevuzIrezContext();
  virtual ~QELSysZorevuzIrezContext();
  QELSysZorevuzIrezContext(const QELSysZorevuzIrezContext&) = delete;
  QELSysZorevuzIrezContext& operator=(const QELSysZorevuzIrezContext&) = delete;

  void SetType(int type);  // 1 to 4; any other value stores 0
  int GetType() const;
  bool IsActive() const;  // activity 0
  void Activate(unsigned int activity);
  int GetActivity() const;
  void SetExitCode(int code);
  int GetExitCode() const;
  void SetIdentification(const char* text);
  const char* GetIdentification() const;
  void SetDescription(const char* text);
  const char* GetDescription() const;
  void SetPrivateInputDirectory(const char* path);
  const char* GetPrivateInputDirectory() const;
  void SetPublicInputDirectory(const char* path);
  const char* GetPublicInputDirectory() const;
  void SetOutputDirectory(const char* path);
  const char* GetOutputDirectory() const;
  void SetTemporaryDirectory(const char* path);
  const char* GetTemporaryDirectory() const;
  void SetInstallPathHandler(void** handler);
  void** GetInstallPathHandler() const;
  void SetLongJump(jmp_buf* buffer);
  jmp_buf* GetLongJump() const;
  QELSysEnvironmentManager* GetEnvironmentManager() const;
  void EnterCritSec();
  void LeaveCritSec();

 private:
  int m_type = 0;
  int m_activity = -1;
  int m_exitCode = 127;
  char* m_identification = nullptr;
  char* m_description = nullptr;
  char* m_privateInput = nullptr;
  char* m_publicInput = nullptr;
  char* m_output = nullptr;
  char* m_temporary = nullptr;
  void** m_installPathHandler = nullptr;
  QELSysEnvironmentManager* m_environment = nullptr;
  jmp_buf* m_longJump = nullptr;
  VEKMutex m_lock;
};

// The process's one context manager: the main context and the application lock (re-entrant).
class VEK_API QELSysZorevuzIrezContextManager {
 public:
  QELSysZorevuzIrezContextManager();
  ~QELSysZorevuzIrezContextManager();
  QELSysZorevuzIrezContextManager(const QELSysZorevuzIrezContextManager&) = delete;
  QELSysZorevuzIrezContextManager& operator=(const QELSysZorevuzIrezContextManager&) = delete;

  QELSysZorevuzIrezContext* GetMainContext() const;
  // Takes ownership; the previous main context is deleted.
  void SetMainContext(QELSysZorevuzIrezContext* context);
  void Lock();
  void Unlock();

 private:
  QELSysZorevuzIrezContext* m_main = nullptr;
  VEKMutex m_lock;
};

// The process's context manager with a main context, created (and the main context made current)
// when missing; null when memory runs out.
VEK_API QELSysZorevuzIrezContextManager* QELSysZorevuzIrezGetContextManager();

// A life-cycle registration that lives as long as the handle: registered at construction,
// finalised early at destruction (also when copies still exist).
class VEK_API QELSysZorevuzIrezDynamicMain {
 public:
  QELSysZorevuzIrezDynamicMain(const char* libraryName, QELSysLifeCycleInitializationFunc initialization,
                               QELSysLifeCycleStateChangeFunc stateChange, QELSysLifeCycleSystemCallFunc systemCall,
                               unsigned short priority);
  QELSysZorevuzIrezDynamicMain(const QELSysZorevuzIrezDynamicMain& other);
  QELSysZorevuzIrezDynamicMain& operator=(const QELSysZorevuzIrezDynamicMain& other);
  ~QELSysZorevuzIrezDynamicMain();
  QELSysLifeCycleStruct* GetRecord() const;

 private:
  QELSysLifeCycleStruct* m_record = nullptr;
};

// The mains. ApplicationMain runs the message loop of the calling thread between the system call
// and suspend (it ends with a posted quit) and returns 0; DesktopMain has none and returns the
// set-up's result when that is not 0 (no application name could be set), else 0.
VEK_API int QELSysZorevuzIrezApplicationMain(void* mainWindow, QELSysZorevuzIrezOnCreate onCreate,
                                             QELSysZorevuzIrezOnStateChange onStateChange,
                                             QELSysZorevuzIrezOnSystemCall onSystemCall);
VEK_API int QELSysZorevuzIrezApplicationDesktopMain(int argc, char** argv, void* unused,
                                                    QELSysZorevuzIrezOnCreate onCreate,
                                                    QELSysZorevuzIrezOnStateChange onStateChange,
                                                    QELSysZorevuzIrezOnSystemCall onSystemCall);

// Builds the frame's "LifeCycle" trace (the trace manager rebuilt with configuration) when there
// is none, then writes the welcome banner. 0.
VEK_API int QELSysZorevuzIrezApplicationInitializeTraceWithConfigurationA(const char* configuration);
VEK_API int QELSysZorevuzIrezApplicationLifeCycleExitSuccess();
VEK_API int QELSysZorevuzIrezApplicationLifeCycleExitFailure();
VEK_API int QELSysZorevuzIrezApplicationContextIsMain(void* context);
// The current suite's arguments (or the main context's); null without one. count may be null.
VEK_API char** QELSysZorevuzIrezApplicationGetArgumentsA(int* count);
// Under the application lock: the current context's value, else the main context's; null without.
// The pointer stays valid until the variable is put again; QELGetEnvInt copies under the lock.
VEK_API char* QELSysZorevuzIrezApplicationGetEnvironmentVariableA(const char* name);
VEK_API char* QELSysZorevuzIrezApplicationGetOfficialEnvironmentVariableA(const char* name);
VEK_API int QELSysZorevuzIrezApplicationPutEnvironmentVariableA(const char* name, const char* value);
VEK_API int QELSysZorevuzIrezApplicationIsEnvironmentVariableReady(int* ready);
VEK_API char* QELSysZorevuzIrezApplicationGetApplicationNameA();
VEK_API int QELSysZorevuzIrezApplicationSetApplicationNameA(const char* name);
VEK_API int QELSysZorevuzIrezApplicationSetApplicationNameW(const wchar_t* name);
VEK_API char* QELSysZorevuzIrezApplicationGetCacheDirectoryPathA();
// Stores the path less its trailing backslashes (never its first character).
VEK_API int QELSysZorevuzIrezApplicationSetCacheDirectoryPathA(const char* path);
VEK_API int QELSysZorevuzIrezApplicationGetMainWindowObj(void** mainWindow);
VEK_API int QELSysZorevuzIrezApplicationLoadSymbol(void** place, const char* libraryName, const char* entryPoint);
VEK_API int QELSysZorevuzIrezApplicationGetYRBIsOn();
VEK_API void QELSysZorevuzIrezApplicationSetYRBIsOn();
// 0 when the YRB flag is 0 and GXR_HBV_IN is set, else -1.
VEK_API int QELSysZorevuzIrezApplicationInTestMode();
// 0 when the first character after white space is '#', ':' or ';'; else -1 (also null, empty, blank).
VEK_API int QELSysZorevuzIrezIsCommentLineA(const char* line);

// Called per configuration line with the text, the two numbers of "NN NN text" lines (-1 and -1
// for lines of up to 5 characters) and the parser's further arguments; 0 for success.
using QELSysZorevuzIrezConfigLineCallback = int (*)(const char* text, int first, int second, va_list args);
// -1 for a null path or callback or a file that cannot be read, or when any callback failed.
VEK_API int QELSysZorevuzIrezApplicationContextConfigParserA(const char* path,
                                                             QELSysZorevuzIrezConfigLineCallback callback, ...);
