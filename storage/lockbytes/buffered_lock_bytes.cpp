// VEKBuffFileILB: a file lock bytes that serves small reads from one block of the file and gathers
// writes over a block that a read filled.
#include <veksys/lockbytes.h>
#include <veksys/trace.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "storage/lockbytes/lock_bytes_internal.h"

using vek::storage::DescriptorOf;

namespace {

// Without VEKSTGM_LARGE a lock bytes ends at this size at most, as the file lock bytes does.
constexpr unsigned long long kSmallArrayEnd = 0xFFFFFFFEull;

ULARGE_INTEGER At(unsigned long long value) {
  ULARGE_INTEGER at;
  at.QuadPart = value;
  return at;
}

}  // namespace

const unsigned long long VEKBuffFileILB::_SizeG = 256;

VEKBuffFileILB::VEKBuffFileILB()
    : m_block(new (std::nothrow) unsigned char[_SizeG]()), m_blockSize(_SizeG), m_blockStart(0), m_valid(0),
      m_state(0) {}

VEKBuffFileILB::VEKBuffFileILB(const char16_t* name, DWORD mode, DWORD creation, HRESULT* result,
                               unsigned long long blockSize, STGErrorInfo* error)
    : VEKFileLockBytes(name, mode, creation, result, error), m_block(nullptr),
      m_blockSize(blockSize != 0 ? blockSize : _SizeG), m_blockStart(0), m_valid(0), m_state(0) {
  // A block is read in one call, whose count is 32-bit.
  if (m_blockSize <= 0xFFFFFFFFull) m_block = new (std::nothrow) unsigned char[m_blockSize]();
  if (m_block == nullptr && result != nullptr && SUCCEEDED(*result)) *result = STG_E_INSUFFICIENTMEMORY;
}

VEKBuffFileILB::~VEKBuffFileILB() {
  if (Dirty()) {
    const HRESULT flushed = FlushCurBck();
    if (FAILED(flushed)) {
      if (m_error != nullptr) m_error->hr = flushed;
      if (QELSysTrace* trace = LockBytesTrace())
        trace->Warning("Error flushing file %s, error code is %x", m_narrowName, unsigned(flushed));
    }
  }
  delete[] m_block;
}

HRESULT VEKBuffFileILB::FlushCurBck() {
  ULONG written = 0;
  const HRESULT hr = VEKFileLockBytes::WriteAt(At(m_blockStart), m_block, ULONG(m_valid), &written);
  if (FAILED(hr) || written != m_valid) return STG_E_WRITEFAULT;  // the block stays, still dirty
  std::memset(m_block, 0, written);
  m_blockStart += written;
  m_state &= ~DWORD{0xF};
  m_valid = 0;
  return S_OK;
}

// Leaves the block unless offset lies in its range (start to start + size, both included); a
// dirty block is written back first, and stays when that fails.
HRESULT VEKBuffFileILB::LeaveBlockUnlessAt(unsigned long long offset) {
  if (offset >= m_blockStart && offset - m_blockStart <= m_blockSize) return S_OK;
  if (Dirty()) {
    const HRESULT flushed = FlushCurBck();
    if (FAILED(flushed)) return flushed;
  }
  m_blockStart = offset;
  m_valid = 0;
  return S_OK;
}

