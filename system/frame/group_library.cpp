// The group library's name and its entry points through the library manager.
#include "system/frame/group_library.h"

#include <veksys/librarymanager.h>

#include <atomic>
#include <cstring>

namespace vek::frame {

namespace {

constexpr char kDefaultLibrary[] = "KR4GROUP";
// The copy of a stand-in's name is never freed: a resolution on another thread may still read it.
std::atomic<const char*> s_libraryName{kDefaultLibrary};

}  // namespace

const char* GroupLibraryName() { return s_libraryName.load(std::memory_order_acquire); }

void SetGroupLibraryName(const char* baseName) {
  if (baseName == nullptr) return;
  s_libraryName.store(strdup(baseName), std::memory_order_release);
}

void* GroupLibraryFunction(const char* function) {
  return VEKThrLibraryManager::GetFunctionAddress(GroupLibraryName(), function).address;
}

}  // namespace vek::frame
