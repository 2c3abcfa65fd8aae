// VEKFileLockBytesEx: a file lock bytes whose reads and writes go to their offset through the
// positioned primitives.
#include <veksys/lockbytes.h>

#include "storage/lockbytes/lock_bytes_internal.h"

namespace {

// Sends each read and write with its own offset on the base class's handle, which the constructor
// opens with VEKSTG_OVERLAPPED added.
constexpr unsigned long long kSmallArrayEnd = 0xFFFFFFFEull;
constexpr DWORD kFailedCount = 0xFFFFFFFFu;

}  // namespace

VEKFileLockBytesEx::VEKFileLockBytesEx(const char16_t* name, DWORD mode, DWORD creation, HRESULT* result,
                                       STGErrorInfo* error)
    : VEKFileLockBytes(name, mode, creation | VEKSTG_OVERLAPPED, result, error) {}

HRESULT VEKFileLockBytesEx::ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) {
  const DWORD done = FileReadEx(m_handle, buffer, count, offset.QuadPart);
  // A failed read reports zero bytes, not the 0xFFFFFFFF marker. A short read still returns S_OK,
  // so the caller must look at the count.
  if (read != nullptr) *read = done == kFailedCount ? 0 : done;
  return done == kFailedCount ? STG_E_READFAULT : S_OK;
}

HRESULT VEKFileLockBytesEx::WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) {
  if (written != nullptr) *written = 0;
  // Without VEKSTGM_LARGE the write may end at 0xFFFFFFFE at most: from offset 0xFFFFFFF0, 14
  // bytes pass and 15 are refused before the file is touched.
  if ((m_stat.grfMode & VEKSTGM_LARGE) == 0 && offset.QuadPart + count > kSmallArrayEnd) return STG_E_DOCFILETOOLARGE;
  if (FileWriteEx(m_handle, buffer, count, offset.QuadPart) != count) return vek::storage::StorageError();
  if (written != nullptr) *written = count;
  return S_OK;
}

HRESULT VEKFileLockBytesEx::Stat(STATSTG* stat, DWORD flags) {
  if (stat == nullptr) return STG_E_INVALIDPARAMETER;
  return VEKFileLockBytes::Stat(stat, flags);
}