HRESULT VEKBuffFileILB::ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) {
  if (read != nullptr) *read = 0;
  if (m_block == nullptr) return VEKFileLockBytes::ReadAt(offset, buffer, count, read);
  if (const HRESULT left = LeaveBlockUnlessAt(offset.QuadPart); FAILED(left)) return left;
  if (count == 0) return S_OK;
  if (buffer == nullptr) return STG_E_INVALIDPOINTER;
  auto* to = static_cast<unsigned char*>(buffer);
  ULONG done = 0;
  HRESULT hr = S_OK;
  while (done < count) {
    const unsigned long long at = offset.QuadPart + done;
    const unsigned long long position = at - m_blockStart;
    const ULONG left = count - done;
    if (position < m_valid) {
      const ULONG piece = ULONG(std::min<unsigned long long>(left, m_valid - position));
      std::memcpy(to + done, m_block + position, piece);
      done += piece;
      continue;
    }
    if (position == m_valid && m_valid != 0) {  // the block is used up
      if (Dirty()) {
        hr = FlushCurBck();
        if (FAILED(hr)) break;
      }
      m_blockStart += m_valid;
      m_valid = 0;
      continue;
    }
    // A refill, also past the block's data: a dirty block goes back first, or its bytes are lost.
    if (Dirty()) {
      hr = FlushCurBck();
      if (FAILED(hr)) break;
    }
    m_blockStart = at;
    m_valid = 0;
    if (left > m_blockSize) {
      ULONG got = 0;
      hr = VEKFileLockBytes::ReadAt(At(at), to + done, left, &got);
      done += got;
      m_blockStart = at + got;
      if (hr != S_OK || got < left) break;  // a short read is the end of the file
      continue;
    }
    std::memset(m_block, 0, m_blockSize);
    ULONG got = 0;
    hr = VEKFileLockBytes::ReadAt(At(at), m_block, ULONG(m_blockSize), &got);
    m_valid = got;
    if (hr != S_OK || got == 0) break;
    const ULONG piece = std::min<ULONG>(left, got);
    std::memcpy(to + done, m_block, piece);
    done += piece;
    if (got < m_blockSize) break;  // the end of the file: no second read to learn it again
  }
  if (read != nullptr) *read = done;
  return hr;
}

HRESULT VEKBuffFileILB::WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) {
  if (written != nullptr) *written = 0;
  // A gathered write that could never reach the file must not answer S_OK.
  if ((m_stat.grfMode & STGM_ACCESS_MASK) == STGM_READ) return STG_E_ACCESSDENIED;
  if (m_block == nullptr) return VEKFileLockBytes::WriteAt(offset, buffer, count, written);
  if ((m_stat.grfMode & VEKSTGM_LARGE) == 0 && offset.QuadPart + count > kSmallArrayEnd) return STG_E_DOCFILETOOLARGE;
  if (const HRESULT left = LeaveBlockUnlessAt(offset.QuadPart); FAILED(left)) return left;
  if (count > 0 && buffer == nullptr) return STG_E_INVALIDPOINTER;
  const auto* from = static_cast<const unsigned char*>(buffer);
  const unsigned long long position = offset.QuadPart - m_blockStart;
  ULONG done = 0;
  if (m_valid != 0) {
    done = ULONG(std::min<unsigned long long>(count, m_blockSize - position));
    if (done > 0) {
      std::memcpy(m_block + position, from, done);
      m_valid = std::max(m_valid, position + done);
      m_state = (m_state & ~DWORD{0xF}) | 1;
    }
  }
  if (written != nullptr) *written = done;
  if (Dirty() && position + done >= m_blockSize) {
    const HRESULT flushed = FlushCurBck();
    if (FAILED(flushed)) return flushed;
  }
  if (done == count) return S_OK;
  // The rest goes straight to the file; the block is empty here (never used, or full and written).
  ULONG straight = 0;
  const HRESULT hr = VEKFileLockBytes::WriteAt(At(offset.QuadPart + done), from + done, count - done, &straight);
  m_blockStart = offset.QuadPart + done + straight;
  m_valid = 0;
  if (written != nullptr) *written = done + straight;
  return hr;
}

HRESULT VEKBuffFileILB::Flush() { return Dirty() ? FlushCurBck() : S_OK; }

HRESULT VEKBuffFileILB::SetSize(ULARGE_INTEGER size) {
  if ((m_stat.grfMode & STGM_ACCESS_MASK) == STGM_READ) return STG_E_INVALIDFLAG;
  if (DescriptorOf(m_handle) < 0) return S_OK;
  if (Dirty()) {
    const HRESULT flushed = FlushCurBck();
    if (FAILED(flushed)) return flushed;
  }
  // The resize's failure is the caller's to know, as with the file lock bytes.
  const HRESULT hr = VEKFileLockBytes::SetSize(size);
  m_blockStart = size.QuadPart;
  m_valid = 0;
  return hr;
}

HRESULT VEKBuffFileILB::Stat(STATSTG* stat, DWORD flags) {
  const HRESULT hr = VEKFileLockBytes::Stat(stat, flags);
  const unsigned long long known = m_stat.cbSize.QuadPart, end = m_blockStart + m_valid;
  if (stat != nullptr && m_valid != 0 && m_valid < m_blockSize && m_blockStart < known && end > known) {
    m_stat.cbSize.QuadPart = end;
    stat->cbSize.QuadPart = end;
  }
  return hr;
}
