// VEKFileLockBytes: ILockBytes over one file handle, each read and write at its own offset.
#include <veksys/lockbytes.h>
#include <veksys/syserrors.h>
#include <veksys/trace.h>
#include <veksys/unicodestring.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/fs/file_io.h"
#include "platform/fs/file_ops.h"
#include "platform/system/errors.h"
#include "storage/lockbytes/lock_bytes_internal.h"

using vek::storage::DescriptorOf;
using vek::storage::StorageError;

namespace {

// Without VEKSTGM_LARGE a lock bytes ends at this size at most (0xFFFFFFFF stays unused).
constexpr unsigned long long kSmallArrayEnd = 0xFFFFFFFEull;

bool HasWriteAccess(DWORD mode) { return (mode & STGM_ACCESS_MASK) != STGM_READ; }

// The low half takes the lower 32 bits and the high half the rest: 0x01D0000000000005 becomes low
// 5 and high 0x01D00000.
FILETIME ToFileTime(uint64_t value) { return FILETIME{DWORD(value), DWORD(value >> 32)}; }

}  // namespace

// With no handle, ReadAt and WriteAt answer STG_E_SEEKERROR, Flush does nothing and answers S_OK,
// and the destructor closes nothing.
VEKFileLockBytes::VEKFileLockBytes() : m_handle(INVALID_HANDLE_VALUE), m_narrowName(nullptr), m_error(nullptr) {
  InitStat(&m_stat);
}

// A constructor returns nothing, so the outcome goes to *result when the caller gave one. The
// error record is borrowed, not owned: the destructor writes flush and close failures into it, so
// it has to outlive this object.
VEKFileLockBytes::VEKFileLockBytes(const char16_t* name, DWORD mode, DWORD creation, HRESULT* result,
                                   STGErrorInfo* error)
    : m_handle(INVALID_HANDLE_VALUE), m_narrowName(nullptr), m_error(error) {
  InitStat(&m_stat);
  HRESULT hr = S_OK;
  // Both ways of making the narrow name hand over a buffer that the destructor frees with operator
  // delete.
  if (name == nullptr) {
    hr = STG_E_INVALIDPOINTER;
  } else if ((mode & VEKSTGM_NONAMEFILTER) == 0) {
    hr = QELSysNameFilter(name, &m_narrowName, 1);
  } else if (FAILED(VEKConvertUcsToStr(reinterpret_cast<const unsigned short*>(name), &m_narrowName, 0))) {
    hr = STG_E_INSUFFICIENTMEMORY;
  }
  if (SUCCEEDED(hr)) {
    // The wide name opens a plain file; the narrow one serves the download and the trace texts.
    hr = FileOpenOrDownload(name, m_narrowName, mode, creation, &m_handle);
    if (QELSysTrace* trace = LockBytesTrace())
      trace->Info("Just tried to open file %s, return code is %x", m_narrowName, unsigned(hr));
  }
  // The mode is recorded after a successful open, because WriteAt, SetSize and the destructor read
  // it from m_stat.
  if (SUCCEEDED(hr)) {
    m_stat.pwcsName = vek::storage::DuplicateStatName(name);
    m_stat.grfMode = mode;
    vek::platform::FileInformation info;
    // A failed query does not fail the open: size and times then keep what InitStat gave them.
    if (vek::platform::GetFileInformationOfDescriptor(DescriptorOf(m_handle), info) == 0) {
      m_stat.cbSize.QuadPart = info.size;
      m_stat.mtime = ToFileTime(info.lastWriteTime);
      m_stat.ctime = ToFileTime(info.creationTime);
      m_stat.atime = ToFileTime(info.lastAccessTime);
    }
  }
  if (result != nullptr) *result = hr;
}

// The flush has to come before the close, which gives up the descriptor. It is left out for a
// read-only mode and for VEKSTGM_NOFLUSH. When both steps fail, the close's error replaces the
// flush's in m_error.
VEKFileLockBytes::~VEKFileLockBytes() {
  CoTaskMemFree(m_stat.pwcsName);
  m_stat.pwcsName = nullptr;
  QELSysTrace* const trace = LockBytesTrace();
  // A lock bytes that never opened a file has nothing to flush or close, and so no error to report.
  if (DescriptorOf(m_handle) >= 0) {
    if (HasWriteAccess(m_stat.grfMode) && (m_stat.grfMode & VEKSTGM_NOFLUSH) == 0) {
      const HRESULT flushed = FileFlush(m_handle);
      if (FAILED(flushed)) {
        if (m_error != nullptr) m_error->hr = flushed;
        if (trace != nullptr) trace->Warning("Error flushing file %s, error code is %x", m_narrowName, unsigned(flushed));
      }
    }
    if (FAILED(FileClose(m_handle, m_stat.grfMode))) {
      // The code is taken from the last error, so it is fetched before the trace call, which could
      // change that.
      const HRESULT closing = StorageError();
      if (m_error != nullptr) m_error->hr = closing;
      if (trace != nullptr) trace->Warning("Error closing file %s, error code is %x", m_narrowName, unsigned(closing));
    }
  }
  ::operator delete(m_narrowName);
  m_narrowName = nullptr;
  m_error = nullptr;
  m_handle = INVALID_HANDLE_VALUE;
}

