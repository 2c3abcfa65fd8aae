// The file functions' entry points of the group library KR4GROUP.
#include <atomic>

#include "files/file_info.h"
#include "system/frame/group_library.h"

namespace vek::files {

namespace {

void* Resolve(const char* function) { return frame::GroupLibraryFunction(function); }

}  // namespace

RealPathEntry RealPathFunction() {
  static const auto entry = reinterpret_cast<RealPathEntry>(Resolve("QELGetRealPath"));
  return entry;
}

HttpInfoEntry HttpInfoFunction() {
  static const auto entry = reinterpret_cast<HttpInfoEntry>(Resolve("HttpInfo"));
  return entry;
}

HttpInfoEntry HttpInfoFunctionRetried() {
  // A miss is cheap to repeat: the manager remembers a library that failed to load.
  static std::atomic<HttpInfoEntry> s_entry{nullptr};
  HttpInfoEntry entry = s_entry.load(std::memory_order_acquire);
  if (entry == nullptr) {
    entry = reinterpret_cast<HttpInfoEntry>(Resolve("HttpInfo"));
    if (entry != nullptr) s_entry.store(entry, std::memory_order_release);
  }
  return entry;
}

}  // namespace vek::files
