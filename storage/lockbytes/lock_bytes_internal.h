// What the lock-bytes sources share: a HANDLE holds the descriptor of platform::OpenFileHandle,
// the open behind FileOpen with the layer flags a caller may add, and the status name's copy.
#pragma once

#include <cstdint>

#include <veksys/lockbytes.h>
#include <veksys/wintypes.h>

namespace vek::storage {

// The descriptor of a handle; -1 for INVALID_HANDLE_VALUE, null and other values that hold none.
inline int DescriptorOf(HANDLE handle) {
  const auto value = reinterpret_cast<intptr_t>(handle);
  return value > 0 && value <= INT32_MAX ? static_cast<int>(value) : -1;
}

inline HANDLE HandleOf(int fd) { return fd > 0 ? reinterpret_cast<HANDLE>(intptr_t{fd}) : INVALID_HANDLE_VALUE; }

// FileOpen with extra layer flags of platform/fs/file_io.h (FILE_FLAG_OPEN_REPARSE_POINT for a
// temporary name that must not lead elsewhere).
HRESULT OpenLockBytesFile(const char16_t* wideName, DWORD mode, DWORD creation, DWORD extraFlags, HANDLE* handle);

// The last error as a storage result, QELConvertError(GetLastError(), 3).
HRESULT StorageError();

// A CoTaskMemAlloc copy of a NUL-terminated name; null without memory.
char16_t* DuplicateStatName(const char16_t* name);

}  // namespace vek::storage
