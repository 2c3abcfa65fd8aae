// The crash-report bridge's helpers: starting a program with superuser rights (directly when the
// process has them, else through pkexec, never through a shell), the elevation test, and hiding
// a file.
#include <veksys/watchdog.h>

#include <veksys/path.h>
#include <veksys/unicodestring.h>
#include <veksys/whence.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/fs/file_ops.h"
#include "platform/fs/path_map.h"
#include "platform/process/process_spawn.h"
#include "platform/system/user_info.h"
#include "processes/command_line.h"

namespace {

// The Linux path of the executable that name finds as a command shell would, or empty.
std::string FindProgram(const VEKUnicodeString& name) {
  VEKUnicodeString found;
  if (VEKWhence(found, name) != 0) return {};
  vek::platform::NativePath native;
  if (vek::platform::MapPath(vek::platform::PathText(vek::processes::UnitsOf(found)), native) != 0) return {};
  return native.path;
}

}  // namespace

bool QELSysWatchDogPlusHelpersRunAs(const char16_t* program, const char16_t* parameters, bool) {
  if (program == nullptr) return false;
  try {
    const std::string target = FindProgram(vek::processes::StringOf(program));
    if (target.empty()) return false;
    vek::platform::SpawnRequest request;
    request.arguments = vek::processes::SplitToArgv(parameters != nullptr ? parameters : u"", false);
    request.arguments.insert(request.arguments.begin(), target);
    if (QELSysWatchDogPlusIsProcessElevated()) {
      request.program = target;
    } else {
      // pkexec asks for the superuser's authorisation itself and then runs the vector as given.
      request.program = FindProgram(VEKUnicodeString("pkexec"));
      if (request.program.empty()) return false;
      request.arguments.insert(request.arguments.begin(), request.program);
    }
    vek::platform::ChildProcess child;
    return vek::platform::SpawnProcess(request, child) == 0;
  } catch (...) {
    return false;
  }
}

bool QELSysWatchDogPlusIsProcessElevated() { return vek::platform::EffectiveUserId() == 0; }

void HideFile(const QELSysPath& path) {
  try {
    if (!path.IsFile(1)) return;
    const VEKUnicodeString text = path.ToString();
    const std::u16string units = vek::processes::UnitsOf(text);
    if (!vek::platform::SetFileAttributes(vek::platform::PathText(units),
                                          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
      std::printf("Cannot hide file %s\n", vek::platform::PathUtf16ToUtf8(units).c_str());
      std::fflush(stdout);
    }
  } catch (...) {
    // No exception leaves the library; the file then stays as it was.
  }
}
