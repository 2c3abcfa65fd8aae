// Lock bytes in memory: VEKMemLockBytes over one heap buffer, VEKSegMemLockBytes over a
// multi-buffer, and the functions that make them and reach their memory.
#include <veksys/memlockbytes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "storage/lockbytes/lock_bytes_internal.h"

namespace {

// Serves lock-bytes calls from memory, in two ways. One object keeps a single heap block: writes
// that reach its capacity go through Resize, which reallocates in steps, while the data size is
// tracked apart from the capacity. The other passes reads, writes and resizes on to a
// reference-counted multi-buffer, which it locks while attached and unlocks on Close or the last
// Release. Both keep a status record that Stat copies out without a name. The free functions build
// these objects and fetch the heap block back from the first kind.
constexpr unsigned long long kGrowthStep = 0x10000;
// Memory lock bytes count in 32 bits: the last byte lies at 0xFFFFFFFE at the most.
constexpr unsigned long long kLargestMemEnd = 0xFFFFFFFFull;

HRESULT NotImplemented() { return STG_E_UNIMPLEMENTEDFUNCTION; }

HRESULT CopyRecord(STATSTG* to, const STATSTG& record) {
  if (to == nullptr) return STG_E_INVALIDPOINTER;
  *to = record;
  // The name string belongs to the object, whose destructor frees it, so the copy must not carry
  // the pointer out to a caller who would free it too.
  to->pwcsName = nullptr;
  return S_OK;
}

}  // namespace

VEKMemLockBytes::VEKMemLockBytes() : m_buffer(nullptr), m_capacity(0), m_dataSize(0) {
  InitStat(&m_stat);
  m_stat.type = STGTY_LOCKBYTES;
}

// Takes the block as it is, without copying: capacity and data size both start at size, so the
// first write that reaches the end reallocates it. The block must therefore come from malloc or
// realloc. A nonzero owns is kept as STGM_DELETEONRELEASE in the record, where the destructor
// looks for it.
VEKMemLockBytes::VEKMemLockBytes(int owns, void* buffer, unsigned long long size, HRESULT* result)
    : VEKMemLockBytes() {
  if (owns != 0) m_stat.grfMode |= STGM_DELETEONRELEASE;
  if (buffer != nullptr) {
    m_buffer = static_cast<unsigned char*>(buffer);
    m_capacity = m_dataSize = size;
    m_stat.cbSize.QuadPart = size;
  }
  if (result != nullptr) *result = S_OK;
}

VEKMemLockBytes::~VEKMemLockBytes() {
  // Without the flag the block outlives the object, so a pointer fetched through GiveMem stays
  // usable and someone else has to free it.
  if ((m_stat.grfMode & STGM_DELETEONRELEASE) != 0) std::free(m_buffer);
  CoTaskMemFree(m_stat.pwcsName);
}

HRESULT VEKMemLockBytes::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_VEKILockBytes2 || iid == IID_VEKMemLockBytes || iid == IID_VEKILockBytes || iid == IID_IUnknown) {
    AddRef();
    *object = static_cast<VEKILockBytes2*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG VEKMemLockBytes::AddRef() { return m_count.Add(); }

ULONG VEKMemLockBytes::Release() {
  const ULONG left = m_count.Drop();
  if (left == 0) delete this;
  return left;
}

HRESULT VEKMemLockBytes::ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) {
  // After a SetSize below the data size the buffer ends before the data: the capacity bounds a read.
  return vek::storage::ReadFromMemory(m_buffer, std::min(m_dataSize, m_capacity), offset, buffer, count, read);
}

