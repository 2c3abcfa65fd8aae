// What the lock-bytes sources share: a HANDLE holds the descriptor of platform::OpenFileHandle,
// the open behind FileOpen with the layer flags a caller may add, and the status name's copy.
#pragma once

#include <cstdint>
#include <cstring>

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

// The ReadAt of a lock bytes over memory: up to count bytes of the end bytes at data from offset
// into buffer (none at or past the end, or without data); *read (may be null) gets the count. S_OK.
inline HRESULT ReadFromMemory(const unsigned char* data, unsigned long long end, ULARGE_INTEGER offset, void* buffer,
                              ULONG count, ULONG* read) {
  ULONG done = 0;
  if (data != nullptr && buffer != nullptr && offset.QuadPart < end) {
    done = end - offset.QuadPart < count ? ULONG(end - offset.QuadPart) : count;
    std::memcpy(buffer, data + offset.QuadPart, done);
  }
  if (read != nullptr) *read = done;
  return S_OK;
}

// A CoTaskMemAlloc copy of a NUL-terminated name; null without memory.
char16_t* DuplicateStatName(const char16_t* name);

}  // namespace vek::storage
