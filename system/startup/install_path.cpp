// The installation directory, in Windows form: the library sits two directories below it
// (<root>/<a>/<b>/lib).
#include <veksys/environ.h>

#include <string>

#include "platform/system/module_path.h"
#include "platform/fs/path_map.h"

namespace {

// Removes the last component of a Linux path; the root stays the root.
void RemoveLastComponent(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    path.clear();
  } else {
    path.erase(slash == 0 ? 1 : slash);
  }
}

std::string ComputeInstallPath() {
  std::string path = vek::platform::OwnModuleFileName();
  for (int i = 0; i < 3 && !path.empty(); ++i) RemoveLastComponent(path);
  return path.empty() ? path : vek::platform::WindowsFormOfNativePath(path);
}

}  // namespace

const char* QELGetMainInstallPath() {
  // Built once; concurrent first callers all receive this one text.
  static const std::string path = ComputeInstallPath();
  return path.c_str();
}
