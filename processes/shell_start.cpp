// The shell start without a shell: executables run directly, documents, folders and URLs are
// handed to xdg-open as one argument of an argument vector.
#include <veksys/startprocess.h>

#include <veksys/trace.h>
#include <veksys/unicodestring.h>
#include <veksys/whence.h>

#include <cxxabi.h>
#include "platform/fs/file_ops.h"
#include "platform/fs/path_map.h"
#include "platform/process/process_spawn.h"
#include "processes/command_line.h"
#include "processes/start_process.h"
#include "trace/secret_mask.h"

namespace vek::processes {

namespace {

constexpr unsigned kErrorNoAssociation = 1155;  // ERROR_NO_ASSOCIATION

bool LooksLikeUrl(std::u16string_view file) {
  const size_t scheme = file.find(u"://");
  // "C://x" is a drive path, not a URL.
  return (scheme != std::u16string_view::npos && scheme > 1) || file.starts_with(u"mailto:");
}

}  // namespace

unsigned ShellOpen(std::u16string_view file, std::u16string_view parameters, platform::ChildProcess& child) {
  platform::SpawnRequest request;
  std::string target;
  if (LooksLikeUrl(file)) {
    target = Utf8Of(file);
  } else {
    platform::NativePath native;
    const std::u16string text(file);
    if (const DWORD error = platform::MapPath(platform::PathText(text), native); error != 0) return error;
    if (platform::ClassifyProgram(platform::PathText(text)) == platform::ProgramKind::kProgram) {
      request.program = native.path;
      request.arguments = SplitToArgv(parameters, false);
      request.arguments.insert(request.arguments.begin(), native.path);
      return platform::SpawnProcess(request, child);
    }
    platform::FileInformation information;
    if (!platform::GetFileInformation(platform::PathText(native.path), information)) return ERROR_FILE_NOT_FOUND;
    target = native.path;
  }
  VEKUnicodeString opener;
  if (VEKWhence(opener, VEKUnicodeString("xdg-open")) != 0) return kErrorNoAssociation;
  platform::NativePath openerPath;
  if (platform::MapPath(platform::PathText(UnitsOf(opener)), openerPath) != 0) return kErrorNoAssociation;
  request.program = openerPath.path;
  request.arguments = {openerPath.path, target};
  return platform::SpawnProcess(request, child);
}

}  // namespace vek::processes

namespace {

// A document or URL may carry a password or a ticket; the trace shows it masked.
std::string TracedFile(const VEKUnicodeString& file) {
  const char* text = file.ConvertToChar();
  return vek::trace::MaskMessage(text != nullptr ? text : "");
}

}  // namespace

int VEKStartShellExecuteEx(const VEKUnicodeString& file, int flags, int* processId, int* exitStatus) {
  try {
    vek::platform::ChildProcess child;
    const unsigned error = vek::processes::ShellOpen(vek::processes::UnitsOf(file), u"", child);
    if (vek::processes::ProcessTraceActive()) {
      vek::processes::ProcessTrace().Info("VEKStartShellExecuteEx | File=(%s), wShowWindow: %d, error=%u",
                                          TracedFile(file).c_str(), (flags & VEKLibProcessMuteUI) != 0 ? 0 : 1, error);
    }
    if (error != 0 || !child.IsValid()) return 0;
    if (processId != nullptr) *processId = child.Id();
    if ((flags & VEKLibWaitProcess) != 0) {
      child.Wait(vek::platform::INFINITE);
      if (exitStatus != nullptr) *exitStatus = static_cast<int>(child.ExitCode());
    }
    return 1;
  } catch (abi::__forced_unwind&) {
    throw;  // a thread cancelled in the wait must unwind
  } catch (...) {
    return 0;
  }
}
