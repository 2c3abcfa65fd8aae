// Multi-buffers: a table of equal heap segments, their arithmetic, and the zip variant that frees
// its leading segments.
#include "storage/lockbytes/multi_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vek::storage {

namespace {

// Stores a growing byte array as a table of equally sized heap segments, so that growth adds
// segments and moves none of the stored bytes. An offset splits into a segment index and a
// position inside it, and copies walk from segment to segment. Realloc and CopyTo turn callers
// away while the lock is set, then share ReallocInt and CopyToInt with the lock bytes that hold
// it. The zip variant can free leading segments and from then on refuses offsets below
// m_lowestKept.
constexpr unsigned long long kDefaultSegmentSize = 1024;

// The bytes count segments of size hold, saturated at 64 bits (a caller may ask for huge segments).
unsigned long long Held(unsigned long long count, unsigned long long size) {
  unsigned long long bytes;
  return __builtin_mul_overflow(count, size, &bytes) ? ~0ull : bytes;
}

}  // namespace

l_VEKSysMultiBuffer::l_VEKSysMultiBuffer(unsigned long long segmentSize)
    : m_segmentSize(segmentSize == 0 ? kDefaultSegmentSize : segmentSize) {}

l_VEKSysMultiBuffer::~l_VEKSysMultiBuffer() {
  // Segments that the zip variant freed are null in the table, and free ignores null.
  for (ULONG i = 0; i < m_segmentCount; ++i) std::free(m_segments[i]);
  std::free(m_segments);
}

