/*
 * Looks up the three entry points of the tools library by name through the library manager, under
 * a library name that can be replaced at run time.
 */
#include "storage/bundles/bundle_tools.h"

#include <veksys/librarymanager.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

namespace vek::storage {

namespace {

// Set names are kept to the end of the process: a resolution on another thread may still read one.
std::atomic<const char*> s_libraryName{"KR4RSCTools"};
std::mutex s_namesLock;
// A deque leaves its elements in place when it grows at the end, so name pointers handed out
// earlier stay valid.
std::deque<std::string>& SetNames() {
  static auto* names = new std::deque<std::string>;
  return *names;
}

void* Resolve(const char* function) {
  return VEKThrLibraryManager::GetFunctionAddress(s_libraryName.load(std::memory_order_acquire), function).address;
}

}  // namespace

BundleTools LoadBundleTools() {
  BundleTools tools;
  tools.initialize = reinterpret_cast<BundleInitializeEntry>(Resolve("QELSysRscBundleInitialize"));
  tools.entryDelete = reinterpret_cast<BundleEntryDeleteEntry>(Resolve("QELSysRscBundleEntryDelete"));
  tools.finalize = reinterpret_cast<BundleFinalizeEntry>(Resolve("QELSysRscBundleFinalize"));
  return tools;
}

void SetBundleToolsLibraryName(const char* baseName) {
  if (baseName == nullptr) return;
  std::lock_guard<std::mutex> lock(s_namesLock);
  // The release store pairs with the acquire load in Resolve: a thread that sees the new pointer
  // also sees its characters.
  s_libraryName.store(SetNames().emplace_back(baseName).c_str(), std::memory_order_release);
}

}  // namespace vek::storage
