// The path mapper on arbitrary texts: a mapped path is absolute, stays under its drive or share
// root, and maps back to the same Windows-form text's Linux path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/fs/path_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    vek::platform::SetDriveMapping('T', "/fuzz/t");
    vek::platform::SetUncMapping("srv", "sh", "/fuzz/unc");
    return true;
  }();
  (void)once;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vek::platform::NativePath native;
  if (vek::platform::MapPath(text, native) != 0) return 0;
  const std::string& path = native.path;
  if (path.empty() || path[0] != '/' || path.find("//") != std::string::npos) std::abort();
  const std::string_view root = native.root == vek::platform::PathRoot::Unc ? "/fuzz/unc"
                                : native.drive == 'T'                       ? "/fuzz/t"
                                                                            : "/";
  if (path.compare(0, root.size(), root) != 0) std::abort();  // ".." never climbs out
  if (native.root != vek::platform::PathRoot::Linux) {
    std::string back = vek::platform::WindowsFormOfNativePath(path);
    vek::platform::NativePath again;
    if (vek::platform::MapPath(back, again) != 0) std::abort();
    std::string expected = path;
    while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
    while (again.path.size() > 1 && again.path.back() == '/') again.path.pop_back();
    if (again.path != expected) std::abort();
  }
  return 0;
}