HRESULT VEKMemLockBytes::WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) {
  if (written != nullptr) *written = 0;
  // Summed in 64 bits: a 32-bit end would wrap below the capacity and skip the growth.
  if (offset.QuadPart > kLargestMemEnd || offset.QuadPart + count > kLargestMemEnd) return STG_E_DOCFILETOOLARGE;
  const unsigned long long end = offset.QuadPart + count;
  if (end >= m_capacity) {
    // Rounds up to the next 64 KiB step, strictly above end: 100 bytes at offset 65500 end at
    // 65600, and 65600 / 65536 + 1 = 2 steps give 131072 bytes. An end exactly on a step gets one
    // step more.
    const HRESULT grown = Resize((end / kGrowthStep + 1) * kGrowthStep);
    if (FAILED(grown)) return grown;
  }
  if (count > 0) {
    // The check follows the growth, so a null buffer with a nonzero count may leave a larger
    // capacity behind, but the data size stays as it was.
    if (buffer == nullptr) return STG_E_INVALIDPOINTER;
    std::memcpy(m_buffer + offset.QuadPart, buffer, count);
  }
  if (written != nullptr) *written = count;
  // The data size never shrinks here. A write of no bytes past the data still moves it, up to the
  // offset.
  if (end > m_dataSize) m_dataSize = end;
  m_stat.cbSize.QuadPart = m_dataSize;
  return S_OK;
}

HRESULT VEKMemLockBytes::SetSize(ULARGE_INTEGER size) {
  if (size.QuadPart > kLargestMemEnd) return STG_E_DOCFILETOOLARGE;
  return Resize(size.QuadPart);
}

// Changes the capacity and leaves m_dataSize alone, which is why readers take the smaller of the
// two. Size 0 frees the block, a size within the capacity may trim it, and a larger one grows it
// to exactly that size; rounding up for growth is done by WriteAt.
HRESULT VEKMemLockBytes::Resize(unsigned long long size) {
  unsigned long long target = size;
  if (m_buffer != nullptr && size == 0) {
    std::free(m_buffer);
    m_buffer = nullptr;
  } else if (m_buffer != nullptr && size <= m_capacity) {
    // Trimming keeps whole steps: with 196608 bytes held, a size of 70000 gives a target of
    // 131072. The minimum stops a small block from growing: with 100 bytes held, a size of 10
    // leaves 100 and skips the realloc.
    target = std::min(m_capacity, (size / kGrowthStep + 1) * kGrowthStep);
    if (target != m_capacity) {
      auto* smaller = static_cast<unsigned char*>(std::realloc(m_buffer, target));
      if (smaller == nullptr) return STG_E_INSUFFICIENTMEMORY;
      m_buffer = smaller;
    }
  } else if (size > 0) {
    auto* larger = static_cast<unsigned char*>(std::realloc(m_buffer, size));
    // A failed realloc leaves the old block valid, so m_buffer and m_capacity still describe it
    // and the object stays usable.
    if (larger == nullptr) return STG_E_INSUFFICIENTMEMORY;
    // Bytes between the data and a later write's offset read as zeros, never as old heap memory.
    const unsigned long long kept = m_buffer != nullptr ? m_capacity : 0;
    std::memset(larger + kept, 0, size - kept);
    m_buffer = larger;
  }
  m_capacity = m_buffer != nullptr ? target : 0;
  m_stat.cbSize.QuadPart = m_dataSize;
  return S_OK;
}

HRESULT VEKMemLockBytes::Flush() { return NotImplemented(); }

HRESULT VEKMemLockBytes::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return NotImplemented(); }

HRESULT VEKMemLockBytes::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return NotImplemented(); }

HRESULT VEKMemLockBytes::Stat(STATSTG* stat, DWORD) { return CopyRecord(stat, m_stat); }

HRESULT VEKMemLockBytes::Open(DWORD, DWORD, unsigned long long, ULARGE_INTEGER*) { return S_OK; }

HRESULT VEKMemLockBytes::Close(DWORD) { return S_OK; }

HRESULT VEKMemLockBytes::Purge() { return S_OK; }

