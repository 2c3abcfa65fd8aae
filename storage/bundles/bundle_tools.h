// The entry points of the bundle tools library KR4RSCTools, through the library manager.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

class QELSysPath;

namespace vek::storage {

using BundleInitializeEntry = HRESULT (*)(void** handle, QELSysPath* bundle, int, int, int);
using BundleEntryDeleteEntry = HRESULT (*)(void* handle, const char* relativePathUtf8);
using BundleFinalizeEntry = HRESULT (*)(void** handle);

struct BundleTools {
  BundleInitializeEntry initialize = nullptr;
  BundleEntryDeleteEntry entryDelete = nullptr;
  BundleFinalizeEntry finalize = nullptr;
};

// Resolved at each call: the manager remembers the loaded module and a library that failed.
BundleTools LoadBundleTools();

// Sets the library's base name or path (a test's stand-in), before the first deployment.
VEK_API void SetBundleToolsLibraryName(const char* baseName);

}  // namespace vek::storage
