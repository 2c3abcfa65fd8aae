// The library's own file name from the dynamic loader (dladdr on an address inside it).
#include "platform/system/module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace vek::platform {

std::string OwnModuleFileName() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&OwnModuleFileName), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0')
    return {};
  if (info.dli_fname[0] == '/') return info.dli_fname;
  // A library found through a relative search path is named relative to the start directory.
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved) == nullptr) return {};
  return resolved;
}

}  // namespace vek::platform