// Lends the block itself, not a copy. A later write or SetSize may move or free it, so the pointer
// has to be fetched again after either.
HRESULT VEKMemLockBytes::GiveMem(void** buffer, unsigned long long* size) {
  if (buffer != nullptr) *buffer = m_buffer;
  // The bytes the buffer holds: after a SetSize below the data size, the capacity.
  if (size != nullptr) *size = std::min(m_dataSize, m_capacity);
  return S_OK;
}

VEKSegMemLockBytes::VEKSegMemLockBytes() : VEKSegMemLockBytes(nullptr, nullptr) {}

// Attaches to a buffer only when it is unlocked, taking a reference and the lock. If it is locked
// already, the result is E_ACCESSDENIED and m_buffer stays null, a state the other methods test
// for.
VEKSegMemLockBytes::VEKSegMemLockBytes(QELSysMultiBuffer* buffer, HRESULT* result) : m_size(0), m_buffer(nullptr) {
  InitStat(&m_stat);
  m_stat.type = STGTY_LOCKBYTES;
  HRESULT hr = S_OK;
  if (buffer == nullptr) {
    // A buffer of its own: the creation's reference is the object's, and no one else can lock it.
    hr = QELSysCreateMultiBuffer(&m_buffer, 0, 0x2);
  } else if (buffer->getLock() == 0) {
    buffer->GetSize(&m_size);
    m_stat.cbSize.QuadPart = m_size;
    buffer->AddRef();
    buffer->setLock(1);
    m_buffer = buffer;
  } else {
    hr = E_ACCESSDENIED;
  }
  if (result != nullptr) *result = hr;
}

VEKSegMemLockBytes::~VEKSegMemLockBytes() {
  if (m_buffer != nullptr && (m_stat.grfMode & STGM_DELETEONRELEASE) != 0) m_buffer->Release();
  m_buffer = nullptr;
  CoTaskMemFree(m_stat.pwcsName);
}

HRESULT VEKSegMemLockBytes::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_VEKILockBytes || iid == IID_VEKSegMemLockBytes || iid == IID_VEKILockBytes2 || iid == IID_IUnknown) {
    AddRef();
    *object = static_cast<VEKILockBytes2*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// Each reference to this object is matched by one on the multi-buffer, so AddRef and Release here
// must stay paired step for step.
ULONG VEKSegMemLockBytes::AddRef() {
  if (m_buffer != nullptr) m_buffer->AddRef();
  return m_count.Add();
}

ULONG VEKSegMemLockBytes::Release() {
  const ULONG left = m_count.Drop();
  if (left > 0) {
    if (m_buffer != nullptr) m_buffer->Release();
    return left;
  }
  if (m_buffer != nullptr) {
    // Unlocking comes before the release, since that release may destroy the buffer. Clearing the
    // pointer afterwards keeps the destructor from releasing it a second time.
    m_buffer->setLock(0);
    m_buffer->Release();
    m_buffer = nullptr;
  }
  delete this;
  return 0;
}

// Without a buffer this reads as empty: S_OK and no bytes, whereas WriteAt and SetSize fail.
HRESULT VEKSegMemLockBytes::ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) {
  unsigned long long done = 0;
  const HRESULT hr = m_buffer != nullptr ? m_buffer->CopyFrom(offset.QuadPart, buffer, count, &done) : S_OK;
  if (read != nullptr) *read = ULONG(done);
  return hr;
}

HRESULT VEKSegMemLockBytes::WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) {
  if (written != nullptr) *written = 0;
  if (m_buffer == nullptr) return STG_E_WRITEFAULT;
  unsigned long long done = 0;
  // CopyToInt rather than CopyTo, because CopyTo refuses a locked buffer, and the lock is this
  // object's own.
  const HRESULT hr = m_buffer->CopyToInt(offset.QuadPart, buffer, count, &done);
  if (FAILED(hr)) return hr;
  if (written != nullptr) *written = ULONG(done);
  // The write may have extended the buffer, so the size is asked for again rather than worked out
  // here.
  m_buffer->GetSize(&m_size);
  m_stat.cbSize.QuadPart = m_size;
  return hr;
}

