// VEKMapFileLockBytes: a file lock bytes over a shared mapping of its file, remapped in 64 KiB
// steps as writes reach its end.
#include <veksys/lockbytes.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/fs/temp_files.h"
#include "platform/system/errors.h"
#include "storage/lockbytes/lock_bytes_internal.h"

using vek::storage::DescriptorOf;

namespace {

constexpr unsigned long long kMapStep = 0x10000;
// Ends beyond this leave no room for the next mapping step in a file offset.
constexpr unsigned long long kLargestMapEnd = 0x7FFFFFFFFFFF0000ull - 2 * kMapStep;

bool HasWriteAccess(DWORD mode) { return (mode & STGM_ACCESS_MASK) != STGM_READ; }

HRESULT MappingError() { return HRESULT(0x80070000u | (vek::platform::GetLastError() & 0xFFFF)); }

}  // namespace

VEKMapFileLockBytes::VEKMapFileLockBytes() : m_mapping(nullptr), m_view(nullptr), m_capacity(0), m_dataSize(0) {}

VEKMapFileLockBytes::VEKMapFileLockBytes(const char16_t* name, DWORD mode, DWORD creation, HRESULT* result,
                                         STGErrorInfo* error)
    : VEKFileLockBytes(name, mode, creation, result, error), m_mapping(nullptr), m_view(nullptr), m_capacity(0),
      m_dataSize(0) {
  HRESULT opened = S_OK;
  if (result != nullptr) opened = *result;
  if (FAILED(opened) || DescriptorOf(m_handle) < 0) return;
  m_dataSize = m_stat.cbSize.QuadPart;
  const HRESULT hr = MapFile(m_stat.grfMode, m_dataSize != 0 ? m_dataSize : kMapStep);
  if (result != nullptr) *result = hr;
}

VEKMapFileLockBytes::~VEKMapFileLockBytes() {
  CloseMapFile();
  // The file loses the slack of the last step (nothing for a reader, which SetSize refuses).
  ULARGE_INTEGER size;
  size.QuadPart = m_dataSize;
  if (DescriptorOf(m_handle) >= 0) VEKFileLockBytes::SetSize(size);
}

HRESULT VEKMapFileLockBytes::MapFile(DWORD mode, unsigned long long size) {
  const int fd = DescriptorOf(m_handle);
  if (fd < 0) return STG_E_INVALIDHANDLE;
  const DWORD access = mode & STGM_ACCESS_MASK;
  if (access > STGM_READWRITE) return STG_E_INVALIDFUNCTION;
  if (m_mapping == nullptr) {
    m_mapping = new (std::nothrow) vek::platform::MappedFile;
    if (m_mapping == nullptr) return E_OUTOFMEMORY;
  }
  // The old view stays until the new one stands: a failed growth leaves the bytes mapped and the
  // capacity as it was, so later calls never meet a missing view.
  if (!m_mapping->Map(fd, size, access != STGM_READ)) return MappingError();
  m_view = static_cast<unsigned char*>(m_mapping->Data());
  m_capacity = size;
  return S_OK;
}

HRESULT VEKMapFileLockBytes::CloseMapFile() {
  delete m_mapping;
  m_mapping = nullptr;
  m_view = nullptr;
  m_capacity = 0;
  return S_OK;
}

HRESULT VEKMapFileLockBytes::ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) {
  return vek::storage::ReadFromMemory(m_view, m_dataSize, offset, buffer, count, read);
}

HRESULT VEKMapFileLockBytes::WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) {
  if (written != nullptr) *written = 0;
  if (!HasWriteAccess(m_stat.grfMode)) return STG_E_ACCESSDENIED;
  if (offset.QuadPart > kLargestMapEnd || offset.QuadPart + count > kLargestMapEnd) return STG_E_DOCFILETOOLARGE;
  const unsigned long long end = offset.QuadPart + count;
  if (end >= m_capacity || m_view == nullptr) {
    ULARGE_INTEGER size;
    size.QuadPart = (end & ~(kMapStep - 1)) + kMapStep;
    const HRESULT grown = SetSize(size);
    if (FAILED(grown)) return grown;
  }
  if (count > 0) {
    if (buffer == nullptr) return STG_E_INVALIDPOINTER;
    std::memcpy(m_view + offset.QuadPart, buffer, count);
  }
  if (written != nullptr) *written = count;
  if (end >= m_dataSize) {
    m_dataSize = end;
    m_stat.cbSize.QuadPart = end;
  }
  return S_OK;
}

HRESULT VEKMapFileLockBytes::Flush() { return S_OK; }

HRESULT VEKMapFileLockBytes::SetSize(ULARGE_INTEGER size) {
  if (!HasWriteAccess(m_stat.grfMode)) return STG_E_ACCESSDENIED;
  const unsigned long long wanted = size.QuadPart;
  if (wanted > kLargestMapEnd) return STG_E_DOCFILETOOLARGE;
  const unsigned long long next = (wanted & ~(kMapStep - 1)) + kMapStep;
  const unsigned long long capacity = wanted <= m_capacity && m_capacity < next ? m_capacity : next;
  if (m_capacity < capacity || m_view == nullptr) {
    const HRESULT mapped = MapFile(m_stat.grfMode, capacity);
    if (FAILED(mapped)) return mapped;
  }
  if (wanted < m_dataSize) {
    // The bytes cut off stay in the file until destruction: zeroed, a later write past them
    // leaves zeros between, as a file cut and grown again does.
    std::memset(m_view + wanted, 0, m_dataSize - wanted);
    m_dataSize = wanted;
  }
  m_capacity = capacity;
  m_stat.cbSize.QuadPart = m_dataSize;
  return S_OK;
}

HRESULT VEKMapFileLockBytes::Stat(STATSTG* stat, DWORD flags) {
  if (stat == nullptr) return STG_E_INVALIDPOINTER;
  *stat = m_stat;
  stat->pwcsName = nullptr;
  if ((flags & 0xF0) != VEKSTATFLAG_NOREFRESH && (flags & 0xF) != STATFLAG_NONAME && m_stat.pwcsName != nullptr)
    stat->pwcsName = vek::storage::DuplicateStatName(m_stat.pwcsName);
  return S_OK;
}