ULONG l_VEKSysMultiBuffer::AddRef() { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG l_VEKSysMultiBuffer::Release() {
  // The acquire-release order makes what other threads did to the buffer before their Release
  // visible to the thread that deletes it.
  const ULONG left = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT l_VEKSysMultiBuffer::Realloc(unsigned long long size) {
  if (m_lock != 0) return E_ACCESSDENIED;
  return ReallocInt(size);
}

HRESULT l_VEKSysMultiBuffer::CopyTo(unsigned long long offset, const void* source, unsigned long long count,
                                    unsigned long long* written) {
  if (m_lock != 0) return E_ACCESSDENIED;
  return CopyToInt(offset, source, count, written);
}

HRESULT l_VEKSysMultiBuffer::ReallocInt(unsigned long long size) {
  // One segment beyond the whole ones: with 1024-byte segments, 3000 bytes need 3, and exactly
  // 2048 also need 3. Size 0 keeps one.
  const unsigned long long wanted = size / m_segmentSize + 1;
  if (wanted > m_segmentCount) {
    // The table grows geometrically, so that a run of small appends reallocates it rarely.
    if (wanted > 0xFFFFFFFFull || wanted > SIZE_MAX / sizeof(unsigned char*)) return STG_E_INSUFFICIENTMEMORY;
    if (wanted > m_tableSize) {
      // Doubles the table or takes what is wanted, whichever is more: a table of 4 entries asked
      // for 5 becomes 8.
      const size_t entries = std::max<size_t>(size_t(wanted), std::min<size_t>(m_tableSize * 2, 0xFFFFFFFFu));
      auto* table = static_cast<unsigned char**>(std::realloc(m_segments, entries * sizeof(unsigned char*)));
      if (table == nullptr) return STG_E_INSUFFICIENTMEMORY;
      // Stored at once, since realloc may have moved the table. If a segment allocation fails
      // below, the larger table stays, and the entries past m_segmentCount are not read.
      m_segments = table;
      m_tableSize = entries;
    }
    for (ULONG i = m_segmentCount; i < wanted; ++i) {
      m_segments[i] = static_cast<unsigned char*>(std::malloc(m_segmentSize));
      if (m_segments[i] == nullptr) {
        // The count stays as it was: none of the new segments is kept.
        for (ULONG j = m_segmentCount; j < i; ++j) std::free(m_segments[j]);
        return STG_E_INSUFFICIENTMEMORY;
      }
    }
    m_segmentCount = ULONG(wanted);
    return S_OK;
  }
  for (ULONG i = ULONG(wanted); i < m_segmentCount; ++i) {
    std::free(m_segments[i]);
    m_segments[i] = nullptr;
  }
  m_segmentCount = ULONG(wanted);
  const unsigned long long held = Held(m_segmentCount, m_segmentSize);
  // Cutting segments can cut data: 5000 bytes in 5 segments of 1024, reallocated to 2000, keep 2
  // segments and a size of 2048.
  if (m_size > held) m_size = held;
  return S_OK;
}

HRESULT l_VEKSysMultiBuffer::CopyToInt(unsigned long long offset, const void* source, unsigned long long count,
                                       unsigned long long* written) {
  if (written != nullptr) *written = 0;
  // Checked before the sum, which would otherwise wrap to a small end and skip the growth.
  if (count > ~0ull - offset) return STG_E_DOCFILETOOLARGE;  // an end past 64 bits
  if (count > 0 && source == nullptr) return E_FAIL;
  const unsigned long long end = offset + count;
  if (end > Held(m_segmentCount, m_segmentSize)) {
    const HRESULT grown = ReallocInt(end);
    if (FAILED(grown)) return grown;
  }
  // A write past the size leaves zeros between, never a new segment's heap bytes or data that a
  // shrink or FlushBuffer gave up.
  const unsigned long long gapStart = std::max(m_size, m_lowestKept);
  // The start is no lower than m_lowestKept because segments below it are gone. With 1500 bytes in
  // 3 segments of 1024 and the first 2 flushed, a write at 2500 zeroes 2048 to 2499.
  if (offset > gapStart) Fill(gapStart, nullptr, offset - gapStart);
  Fill(offset, static_cast<const unsigned char*>(source), count);
  if (end > m_size) m_size = end;
  if (written != nullptr) *written = count;
  return S_OK;
}

// Copies from the source, or writes zeros when it is null. The range must lie in segments that
// exist, which CopyToInt ensures by growing first. With 1024-byte segments, 100 bytes at offset
// 1000 put 24 in segment 0 and 76 in segment 1.
void l_VEKSysMultiBuffer::Fill(unsigned long long offset, const unsigned char* from, unsigned long long count) {
  unsigned long long index = offset / m_segmentSize, at = offset % m_segmentSize, left = count;
  while (left > 0) {
    const unsigned long long piece = std::min(m_segmentSize - at, left);
    if (from != nullptr) {
      std::memcpy(m_segments[index] + at, from, piece);
      from += piece;
    } else {
      std::memset(m_segments[index] + at, 0, piece);
    }
    left -= piece;
    ++index;
    at = 0;
  }
}

HRESULT l_VEKSysMultiBuffer::CopyFrom(unsigned long long offset, void* destination, unsigned long long count,
                                      unsigned long long* read) {
  if (read != nullptr) *read = 0;
  if (m_segmentCount == 0) return S_OK;
  // An offset equal to the size passes and reads nothing with S_OK; one beyond it fails.
  if (destination == nullptr || offset > m_size || offset / m_segmentSize > m_segmentCount) return E_FAIL;
  auto* to = static_cast<unsigned char*>(destination);
  unsigned long long index = offset / m_segmentSize, at = offset % m_segmentSize, done = 0;
  while (done < count && offset + done < m_size && index < m_segmentCount) {
    // The nearest of three limits ends a piece: the data, the segment or the request. With 2500
    // bytes in 1024-byte segments, a read of 2000 at offset 1000 takes 24, 1024 and 452, so 1500
    // in all.
    const unsigned long long piece = std::min({m_size - (offset + done), m_segmentSize - at, count - done});
    std::memcpy(to + done, m_segments[index] + at, piece);
    done += piece;
    ++index;
    at = 0;
  }
  if (read != nullptr) *read = done;
  return S_OK;
}

HRESULT l_VEKSysMultiBuffer::GetSize(unsigned long long* size) {
  if (size == nullptr) return E_FAIL;
  *size = m_size;
  return S_OK;
}

HRESULT l_VEKSysMultiBuffer::GetBuffersInfo(ULONG* segmentCount, unsigned long long* segmentSize) {
  if (segmentCount != nullptr) *segmentCount = m_segmentCount;
  if (segmentSize != nullptr) *segmentSize = m_segmentSize;
  return S_OK;
}

HRESULT l_VEKSysMultiBuffer::GetBuffer(ULONG index, void** segment) {
  // The pointer survives growth, which moves only the table, but not a shrink or a zip flush that
  // frees the segment.
  if (segment == nullptr || index >= m_segmentCount) return E_FAIL;
  *segment = m_segments[index];
  return S_OK;
}

HRESULT l_VEKSysMultiBuffer::FlushBuffer(int) {
  // Forgets the data but keeps the segments, so later writes reuse them without allocating.
  m_size = 0;
  return S_OK;
}

HRESULT l_VEKSysZipMultiBuffer::CopyFrom(unsigned long long offset, void* destination, unsigned long long count,
                                         unsigned long long* read) {
  if (offset < m_lowestKept) {
    if (read != nullptr) *read = 0;
    return E_FAIL;
  }
  return l_VEKSysMultiBuffer::CopyFrom(offset, destination, count, read);
}

// Here n counts from the start of the table, not from the last flush: after a flush of 2, a flush
// of 3 frees only the third segment.
HRESULT l_VEKSysZipMultiBuffer::FlushBuffer(int n) {
  if (n < 1) return S_OK;
  if (ULONG(n) > m_segmentCount) return E_FAIL;
  for (int i = 0; i < n; ++i) {
    std::free(m_segments[i]);
    // Nulled so that a later flush over the same segments, or the destructor, does not free them
    // twice.
    m_segments[i] = nullptr;
  }
  // The freed segments are gone for good: what lay in them can be neither read nor written again.
  m_lowestKept = std::max(m_lowestKept, Held(ULONG(n), m_segmentSize));
  return S_OK;
}

HRESULT l_VEKSysZipMultiBuffer::CopyToInt(unsigned long long offset, const void* source, unsigned long long count,
                                          unsigned long long* written) {
  if (offset < m_lowestKept) {
    if (written != nullptr) *written = 0;
    return STG_E_SEEKERROR;
  }
  return l_VEKSysMultiBuffer::CopyToInt(offset, source, count, written);
}

HRESULT l_VEKSysZipMultiBuffer::ReallocInt(unsigned long long size) {
  // Keeps the segment count above the flushed part, so growth, which starts at the count, does not
  // allocate flushed segments again.
  if (size < m_lowestKept) return STG_E_SEEKERROR;
  return l_VEKSysMultiBuffer::ReallocInt(size);
}

}  // namespace vek::storage

HRESULT QELSysMultiBuffer::FlushBuffer(int) { return E_FAIL; }

HRESULT QELSysCreateMultiBuffer(QELSysMultiBuffer** buffer, unsigned long long segmentSize, DWORD flags) {
  if (buffer == nullptr) return E_POINTER;
  // Bit 0x2 selects the plain buffer; without it the zip variant is made. A segment size of 0
  // becomes 1024 in either.
  if ((flags & 0x2) != 0)
    *buffer = new (std::nothrow) vek::storage::l_VEKSysMultiBuffer(segmentSize);
  else
    *buffer = new (std::nothrow) vek::storage::l_VEKSysZipMultiBuffer(segmentSize);
  return *buffer != nullptr ? S_OK : E_OUTOFMEMORY;
}
