// VEKStartProcessEx: flag normalisation, the start mode, program resolution, the command line
// and its split back into argv, the start and the optional wait, all traced on "SysProc".
#include <veksys/startprocess.h>

#include <veksys/trace.h>
#include <veksys/unicodestring.h>
#include <veksys/whence.h>

#include <cxxabi.h>
#include <cstdlib>
#include <mutex>

#include "platform/system/environ.h"
#include "platform/fs/path_map.h"
#include "platform/process/process_spawn.h"
#include "processes/command_line.h"
#include "processes/start_process.h"

namespace vek::processes {

namespace {

// Starts a program from its path and argument list and reports its pid and, if asked to wait, its
// exit status. Flags are normalised first and then turned into a mode that picks between a direct
// spawn and ShellOpen. The program is looked up along the way, and the arguments are joined into
// one command line that the direct start splits back into argv. StartProcess does the work and can
// hand out the child object; VEKStartProcessEx wraps it and turns exceptions into an error status.
// The trace channel and the creation mode are statics shared by all calls.
constexpr int kNotFoundStatus = -99;
constexpr int kShowHide = 0;  // SW_HIDE
constexpr int kShowNormal = 5;  // SW_SHOW

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// Keeps the combined flag and the two mute flags in step in both directions: the combined one sets
// both, and both together set the combined one. A single mute flag passes through unchanged.
int NormaliseFlags(int flags) {
  if ((flags & kFlagHiddenAndMuted) != 0) flags |= VEKLibProcessMuteOutput | VEKLibProcessMuteUI;
  if ((flags & (VEKLibProcessMuteOutput | VEKLibProcessMuteUI)) == (VEKLibProcessMuteOutput | VEKLibProcessMuteUI)) {
    flags |= kFlagHiddenAndMuted;
  }
  return flags;
}

// Joins the names of the set bits in table order, so waiting with a muted UI gives
// "VEKLibWaitProcess | VEKLibProcessMuteUI". Bits outside the table, such as kFlagHiddenAndMuted,
// add nothing; if only those are set the result is "None".
std::string FlagNames(int flags) {
  static constexpr struct {
    int flag;
    const char* name;
  } kNames[] = {{VEKLibWaitProcess, "VEKLibWaitProcess"},
                {VEKLibProcessMuteOutput, "VEKLibProcessMuteOutput"},
                {VEKLibProcessMuteUI, "VEKLibProcessMuteUI"},
                {VEKStartProcessUseShellExecute, "VEKStartProcessUseShellExecute"},
                {VEKLibConsoleProcess, "VEKLibConsoleProcess"},
                {VEKLibProcessArgEscapeNone, "VEKLibProcessArgEscapeNone"},
                {VEKLibProcessArgEscape, "VEKLibProcessArgEscape"},
                {VEKStartProcessFirstArgIsProgName, "VEKStartProcessFirstArgIsProgName"},
                {VEKStartProcessArgQuoteLegacy, "VEKStartProcessArgQuoteLegacy"}};
  std::string names;
  for (const auto& entry : kNames) {
    if ((flags & entry.flag) == 0) continue;
    if (!names.empty()) names += " | ";
    names += entry.name;
  }
  return names.empty() ? "None" : names;
}

// The variable is read once, at the first call, so later changes to it have no effect in this
// process. An unset or non-numeric value gives 0, which leaves the choice to the flags.
unsigned long CreationMode() {
  static const unsigned long mode = [] {
    std::string value;
    return platform::GetEnvironmentValue("VEKStartProcessCreationMode", &value) ? std::strtoul(value.c_str(), nullptr, 10)
                                                                                : 0ul;
  }();
  return mode;
}

void Store(int* target, int value) {
  if (target != nullptr) *target = value;
}

// The Linux path of a resolved program; the text itself when it does not map.
std::string NativeProgram(const std::u16string& program) {
  platform::NativePath native;
  if (platform::MapPath(platform::PathText(program), native) == 0) return native.path;
  return Utf8Of(program);
}

}  // namespace

QELSysTrace& ProcessTrace() {
  static QELSysTrace channel("SysProc");
  return channel;
}

bool ProcessTraceActive() { return ProcessTrace().IsActive() != 0; }

VEKLibStatus StartProcess(const VEKUnicodeString& program, int argumentCount, const VEKUnicodeString* arguments,
                          int flags, int* processId, int* exitStatus, const VEKUnicodeString* customEnvironment,
                          platform::ChildProcess* child) {
  QELSysTrace& trace = ProcessTrace();
  const bool traced = ProcessTraceActive();
  // Emptied before any return, so an early failure cannot leave the caller holding an earlier
  // child.
  if (child != nullptr) *child = platform::ChildProcess();
  flags = NormaliseFlags(flags);

  std::vector<std::u16string> args;
  // A null array or a count of zero or less simply means no arguments.
  for (int i = 0; arguments != nullptr && i < argumentCount; ++i) args.push_back(UnitsOf(arguments[i]));
  const std::u16string programText = UnitsOf(program);
  if (traced) {
    // The temporary strings live until the end of this full expression, so their c_str() pointers
    // hold for the whole call.
    trace.Info("VEKStartProcessEx PRE | ExePath=(%s), Flags(0x%08x)=(%s), CustomEnv=%s, ArgNum=%d, Args=(%s)",
               Utf8Of(programText).c_str(), static_cast<unsigned>(flags), FlagNames(flags).c_str(),
               TrueFalse(customEnvironment != nullptr), static_cast<int>(args.size()), MaskedArgumentList(args).c_str());
  }
  // The two escape flags exclude each other: refused before anything starts.
  if ((flags & VEKLibProcessArgEscapeNone) != 0 && (flags & VEKLibProcessArgEscape) != 0) {
    if (traced) {
      trace.Error(__FILE__, __LINE__,
                  "VEKStartProcessEx | VEKLibProcessArgEscapeNone and VEKLibProcessArgEscape exclude each other");
    }
    Store(processId, 0);
    Store(exitStatus, 0);
    return VEKLibError;
  }

  std::vector<std::string> environment;
  if (customEnvironment != nullptr) environment = MergeEnvironment(customEnvironment);

  VEKUnicodeString resolved;
  const int found = VEKWhence(resolved, program);
  // Only -2 ends the start here, with -99 as the exit status. Any other non-zero result goes on
  // with the program text as the caller gave it.
  if (found == -2) {
    Store(exitStatus, kNotFoundStatus);
    if (traced) trace.Error(__FILE__, __LINE__, "VEKStartProcessEx POST | exitStatus=%d", kNotFoundStatus);
    return VEKLibError;
  }
  const std::u16string path = found == 0 ? UnitsOf(resolved) : programText;

  // From here on a failed start leaves both outputs at 0, as they are filled again only once a
  // child is running.
  Store(processId, 0);
  Store(exitStatus, 0);
  const _VEKStartProcessCompat mode = _VEKStartProcessAnalyzeFlags(flags, nullptr);
  if (traced) {
    trace.Info("VEKStartProcessEx | Spawn method: %s", mode.useCreateProcess ? "CreateProcess" : "ShellExecuteEx");
    trace.Info("VEKStartProcessEx | Skip First Arg: %s", TrueFalse(mode.skipFirstArgument));
    trace.Info("VEKStartProcessEx | Add Program Path: %s", TrueFalse(mode.addProgramPath));
    trace.Info("VEKStartProcessEx | Mute Console Output allowed: %s", TrueFalse(mode.muteOutputAllowed));
  }

  // With arguments a and b, a direct start yields "path a b", or "a b" when the first argument is
  // the program name. The shell start yields "a b", or just "b" with that flag.
  const CommandLine commandLine =
      BuildCommandLine(mode.addProgramPath ? std::u16string_view(path) : std::u16string_view(), args,
                       mode.skipFirstArgument ? 1 : 0, flags);
  if (traced) trace.Info("VEKStartProcessEx | Final command line: %s", Utf8Of(commandLine.traced).c_str());

  platform::ChildProcess started;
  unsigned error = 0;
  // This value only goes to the trace; neither start path below receives it.
  const int show = (flags & VEKLibProcessMuteUI) != 0 ? kShowHide : kShowNormal;
  if (mode.useCreateProcess) {
    platform::SpawnRequest request;
    request.program = NativeProgram(path);
    // The split yields the argv of the child, while request.program decides what is executed. When
    // the caller supplies the program name, argv[0] may therefore differ from the path.
    request.arguments = SplitToArgv(commandLine.line, true);
    // The program's own path stands first in its argv, as Linux programs expect.
    if (mode.addProgramPath && !request.arguments.empty()) request.arguments[0] = request.program;
    // An empty command line, as when the first argument should be the name but none was given,
    // still gets an argv[0].
    if (request.arguments.empty()) request.arguments.push_back(request.program);
    // The request only points at the local vector, which therefore has to outlive the SpawnProcess
    // call.
    if (customEnvironment != nullptr) request.environment = &environment;
    request.muteOutput = mode.muteOutputAllowed != 0;
    platform::SpawnHandleTypes types;
    error = platform::SpawnProcess(request, started, &types);
    if (traced) {
      trace.Info("VEKStartProcessEx | GetFileType(hStdOutput): 0x%04x", types.output);
      trace.Info("VEKStartProcessEx | GetFileType(hStdError): 0x%04x", types.error);
      trace.Info("VEKStartProcessEx | GetFileType(hStdInput): 0x%04x", types.input);
      trace.Info("VEKStartProcessEx | wShowWindow: %d", show);
    }
  } else {
    if (traced) trace.Info("VEKStartProcessEx | wShowWindow: %d", show);
    // ShellOpen puts the path in front itself when it runs an executable, which is why the shell
    // mode never adds it to the line.
    error = ShellOpen(path, commandLine.line, started);
  }

  const bool ok = error == 0 && started.IsValid();
  if (ok) {
    Store(processId, started.Id());
    // Without the wait flag the call returns while the child may still run, and exitStatus stays
    // 0.
    if ((flags & VEKLibWaitProcess) != 0) {
      started.Wait(platform::INFINITE);
      Store(exitStatus, static_cast<int>(started.ExitCode()));
    }
  }
  if (traced) {
    trace.Info("VEKStartProcessEx POST | retval=%s, pid=%d, exitStatus=%d", ok ? "VEKLibSuccess" : "VEKLibError",
               ok ? started.Id() : 0, ok && (flags & VEKLibWaitProcess) != 0 ? static_cast<int>(started.ExitCode()) : 0);
  }
  if (child != nullptr) *child = started;
  return ok ? VEKLibSuccess : VEKLibError;
}

}  // namespace vek::processes

