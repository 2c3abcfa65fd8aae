// VEKThrLibraryManager, the one way the library reaches optional libraries and their entry points at
// run time: each library is loaded once by base name, and libraries and entry points are cached.
#pragma once

#include <veksys/export.h>

// A module handle of the library loader.
using HINSTANCE = void*;

// What GetFunctionAddress found: the entry point (null when not found) and the module handle (null
// when the address came from the cache or the library could not be loaded).
struct VEKThrLibraryHandler {
  void* address = nullptr;
  HINSTANCE module = nullptr;
};

// Both functions are thread-safe; the caches live until the process exits. Libraries are never
// unloaded by the manager.
class VEK_API VEKThrLibraryManager {
 public:
  // The entry point function of the library baseName (see LoadLibraryW). A cached entry point comes
  // with a null module; otherwise the library's module, and the address when function is given and
  // found (then cached; a missing entry point is asked for again next time).
  static VEKThrLibraryHandler GetFunctionAddress(const char* baseName, const char* function);
  // The module of "<baseName>.dll" (libbaseName.so, then baseName.so, from this library's directory
  // first; a baseName with a directory part names that directory). Loaded once: a library that failed
  // to load stays cached as null and is not tried again. Null for a null name.
  static HINSTANCE LoadLibraryW(const char* baseName);
};
