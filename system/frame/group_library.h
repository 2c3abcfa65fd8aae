// The one base name of the product family's group library ("KR4GROUP"), through which the file
// functions, the HTTP facades and the cloud clients reach its entry points, and its test hook.
#pragma once

#include <veksys/export.h>

namespace vek::frame {

// The base name the group library loads by: "KR4GROUP" unless a test named a stand-in.
// Thread-safe.
VEK_API const char* GroupLibraryName();

// Test hook: the group library loads by baseName from now on. Call it before the first
// resolution; entry points already resolved stay as they are. Thread-safe.
VEK_API void SetGroupLibraryName(const char* baseName);

// The entry point function of the group library, or null (through the library manager, which
// caches it).
void* GroupLibraryFunction(const char* function);

}  // namespace vek::frame
