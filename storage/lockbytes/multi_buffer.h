// The multi-buffers behind QELSysCreateMultiBuffer: the plain chain of segments, and the zip one,
// which can free its leading segments once they are written out.
#pragma once

#include <veksys/memlockbytes.h>

#include <atomic>

namespace vek::storage {

class l_VEKSysMultiBuffer : public QELSysMultiBuffer {
 public:
  explicit l_VEKSysMultiBuffer(unsigned long long segmentSize);
  l_VEKSysMultiBuffer(const l_VEKSysMultiBuffer&) = delete;
  l_VEKSysMultiBuffer& operator=(const l_VEKSysMultiBuffer&) = delete;

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Realloc(unsigned long long size) override;
  HRESULT CopyTo(unsigned long long offset, const void* source, unsigned long long count,
                 unsigned long long* written) override;
  HRESULT CopyFrom(unsigned long long offset, void* destination, unsigned long long count,
                   unsigned long long* read) override;
  HRESULT GetSize(unsigned long long* size) override;
  HRESULT GetBuffersInfo(ULONG* segmentCount, unsigned long long* segmentSize) override;
  HRESULT GetBuffer(ULONG index, void** segment) override;
  HRESULT FlushBuffer(int n) override;
  void setLock(int lock) override { m_lock = lock; }
  int getLock() override { return m_lock; }
  HRESULT CopyToInt(unsigned long long offset, const void* source, unsigned long long count,
                    unsigned long long* written) override;
  HRESULT ReallocInt(unsigned long long size) override;

 protected:
  virtual ~l_VEKSysMultiBuffer();
  // Copies count bytes from `from` (null: zeros) to offset, which the segments hold.
  void Fill(unsigned long long offset, const unsigned char* from, unsigned long long count);

  std::atomic<ULONG> m_count{1};
  int m_lock = 0;
  unsigned long long m_size = 0;  // the highest end written
  unsigned long long m_segmentSize;
  ULONG m_segmentCount = 0;
  unsigned char** m_segments = nullptr;
  // Table entries allocated, m_segmentCount or more: the table grows in steps, not for every segment.
  size_t m_tableSize = 0;
  // The zip buffer's lowest writable offset: everything below lies in freed segments, and reads and
  // writes there are refused. Always 0 for the plain buffer.
  unsigned long long m_lowestKept = 0;
};

class l_VEKSysZipMultiBuffer final : public l_VEKSysMultiBuffer {
 public:
  using l_VEKSysMultiBuffer::l_VEKSysMultiBuffer;

  HRESULT CopyFrom(unsigned long long offset, void* destination, unsigned long long count,
                   unsigned long long* read) override;
  HRESULT FlushBuffer(int n) override;
  HRESULT CopyToInt(unsigned long long offset, const void* source, unsigned long long count,
                    unsigned long long* written) override;
  HRESULT ReallocInt(unsigned long long size) override;

 private:
  ~l_VEKSysZipMultiBuffer() override = default;
};

}  // namespace vek::storage
