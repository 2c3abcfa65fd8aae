// Narrow-text access to single registry values for the HTTP tools: names and paths are UTF-8,
// results are the registry's Win32 codes (0 on success).
#pragma once

#include <veksys/export.h>
#include <veksys/registry.h>
#include <veksys/wintypes.h>

namespace vek::http {

// A REG_SZ value as UTF-8 into buffer (size bytes, NUL included); ERROR_MORE_DATA when it does not
// fit, size then the bytes needed. E_FAIL when the key cannot be opened for reading.
VEK_API LONG ReadTextValue(HKEY root, const char* keyPath, const char* valueName, char* buffer, unsigned long& size);
// A 4-byte value; E_FAIL when the key cannot be opened for reading.
VEK_API LONG ReadDwordValue(HKEY root, const char* keyPath, const char* valueName, DWORD* value);
// Creates or opens keyPath with all access and options, then writes valueName as REG_DWORD:
// *createError is the failure to create (0 when created or opened), the result that of the write.
VEK_API LONG WriteDwordValue(HKEY root, const char* keyPath, DWORD options, const char* valueName, DWORD value,
                     LONG* createError);

}  // namespace vek::http
