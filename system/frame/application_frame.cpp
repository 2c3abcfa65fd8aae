// The two mains of the application frame: set-up, creation, the state walk, the message loop and
// the one termination (at the end of the main or, after a call to exit, in the at-exit handler).
#include <veksys/applicationframe.h>
#include <veksys/context.h>
#include <veksys/environ.h>
#include <veksys/environmentmanager.h>
#include <veksys/lifecycle.h>
#include <veksys/officialvariables.h>
#include <veksys/trace.h>
#include <veksys/unicodestring.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/system/environ.h"
#include "platform/fs/known_folders.h"
#include "platform/wait/messages.h"
#include "platform/fs/path_map.h"
#include "platform/process/process_args.h"
#include "platform/fs/temp_files.h"
#include "system/frame/application_frame.h"
#include "trace/secret_mask.h"

namespace {

// Walks an application through its life. Both mains store the callbacks, let SetUp prepare the
// trace, arguments, name and static environment, then call Create for the first callback and
// RunStates for the states, which ends in Terminate. The file-level statics carry the callbacks,
// window, strings and trace between these steps and to the exported getters and setters, without a
// lock. s_exitPending goes from -1 to 0 in Terminate and is not set back here, so the termination
// runs once, whether RunStates or the at-exit handler gets to it first.
constexpr int kLaunched = 8;
constexpr int kResume = 1;
constexpr int kSystemCall = 12;
constexpr int kSuspend = 2;
constexpr int kTerminate = 0;
constexpr size_t kModuleNameUnits = 260;  // MAX_PATH

// Null until the trace initialisation has made it and again once Terminate has destroyed it, so
// code that uses it directly must check it first.
QELSysTrace* s_trace = nullptr;
QELSysZorevuzIrezOnCreate s_onCreate = nullptr;
QELSysZorevuzIrezOnStateChange s_onStateChange = nullptr;
QELSysZorevuzIrezOnSystemCall s_onSystemCall = nullptr;
// Borrowed from the caller of the main and not freed here. It is set just before the OnCreate
// callback and stays null when there is no such callback.
void* s_mainWindow = nullptr;
char* s_applicationName = nullptr;
char* s_cacheDirectory = nullptr;
int s_yrb = -1;
int s_exitPending = -1;  // "s_ExitAlreadyDone" in the trace: set while a termination is owed
bool s_atExitRegistered = false;

// The arguments are evaluated only when there is a trace, so they must have no side effect that
// the program needs. The do-while makes the macro a single statement, which keeps it usable in an
// if with an else.
#define FRAME_TRACE(call) \
  do {                    \
    if (s_trace != nullptr) s_trace->call; \
  } while (0)

// The copy comes from malloc, so its owner releases it with std::free; null means memory ran out.
// The text itself must not be null.
char* Copy(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// Removes every trailing backslash but the first character.
void StripTrailingBackslashes(char* text) {
  // Shortens in place, so the pointer stays the same: "C:\tmp\\" becomes "C:\tmp" and "C:\"
  // becomes "C:", while a lone "\" stays because n stops at 1.
  size_t n = std::strlen(text);
  while (n > 1 && text[n - 1] == '\\') text[--n] = '\0';
}

QELSysEnvironmentManager* CurrentEnvironment() {
  QELSysZorevuzIrezContext* context = vek::frame::CurrentContext();
  return context == nullptr ? nullptr : context->GetEnvironmentManager();
}

void DumpStrings(char** strings) {
  if (strings == nullptr) return;
  // The masked string is a temporary that lives until the end of the whole call, long enough for
  // the trace to read its c_str(). The array must end in a null slot.
  for (char** s = strings; *s != nullptr; ++s) FRAME_TRACE(Info(" %s", vek::trace::MaskAssignment(*s).c_str()));
}

// Runs twice per start, inside Create and again from the main after it, so that the trace shows
// the dynamic variables and arguments both before and after the OnCreate callback.
void DumpDynamicAndArguments() {
  if (s_trace == nullptr) return;
  QELSysEnvironmentManager* env = CurrentEnvironment();
  s_trace->Info("*[ Dynamic Variables ]*********************************");
  if (env != nullptr) DumpStrings(env->GetDynamicEnviron());
  s_trace->Info("-[ Dynamic Variables ]---------------------------------");
  s_trace->Info("*[ Arguments ]*****************************************");
  int count = 0;
  char** arguments = QELSysZorevuzIrezApplicationGetArgumentsA(&count);
  if (arguments == nullptr) {
    s_trace->Error("QELSysZorevuzIrez", 1847, " !! NO ARGUMENTS SET !!");
  } else {
    s_trace->Info(" Your arguments count is %d:", count);
    // One mask object is handed the arguments in order, so it has to outlive the loop body and
    // none may be skipped.
    vek::trace::ArgumentMask mask;
    for (int i = 0; i < count; ++i) s_trace->Info("      argv[%d]='%s'", i, mask.Next(arguments[i]).c_str());
  }
  s_trace->Info("-[ Arguments ]-----------------------------------------");
}

// Uses s_trace unchecked, so it may be called only under a null check as in Create. With
// withPointer set, the found format must take a string and a pointer; without it, a string alone.
void TraceDirectory(const char* found, const char* missing, const std::string& path, bool withPointer) {
  if (path.empty()) {
    s_trace->Warning("%s", missing);
  } else if (withPointer) {
    s_trace->Info(found, path.c_str(), static_cast<const void*>(path.c_str()));
  } else {
    s_trace->Info(found, path.c_str());
  }
}

// The static environment: one slot per "NAME=value" of the process, trailing backslashes dropped.
void BuildStaticEnvironment(QELSysEnvironmentManager* env) {
  const std::vector<std::string> snapshot = vek::platform::EnvironmentSnapshot();
  // An empty snapshot or a refused array ends the work here, before any slot is touched. After
  // success the array has one zeroed slot per variable and a null slot behind them.
  if (snapshot.empty() || env->BuildStaticEnviron(snapshot.size()) != 0) return;
  char** slots = env->GetStaticEnviron();
  for (size_t i = 0; i < snapshot.size(); ++i) {
    // BuildEnvironString may have put this very pointer on the list of strings with references.
    // Cutting the string in place keeps that entry valid, where a new copy would not.
    if (env->BuildEnvironString(&slots[i], snapshot[i].c_str()) == 0 && slots[i] != nullptr)
      StripTrailingBackslashes(slots[i]);
  }
}

// The executable in Windows form, at most MAX_PATH UTF-16 units as GetModuleFileNameW fills its
// buffer, as Linux wide text.
std::wstring ModuleFileName() {
  const std::string windowsPath = vek::platform::ExecutablePath();
  VEKUnicodeString path;
  path.BuildFromUTF8(windowsPath.data(), windowsPath.size());
  const unsigned short* units = path.ConvertToUCChar();
  // The limit counts UTF-16 units, not characters: of a path of 300 units the first 260 are kept.
  const size_t n = std::min(static_cast<size_t>(path.GetLengthInChar()), kModuleNameUnits);
  std::wstring wide;
  for (size_t i = 0; units != nullptr && i < n; ++i) {
    char32_t c = units[i];
    // Linux wide characters hold a whole code point, so a surrogate pair is joined into one:
    // 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The test on i + 1 keeps the
    // read inside the limit, so a high half in the last kept unit is passed on alone.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    wide.push_back(static_cast<wchar_t>(c));
  }
  return wide;
}

// A null argv selects the process's own arguments and the executable's path as the name; otherwise
// the given arguments are used and the first one is the name. Returns 0 only when a name was set.
int SetUp(int argc, char** argv) {
  QELSysZorevuzIrezApplicationInitializeTraceWithConfigurationA(nullptr);
  QELSysZorevuzIrezContextManager* manager = QELSysZorevuzIrezGetContextManager();
  bool named = false;
  if (argv == nullptr) {
    // The kernel's argument vector, already split: no quoting round trip through a command line.
    std::vector<std::string> arguments;
    // These pointers look into the strings of the vector above, which must stay alive and
    // unchanged until AddMain has made its own copies.
    std::vector<char*> pointers;
    QELSysEnvironmentManager* env = CurrentEnvironment();
    if (vek::platform::ReadProcessArguments(arguments)) {
      for (std::string& a : arguments) pointers.push_back(a.data());
    }
    if (env == nullptr || pointers.empty() || env->AddMain(pointers.data(), static_cast<int>(pointers.size())) != 0) {
      // Missing arguments are only reported, and the set-up goes on, because the name in this
      // branch comes from the executable and not from argv[0].
      FRAME_TRACE(Warning("Could not set application arguments"));
    } else if (env->GetCurrentMain() == nullptr) {
      env->SetCurrentMain(env->GetMainFirst());
    }
    const std::wstring wideName = ModuleFileName();
    FRAME_TRACE(Info("Setting application name '%ls'", wideName.c_str()));
    if (QELSysZorevuzIrezApplicationSetApplicationNameW(wideName.c_str()) != 0) {
      FRAME_TRACE(Warning("Could not set application name"));
      return -1;
    }
    named = true;
  } else if (argc > 0) {
    QELSysZorevuzIrezContext* main = manager == nullptr ? nullptr : manager->GetMainContext();
    QELSysEnvironmentManager* env = main == nullptr ? nullptr : main->GetEnvironmentManager();
    if (env != nullptr) {
      // The cast picks the command-line overload, where null means dropping all suites. After that
      // the suite added next is the only one, so GetMainFirst has to return it.
      env->AddMain(static_cast<const char*>(nullptr));
      env->AddMain(argv, argc);
      env->SetCurrentMain(env->GetMainFirst());
      QELSysEnvironArgumentSuiteItem* first = env->GetCurrentMain();
      const int result = QELSysZorevuzIrezApplicationSetApplicationNameA(first != nullptr ? first->m_argv[0] : nullptr);
      // If AddMain refused the arguments, first is null. Setting a null name then returns 0, so
      // the null check is what turns this case into -1.
      if (result != 0 || first == nullptr) {
        FRAME_TRACE(Warning("Could not set apllication name"));
        return result != 0 ? result : -1;
      }
      named = true;
    }
  }
  // Also reached with an argc of 0, where no name was set: the environment is still built although
  // the result is -1.
  if (QELSysEnvironmentManager* env = CurrentEnvironment()) {
    BuildStaticEnvironment(env);
    // Expansion waits until all variables are in place, so a string may refer to one that comes
    // later: "A=${B}" followed by "B=1" becomes "A=1".
    env->ExpandAllEnvironStrings();
  }
  return named ? 0 : -1;
}

void Terminate() {
  if (s_exitPending == 0) return;
  FRAME_TRACE(Info("-- onTerminate (Flag 's_ExitAlreadyDone' is %d)", s_exitPending));
  // Cleared before the callback and the finalization run, so that a call to exit from inside them
  // finds nothing owed and does not start a second termination.
  s_exitPending = 0;
  if (s_onStateChange != nullptr) s_onStateChange(kTerminate);
  // The application's callback has already had its terminate state, so it still found the context
  // and the trace in place. The trace is destroyed last because the steps before it may write to
  // it.
  QELSysLifeCycleDispatchFinalization();
  std::free(s_cacheDirectory);
  s_cacheDirectory = nullptr;
  FRAME_TRACE(Info("Release cache directory path string"));
  QELSysContextFinalize();
  vek::frame::DeleteContextManager();
  QELSysTraceDestroy__(&s_trace);
}

// After a normal end the flag is already 0 and the handler leaves without the warning. It acts
// only when exit was called before RunStates reached its own Terminate.
void AtExit() {
  if (s_exitPending == 0) return;
  FRAME_TRACE(Warning("A call to 'exit' has been found..."));
  Terminate();
}

void Create(void* mainWindow) {
  // std::atexit returns 0 on success, so the flag is set only for a handler that is really
  // registered, and a later Create does not add it twice. Registering before the callbacks run
  // means that an exit inside OnCreate still leads to Terminate.
  if (!s_atExitRegistered) s_atExitRegistered = std::atexit(AtExit) == 0;
  QELSysEnvironmentManager* env = CurrentEnvironment();
  if (s_trace != nullptr) {
    s_trace->Info("*[ Official Variables ]********************************");
    if (env != nullptr) DumpStrings(env->GetOfficialEnviron());
    s_trace->Info("-[ Official Variables ]--------------------------------");
    s_trace->Info("*[ Static Variables ]**********************************");
    if (env != nullptr) DumpStrings(env->GetStaticEnviron());
    s_trace->Info("-[ Static Variables ]----------------------------------");
  }
  DumpDynamicAndArguments();
  if (s_trace != nullptr) {
    s_trace->Info("*[ Directory ]*****************************************");
    TraceDirectory("Home directory is '%s' (%p)", "No internal data directory set",
                   vek::platform::HomeDirectoryPath(), true);
    const char* install = QELGetMainInstallPath();
    TraceDirectory("Resource directory is '%s'", "No resource directory set", install != nullptr ? install : "",
                   false);
    TraceDirectory("Document directory is '%s' (%p)", "No Document directory set",
                   vek::platform::DocumentsDirectoryPath(), true);
    TraceDirectory("Temporary directory is '%s' (%p)", "No Temporary directory set", vek::platform::GetTempPath(),
                   true);
    s_trace->Info("-[ Directory ]-----------------------------------------");
    s_trace->Info("*[ Application Information ]***************************");
    if (s_applicationName != nullptr)
      s_trace->Info("Application Name: '%s'", s_applicationName);
    else
      s_trace->Warning("Application name not set.");
    s_trace->Info("-[ Application Information ]---------------------------");
  }
  QELSysLifeCycleDispatchInitialization();
  // After the dispatch: before it the registry loads no library, and that failed probe would stay
  // cached until suspend.
  int flags = 0;
  QELSysDevelopmentStage(&flags);
  if (s_onCreate != nullptr) {
    FRAME_TRACE(Info("++ OnCreate"));
    // Stored before the callback, so that OnCreate can already ask for the window through
    // QELSysZorevuzIrezApplicationGetMainWindowObj.
    s_mainWindow = mainWindow;
    s_onCreate(mainWindow);
  } else {
    FRAME_TRACE(Warning("-- OnCreate NOT found"));
  }
}

void RunStates(bool messageLoop) {
  FRAME_TRACE(Info("++ onLaunched"));
  // For each state the life-cycle dispatch goes first and the application's callback second.
  // Terminate does it the other way round: callback first, then finalization.
  QELSysLifeCycleDispatchStateChange(kLaunched);
  if (s_onStateChange != nullptr) s_onStateChange(kLaunched);
  FRAME_TRACE(Info("++ onResume"));
  QELSysLifeCycleDispatchStateChange(kResume);
  if (s_onStateChange != nullptr) s_onStateChange(kResume);
  FRAME_TRACE(Info("-- unknown call (%d)", kSystemCall));
  QELSysLifeCycleDispatchSystemCall(kSystemCall);
  if (s_onSystemCall != nullptr) s_onSystemCall(kSystemCall);
  if (messageLoop) {
    vek::platform::Message message;
    // GetMessage follows the Windows convention: 0 for a quit message and -1 for an error, so the
    // test for more than 0 ends the loop in both cases. Without the loop the walk goes straight on
    // to suspend.
    while (vek::platform::GetMessage(&message, 0, 0, 0) > 0) {
      vek::platform::TranslateMessage(&message);
      vek::platform::DispatchMessage(&message);
    }
  }
  QELSysDevelopmentStageClear();
  FRAME_TRACE(Info("-- onSuspend"));
  QELSysLifeCycleDispatchStateChange(kSuspend);
  if (s_onStateChange != nullptr) s_onStateChange(kSuspend);
  Terminate();
}

void StoreCallbacks(QELSysZorevuzIrezOnCreate onCreate, QELSysZorevuzIrezOnStateChange onStateChange,
                    QELSysZorevuzIrezOnSystemCall onSystemCall) {
  s_onCreate = onCreate;
  s_onStateChange = onStateChange;
  s_onSystemCall = onSystemCall;
}

// Sends the terminate state to the current suite's own life-cycle callback and records the code in
// the context; it does not end the process itself. Returns -1 without a manager, context or
// environment manager, and 0 otherwise, even when the suite has no callback and nothing was done.
int LifeCycleExit(int code) {
  QELSysZorevuzIrezContextManager* manager = QELSysZorevuzIrezGetContextManager();
  if (manager == nullptr) return -1;
  QELSysZorevuzIrezContext* context = vek::frame::CurrentContext();
  if (context == nullptr) return -1;
  const char* id = context->GetIdentification();
  FRAME_TRACE(Warning("Call 'QELSysZorevuzIrezApplicationLifeCycleExit' expected (%d) for context '%s'", code,
                      id != nullptr ? id : "??Unknonw??"));
  QELSysEnvironmentManager* env = context->GetEnvironmentManager();
  if (env == nullptr) return -1;
  QELSysEnvironArgumentSuiteItem* suite = env->GetCurrentMain();
  if (suite != nullptr && suite->m_lifeCycle != nullptr && suite->m_lifeCycle->stateChange != nullptr) {
    suite->m_lifeCycle->stateChange(kTerminate);
    // The cast of -1 gives an unsigned value with all bits set.
    context->Activate(static_cast<unsigned int>(-1));
    context->SetExitCode(code);
  }
  return 0;
}

}  // namespace

namespace vek::frame {
QELSysTrace* FrameTrace() { return s_trace; }
}  // namespace vek::frame

int QELSysZorevuzIrezApplicationInitializeTraceWithConfigurationA(const char* configuration) {
  // Only the first call creates the trace manager and the trace. While the trace exists, a later
  // call merely writes the welcome lines again, and its configuration shows up in the last of them
  // without being applied. The result is 0 even if no trace could be made.
  if (s_trace == nullptr) {
    QELSysTraceDestroyManager();
    int created = 0;
    QELSysTraceCreateManager(configuration, &created);
    QELSysTraceCreate__(&s_trace, "LifeCycle");
  }
  if (s_trace != nullptr) {
    s_trace->Info("******************************************************************");
    s_trace->Info("*[ Welcome ]******************************************************");
    s_trace->Info("******************************************************************");
    s_trace->Info("   Your application is running on Zorevuz Irez (Work in Progress).");
    s_trace->Info("------------------------------------------------------------------");
    s_trace->Info("-[ Welcome ]------------------------------------------------------");
    s_trace->Info("------------------------------------------------------------------");
    s_trace->Info("Default traces are set with configuration '%s'", configuration != nullptr ? configuration : "");
  }
  return 0;
}

int QELSysZorevuzIrezApplicationMain(void* mainWindow, QELSysZorevuzIrezOnCreate onCreate,
                                     QELSysZorevuzIrezOnStateChange onStateChange,
                                     QELSysZorevuzIrezOnSystemCall onSystemCall) {
  StoreCallbacks(onCreate, onStateChange, onSystemCall);
  vek::platform::EnsureMessageQueue();  // a quit posted from OnCreate needs the queue
  // The result is not used: this main goes on to Create even when no application name could be
  // set.
  SetUp(0, nullptr);
  Create(mainWindow);
  DumpDynamicAndArguments();
  RunStates(true);
  return 0;
}

int QELSysZorevuzIrezApplicationDesktopMain(int argc, char** argv, void*, QELSysZorevuzIrezOnCreate onCreate,
                                            QELSysZorevuzIrezOnStateChange onStateChange,
                                            QELSysZorevuzIrezOnSystemCall onSystemCall) {
  StoreCallbacks(onCreate, onStateChange, onSystemCall);
  // A null array with a count would take the process's own arguments: that is ApplicationMain's way.
  static char* none[] = {nullptr};
  const int setUp = SetUp(argc, argv != nullptr ? argv : none);
  // Returns before Create, so no callback has run and this call has not registered the at-exit
  // handler.
  if (setUp != 0) return setUp;
  Create(nullptr);
  DumpDynamicAndArguments();
  RunStates(false);
  return 0;
}

int QELSysZorevuzIrezApplicationLifeCycleExitSuccess() { return LifeCycleExit(0); }
int QELSysZorevuzIrezApplicationLifeCycleExitFailure() { return LifeCycleExit(-1); }

// The frame keeps ownership of both strings. A pointer from these getters is valid only until the
// matching setter runs, and the cache directory also goes in Terminate.
char* QELSysZorevuzIrezApplicationGetApplicationNameA() { return s_applicationName; }
char* QELSysZorevuzIrezApplicationGetCacheDirectoryPathA() { return s_cacheDirectory; }

int QELSysZorevuzIrezApplicationSetApplicationNameA(const char* name) {
  std::free(s_applicationName);
  s_applicationName = nullptr;
  // A null name clears the stored one and counts as success.
  if (name == nullptr) return 0;
  FRAME_TRACE(Info("Setting application name '%s'", name));
  s_applicationName = Copy(name);
  return s_applicationName != nullptr ? 0 : -1;
}

int QELSysZorevuzIrezApplicationSetApplicationNameW(const wchar_t* name) {
  std::free(s_applicationName);
  s_applicationName = nullptr;
  if (name == nullptr) return 0;
  FRAME_TRACE(Info("Setting application name '%ls'", name));
  // UTF-8 may take four bytes per wide character: convert whole, never into length + 1 bytes.
  long status = 0;
  const VEKUnicodeString text = QEL::VUSFrom(name, std::wcslen(name), &status);
  const char* narrow = text.ConvertToChar();
  // The old name is already gone at this point, so a failed conversion leaves the application
  // without a name.
  if (status != 0 || narrow == nullptr) return -1;
  s_applicationName = Copy(narrow);
  return s_applicationName != nullptr ? 0 : -1;
}

int QELSysZorevuzIrezApplicationSetCacheDirectoryPathA(const char* path) {
  std::free(s_cacheDirectory);
  s_cacheDirectory = nullptr;
  if (path == nullptr) return 0;
  s_cacheDirectory = Copy(path);
  if (s_cacheDirectory == nullptr) return -1;
  // The stored path loses its trailing backslashes, "C:\cache\" becoming "C:\cache", while the
  // trace line below shows the path as it was given.
  StripTrailingBackslashes(s_cacheDirectory);
  FRAME_TRACE(Info("Setting directory path '%s'", path));
  return 0;
}

int QELSysZorevuzIrezApplicationGetMainWindowObj(void** mainWindow) {
  if (mainWindow == nullptr) return -1;
  *mainWindow = s_mainWindow;
  return 0;
}

// Returns 0, not 1, once the setter has been called, and -1 before that.
int QELSysZorevuzIrezApplicationGetYRBIsOn() { return s_yrb; }
void QELSysZorevuzIrezApplicationSetYRBIsOn() { s_yrb = 0; }