HRESULT VEKFileLockBytes::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_VEKILockBytes || iid == IID_IUnknown) {
    AddRef();
    *object = static_cast<VEKILockBytes*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG VEKFileLockBytes::AddRef() { return m_count.Add(); }

// The count is kept in a local because no member may be touched once the object has deleted
// itself.
ULONG VEKFileLockBytes::Release() {
  const ULONG left = m_count.Drop();
  if (left == 0) delete this;
  return left;
}

// Reads and writes name their offset to the kernel (pread, pwrite): the same bytes as a seek and
// a transfer, in one call and with no position left behind. The seek's refusals stay the seek's:
// an offset past the largest file offset, a file that has no offsets (ESPIPE), no handle.
HRESULT VEKFileLockBytes::ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) {
  if (read != nullptr) *read = 0;
  const int fd = DescriptorOf(m_handle);
  // An offset above INT64_MAX would turn negative in the cast to int64_t below.
  if (fd < 0 || offset.QuadPart > uint64_t(INT64_MAX)) return STG_E_SEEKERROR;
  size_t done = 0;
  // Reaching the end of the file is no error: the result is S_OK with *read below count, which
  // VEKBuffFileILB::ReadAt takes as the end. After a real error *read stays 0.
  if (const int err = vek::platform::ReadFully(fd, buffer, count, int64_t(offset.QuadPart), &done))
    return err == ESPIPE ? STG_E_SEEKERROR : STG_E_READFAULT;
  if (read != nullptr) *read = ULONG(done);
  return S_OK;
}

HRESULT VEKFileLockBytes::WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) {
  if (written != nullptr) *written = 0;
  const int fd = DescriptorOf(m_handle);
  if (fd < 0 || offset.QuadPart > uint64_t(INT64_MAX)) return STG_E_SEEKERROR;
  // The limit applies to the end of the write: at offset 0xFFFFFFF0, 14 bytes end at 0xFFFFFFFE
  // and pass, 15 are refused. The sum cannot wrap, since the offset was held to INT64_MAX above.
  if ((m_stat.grfMode & VEKSTGM_LARGE) == 0 && offset.QuadPart + count > kSmallArrayEnd) return STG_E_DOCFILETOOLARGE;
  size_t done = 0;
  if (const int err = vek::platform::WriteFully(fd, buffer, count, int64_t(offset.QuadPart), &done))
    return err == ESPIPE ? STG_E_SEEKERROR : StorageError();
  if (written != nullptr) *written = count;
  return S_OK;
}

HRESULT VEKFileLockBytes::Flush() { return DescriptorOf(m_handle) >= 0 ? FileFlush(m_handle) : S_OK; }

HRESULT VEKFileLockBytes::SetSize(ULARGE_INTEGER size) {
  // The mode is tested before the handle, so a read-only object refuses even when it has no file.
  if (!HasWriteAccess(m_stat.grfMode)) return STG_E_INVALIDFLAG;
  if (DescriptorOf(m_handle) < 0) return S_OK;
  if ((m_stat.grfMode & VEKSTGM_LARGE) == 0 && size.QuadPart > kSmallArrayEnd) return STG_E_DOCFILETOOLARGE;
  // A failed resize is the caller's to know: the array does not have the size asked for.
  return FileResize(m_handle, size.QuadPart);
}

HRESULT VEKFileLockBytes::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_UNIMPLEMENTEDFUNCTION; }

HRESULT VEKFileLockBytes::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_UNIMPLEMENTEDFUNCTION; }

// The second hex digit of flags chooses between the cached record and a fresh size, the lowest one
// whether the name is wanted. The refresh covers the size; the times stay as they were at the
// open.
HRESULT VEKFileLockBytes::Stat(STATSTG* stat, DWORD flags) {
  if (stat == nullptr) return STG_E_INVALIDPOINTER;
  if ((flags & 0xF0) == VEKSTATFLAG_NOREFRESH) {
    *stat = m_stat;
    // The copied struct still points at this object's own name; clearing it keeps the caller from
    // freeing that buffer.
    stat->pwcsName = nullptr;
    return S_OK;
  }
  HRESULT hr = S_OK;
  vek::platform::FileInformation info;
  const int fd = DescriptorOf(m_handle);
  if (fd < 0) {
    hr = STG_E_INVALIDHANDLE;
  } else if (const int err = vek::platform::GetFileInformationOfDescriptor(fd, info)) {
    // The query returns an errno value, which must become the last error before StorageError can
    // convert it. The caller still gets the last known record along with the failure.
    vek::platform::SetLastErrorFromErrno(err);
    hr = StorageError();
  } else {
    m_stat.cbSize.QuadPart = info.size;
  }
  *stat = m_stat;
  stat->pwcsName = nullptr;
  // The caller receives its own copy of the name and has to free it with CoTaskMemFree.
  if ((flags & 0xF) != STATFLAG_NONAME && m_stat.pwcsName != nullptr)
    stat->pwcsName = vek::storage::DuplicateStatName(m_stat.pwcsName);
  return hr;
}