// Makes room without raising the buffer's data size, which moves up only when bytes are written.
HRESULT VEKSegMemLockBytes::SetSize(ULARGE_INTEGER size) {
  return m_buffer != nullptr ? m_buffer->ReallocInt(size.QuadPart) : STG_E_INVALIDHANDLE;
}

HRESULT VEKSegMemLockBytes::Flush() { return NotImplemented(); }

HRESULT VEKSegMemLockBytes::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return NotImplemented(); }

HRESULT VEKSegMemLockBytes::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return NotImplemented(); }

HRESULT VEKSegMemLockBytes::Stat(STATSTG* stat, DWORD) { return CopyRecord(stat, m_stat); }

HRESULT VEKSegMemLockBytes::Open(DWORD, DWORD, unsigned long long, ULARGE_INTEGER*) { return S_OK; }

HRESULT VEKSegMemLockBytes::Close(DWORD) {
  // Gives up the lock but not the reference: other holders can change the buffer again, and this
  // object still reaches it.
  if (m_buffer != nullptr) m_buffer->setLock(0);
  return S_OK;
}

HRESULT VEKSegMemLockBytes::Purge() { return S_OK; }

HRESULT QELSysCreateILockBytesOnBuffers(VEKILockBytes** lockBytes, QELSysMultiBuffer* buffer) {
  if (lockBytes == nullptr) return E_POINTER;
  *lockBytes = nullptr;
  if (buffer == nullptr) return E_INVALIDARG;
  HRESULT hr = S_OK;
  auto* made = new (std::nothrow) VEKSegMemLockBytes(buffer, &hr);
  if (made == nullptr) return E_OUTOFMEMORY;
  *lockBytes = made;
  // A locked buffer yields both E_ACCESSDENIED and an object without a buffer, which the caller
  // still has to release.
  return hr;
}

HRESULT QELCreateMemILockBytes(VEKILockBytes** lockBytes, void* buffer, unsigned long long size, int owns) {
  if (lockBytes == nullptr) return E_POINTER;
  *lockBytes = nullptr;
  // A null buffer with size 0 is allowed and makes an empty object, which allocates its block on
  // the first write.
  if (size != 0 && buffer == nullptr) return E_INVALIDARG;
  auto* made = new (std::nothrow) VEKMemLockBytes(owns, buffer, size, nullptr);
  if (made == nullptr) return E_OUTOFMEMORY;
  *lockBytes = made;
  return S_OK;
}

HRESULT QELGetMemFromILockBytes(VEKILockBytes* lockBytes, void** buffer, unsigned long long* size) {
  if (lockBytes == nullptr) return E_FAIL;
  void* object = nullptr;
  // The identifier sorts out the heap-block kind: the multi-buffer kind does not answer to it and
  // ends in STG_E_INVALIDPARAMETER.
  if (FAILED(lockBytes->QueryInterface(IID_VEKMemLockBytes, &object)) || object == nullptr)
    return STG_E_INVALIDPARAMETER;
  // QueryInterface stored a VEKILockBytes2 pointer, so the cast has to go back through that type
  // before it steps down to the class.
  auto* memory = static_cast<VEKMemLockBytes*>(static_cast<VEKILockBytes2*>(object));
  memory->GiveMem(buffer, size);
  // Drops only the reference QueryInterface added; the block stays reachable as long as the caller
  // keeps lockBytes.
  memory->Release();
  return S_OK;
}

// Uses malloc, as VEKMemLockBytes reallocates and frees its block with the same family, so memory
// from here can be handed to QELCreateMemILockBytes.
HRESULT QELMemAlloc(void** address, size_t size) {
  if (address == nullptr) return E_POINTER;
  *address = std::malloc(size);
  return S_OK;
}

HRESULT QELMemFree(void* address) {
  if (address == nullptr) return STG_E_INVALIDPARAMETER;
  std::free(address);
  return S_OK;
}
