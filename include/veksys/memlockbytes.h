// Byte arrays in memory behind the lock-bytes interfaces: VEKMemLockBytes, one heap buffer grown
// in 64 KiB steps that can hand its memory out, and VEKSegMemLockBytes, a view on a
// QELSysMultiBuffer (a counted chain of equal segments that several objects share and one lock
// bytes at a time writes through), with the functions that make them and reach their memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include <veksys/export.h>
#include <veksys/lockbytes.h>

// A chain of equal-sized memory segments: size is the highest end written. Offsets, sizes and
// counts are 64-bit. The reference count is atomic; nothing else is guarded (callers serialise
// their use of one multi-buffer). The lock flag records that a lock bytes writes through the
// buffer: while it is set, CopyTo and Realloc answer E_ACCESSDENIED; CopyToInt and ReallocInt,
// the lock bytes' own, ignore it, and CopyFrom never looks at it.
class VEK_API QELSysMultiBuffer {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;  // the Release that reaches 0 destroys the buffer
  virtual HRESULT Realloc(unsigned long long size) = 0;
  virtual HRESULT CopyTo(unsigned long long offset, const void* source, unsigned long long count,
                         unsigned long long* written) = 0;
  // count bytes from offset, up to the size: E_FAIL for a null destination or an offset past the
  // size (or below the lowest offset kept), S_OK with 0 at the size and without segments.
  virtual HRESULT CopyFrom(unsigned long long offset, void* destination, unsigned long long count,
                           unsigned long long* read) = 0;
  virtual HRESULT GetSize(unsigned long long* size) = 0;  // E_FAIL for null
  virtual HRESULT GetBuffersInfo(ULONG* segmentCount, unsigned long long* segmentSize) = 0;
  virtual HRESULT GetBuffer(ULONG index, void** segment) = 0;  // E_FAIL past the segments
  // The plain buffer forgets its data (size 0, segments kept); the zip buffer frees its first n
  // segments, and reads and writes below them are refused from then on. This version: E_FAIL.
  virtual HRESULT FlushBuffer(int n);
  virtual void setLock(int lock) = 0;
  virtual int getLock() = 0;
  // Writes count bytes at offset, growing the buffer first as needed; *written receives count.
  // An end beyond 64 bits is STG_E_DOCFILETOOLARGE, a shortage STG_E_INSUFFICIENTMEMORY.
  virtual HRESULT CopyToInt(unsigned long long offset, const void* source, unsigned long long count,
                            unsigned long long* written) = 0;
  // size / segment size + 1 segments (so a multiple of the segment size keeps one more); a
  // shrink cuts the size to what the segments hold.
  virtual HRESULT ReallocInt(unsigned long long size) = 0;

 protected:
  ~QELSysMultiBuffer() = default;
};

// Makes an empty multi-buffer with segments of segmentSize bytes (0: 1024): flags bit 0x2 a plain
// one, clear a zip one. S_OK; E_POINTER for null, E_OUTOFMEMORY.
VEK_API HRESULT QELSysCreateMultiBuffer(QELSysMultiBuffer** buffer, unsigned long long segmentSize, DWORD flags);

// ILockBytes over one heap buffer, grown to the next 64 KiB step past a write's end. Offsets,
// sizes and ends are 32-bit: an end above 0xFFFFFFFF is STG_E_DOCFILETOOLARGE. SetSize changes
// the capacity only: the data size (the highest end written, which Stat reports) is not lowered,
// but reads and GiveMem never reach past the capacity. Bytes never written read as zeros. A
// buffer of the caller's that may grow must come from QELMemAlloc (malloc); an owned one is freed
// at the last Release. Flush, LockRegion and UnlockRegion: STG_E_UNIMPLEMENTEDFUNCTION; Open,
// Close and Purge do nothing. The count is atomic; the rest serves one thread at a time.
class VEK_API VEKMemLockBytes final : public VEKILockBytes2 {
 public:
  VEKMemLockBytes();
  // owns non-zero: the buffer is freed with the object (STGM_DELETEONRELEASE in the record). With
  // a buffer, its size bytes are the data. *result (may be null) receives S_OK.
  VEKMemLockBytes(int owns, void* buffer, unsigned long long size, HRESULT* result);
  VEKMemLockBytes(const VEKMemLockBytes&) = delete;
  VEKMemLockBytes& operator=(const VEKMemLockBytes&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) override;
  HRESULT WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Flush() override;
  // STG_E_INSUFFICIENTMEMORY leaves the buffer as it was.
  HRESULT SetSize(ULARGE_INTEGER size) override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;  // the record, no name
  HRESULT Open(DWORD mode, DWORD flags, unsigned long long value, ULARGE_INTEGER* size) override;
  HRESULT Close(DWORD flags) override;
  HRESULT Purge() override;