// Mode 1 forces the direct start and mode 2 the shell start, whatever the flags say; other values
// change nothing. Skipping the first argument and adding the path never occur together. The flags
// are taken as they come: a caller passing only kFlagHiddenAndMuted gets no output muting, since
// StartProcess expands that flag beforehand.
_VEKStartProcessCompat _VEKStartProcessAnalyzeFlags(int flags, const void* /*environmentBlock*/) {
  const unsigned long creationMode = vek::processes::CreationMode();
  bool shell = (flags & VEKStartProcessUseShellExecute) != 0;
  if (creationMode == 1) shell = false;
  if (creationMode == 2) shell = true;
  _VEKStartProcessCompat mode{};
  mode.useCreateProcess = shell ? 0 : 1;
  mode.skipFirstArgument = shell && (flags & VEKStartProcessFirstArgIsProgName) != 0 ? 1 : 0;
  mode.addProgramPath = !shell && (flags & VEKStartProcessFirstArgIsProgName) == 0 ? 1 : 0;
  mode.muteOutputAllowed = (flags & VEKLibProcessMuteOutput) != 0 ? 1 : 0;
  return mode;
}

// An exception such as a failed allocation ends as VEKLibError, but outputs stored before it keep
// their values. The handler for forced unwinding has to stand before the general one, which would
// otherwise catch the cancellation.
VEKLibStatus VEKStartProcessEx(const VEKUnicodeString& program, int argumentCount, const VEKUnicodeString* arguments,
                               int flags, int* processId, int* exitStatus, const VEKUnicodeString* customEnvironment) {
  try {
    return vek::processes::StartProcess(program, argumentCount, arguments, flags, processId, exitStatus,
                                        customEnvironment, nullptr);
  } catch (abi::__forced_unwind&) {
    throw;  // a thread cancelled in the wait must unwind
  } catch (...) {
    return VEKLibError;
  }
}
