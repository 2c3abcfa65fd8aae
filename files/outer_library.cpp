// The entry points of the optional library KR4GROUP, through the library manager.
#include <veksys/librarymanager.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "files/file_info.h"

namespace vek::files {

namespace {

constexpr char kDefaultLibrary[] = "KR4GROUP";
// Set once before the first resolution (a test's stand-in); the copy is never freed, since a
// resolution on another thread may still read it.
std::atomic<const char*> s_libraryName{kDefaultLibrary};

void* Resolve(const char* function) {
  return VEKThrLibraryManager::GetFunctionAddress(s_libraryName.load(std::memory_order_acquire), function).address;
}

}  // namespace

void SetOuterLibraryName(const char* baseName) {
  if (baseName == nullptr) return;
  s_libraryName.store(strdup(baseName), std::memory_order_release);
}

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