  // The buffer (still the object's) and the bytes of data it holds.
  HRESULT GiveMem(void** buffer, unsigned long long* size);

 private:
  ~VEKMemLockBytes();
  HRESULT Resize(unsigned long long size);

  unsigned char* m_buffer;
  VEKReferenceCount m_count;
  unsigned long long m_capacity;
  unsigned long long m_dataSize;
  STATSTG m_stat;
};

// ILockBytes over a multi-buffer, which it holds and locks from construction to Close or the last
// Release (a second one on a locked buffer fails with E_ACCESSDENIED and holds nothing). Writes and
// resizes go through CopyToInt and ReallocInt; references taken and dropped are passed on to the
// multi-buffer. Flush, LockRegion and UnlockRegion: STG_E_UNIMPLEMENTEDFUNCTION. The count is
// atomic; the rest serves one thread at a time.
class VEK_API VEKSegMemLockBytes : public VEKILockBytes2 {
 public:
  // On a multi-buffer of its own, of 1024-byte segments.
  VEKSegMemLockBytes();
  // On buffer (null: one of its own); *result (may be null) receives S_OK or E_ACCESSDENIED.
  VEKSegMemLockBytes(QELSysMultiBuffer* buffer, HRESULT* result);
  VEKSegMemLockBytes(const VEKSegMemLockBytes&) = delete;
  VEKSegMemLockBytes& operator=(const VEKSegMemLockBytes&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) override;
  HRESULT WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Flush() override;
  HRESULT SetSize(ULARGE_INTEGER size) override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Open(DWORD mode, DWORD flags, unsigned long long value, ULARGE_INTEGER* size) override;
  // Unlocks the multi-buffer, which the object keeps.
  HRESULT Close(DWORD flags) override;
  HRESULT Purge() override;

  // The multi-buffer, without a new reference (null when none is held).
  QELSysMultiBuffer* GetBuff() const { return m_buffer; }

 protected:
  virtual ~VEKSegMemLockBytes();

 private:
  VEKReferenceCount m_count;
  unsigned long long m_size;  // the multi-buffer's size after the last write
  STATSTG m_stat;
  QELSysMultiBuffer* m_buffer;
};

// A new VEKSegMemLockBytes on buffer in *lockBytes, stored even when its result (returned) is a
// failure. E_INVALIDARG for a null buffer.
VEK_API HRESULT QELSysCreateILockBytesOnBuffers(VEKILockBytes** lockBytes, QELSysMultiBuffer* buffer);
// A new VEKMemLockBytes on size bytes of buffer (owns: freed with it). E_INVALIDARG for a size
// without a buffer.
VEK_API HRESULT QELCreateMemILockBytes(VEKILockBytes** lockBytes, void* buffer, unsigned long long size, int owns);
// The buffer and data size of a memory lock bytes (the buffer stays its own). E_FAIL for null;
// STG_E_INVALIDPARAMETER for a lock bytes of another kind.
VEK_API HRESULT QELGetMemFromILockBytes(VEKILockBytes* lockBytes, void** buffer, unsigned long long* size);
// malloc: S_OK, *address null when memory is short.
VEK_API HRESULT QELMemAlloc(void** address, size_t size);
// free: S_OK; STG_E_INVALIDPARAMETER for null.
VEK_API HRESULT QELMemFree(void* address);
