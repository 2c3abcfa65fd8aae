// The serialized form of a bundle index: building a table from it, its size, writing it, and the
// folder links of the versions that key folders by hash. Every record is checked to fit before it
// is read; every integer is little-endian.
#include <veksys/bundleindex.h>

#include <cstring>
#include <new>
#include <unordered_map>

#include <veksys/locks.h>
#include <veksys/simplehashtable.h>
#include <veksys/trace.h>

#include "storage/bundles/bundle_bytes.h"

namespace {

using vek::storage::LoadLe32;
using vek::storage::LoadLe64;
using vek::storage::StoreLe32;
using vek::storage::StoreLe64;

constexpr uint32_t kCountsSize = 8;
constexpr uint32_t kEntryFixedSize = 64;   // an entry record without its name
constexpr uint64_t kHeaderEnd = 28;        // contents below this lie inside the bundle header
constexpr char kTooSmall[] = "Serialized indextable too small compared to supposed number of file";

// Versions 0 and 1 may hold a word k at offset 8 that moves the records 12 + k on.
bool HasSkipWord(char version) { return version == 0 || version == 1; }

// At most as many records as could fit: a hint is not a promise of the buffer.
uint32_t HintFor(uint32_t count, uint32_t size, uint32_t smallestRecord) {
  const uint32_t fit = size / smallestRecord + 1;
  return count < fit ? count : fit;
}

}  // namespace

QELSysBundleIndexTable::QELSysBundleIndexTable(const char* buffer, uint32_t size, char version, HRESULT* result)
    : m_version(version), m_entryMutex(new (std::nothrow) VEKMutex(0, 1)), m_pathMutex(new (std::nothrow) VEKMutex(0, 1)) {
  QELSysTraceCreate__(&m_trace, "RSC");
  const HRESULT hr = Build(buffer, size);
  if (result) *result = hr;
}

HRESULT QELSysBundleIndexTable::Build(const char* buffer, uint32_t size) {
  initEntriesSize();
  if (!buffer || size < kCountsSize) {
    if (m_trace) m_trace->Error(__FILE__, __LINE__, "Serialized index table inconsistent");
    return E_FAIL;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
  const uint32_t n = LoadLe32(bytes);
  const uint32_t p = LoadLe32(bytes + 4);
  if (n >= size || p >= size) {
    if (m_trace)
      m_trace->Error(__FILE__, __LINE__, "IndexTable serialized buffer indicate more files than buffer size, problem !");
    return E_FAIL;
  }
  m_table = vek::storage::NewEntryHashTable(HintFor(n, size, kEntryFixedSize));
  m_pathTable = new (std::nothrow) QELSysBundlePathTable(HintFor(p, size, m_pathSize - 4), m_version);
  if (!m_table || !m_pathTable || !m_pathTable->m_table || !m_pathMutex || !m_entryMutex) return E_FAIL;

  uint64_t position = kCountsSize;
  if (HasSkipWord(m_version) && size >= 12) position = 12 + uint64_t(LoadLe32(bytes + 8));

  const bool withIds = m_version >= 4;
  auto readPaths = [&]() -> HRESULT {
    const uint32_t tail = withIds ? 8 : 4;  // hash, and the id from version 4
    for (uint32_t i = 0; i < p; ++i) {
      if (position + 4 > size || position + 4 + LoadLe32(bytes + position) + tail > size) {
        if (m_trace) m_trace->Error(__FILE__, __LINE__, kTooSmall);
        return E_FAIL;
      }
      const uint32_t length = LoadLe32(bytes + position);
      const unsigned char* record = bytes + position + 4;
      const uint32_t hash = LoadLe32(record + length);
      const uint32_t id = withIds ? LoadLe32(record + length + 4) : 0;
      position += 4 + uint64_t(length) + tail;
      QELSysPathEntry* folder = nullptr;
      m_pathMutex->Lock();
      const HRESULT hr =
          m_pathTable->InsertPathEntry(reinterpret_cast<const char*>(record), length, hash, id, folder);
      m_pathMutex->Unlock();
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  };

  auto readEntries = [&]() -> HRESULT {
    // The folder of an id is the first in storage order with it, as GetPathEntryForPathId finds it.
    std::unordered_map<uint32_t, QELSysPathEntry*> byId;
    if (withIds) {
      for (int i = 0; i < m_pathTable->m_table->Size(); ++i) {
        auto* folder = static_cast<QELSysPathEntry*>(m_pathTable->m_table->Get(i));
        byId.emplace(folder->GetPathId(), folder);
      }
    }
    for (uint32_t i = 0; i < n; ++i) {
      if (position + 12 > size || position + kEntryFixedSize + LoadLe32(bytes + position + 8) > size) {
        if (m_trace) m_trace->Error(__FILE__, __LINE__, kTooSmall);
        return E_FAIL;
      }
      const unsigned char* record = bytes + position;
      const uint32_t key = LoadLe32(record);
      const uint32_t nameHash = LoadLe32(record + 4);
      const uint32_t length = LoadLe32(record + 8);
      const unsigned char* tail = record + 12 + length;
      const uint64_t offset = LoadLe64(tail);
      const bool inHeader = offset < kHeaderEnd;
      const uint32_t compSize = inHeader ? 0 : LoadLe32(tail + 8);
      const uint32_t rawSize = inHeader ? 0 : LoadLe32(tail + 12);
      const char* checksum = reinterpret_cast<const char*>(tail + 16);
      const uint32_t flags = LoadLe32(tail + 48) | RSC_FLAG_FROM_EDITED_BUNDLE;
      position += kEntryFixedSize + uint64_t(length);
      QELSysPathEntry* folder = nullptr;
      if (withIds) {
        const auto found = byId.find(key);
        if (found != byId.end()) folder = found->second;
      }
      const HRESULT hr = InsertRaw(reinterpret_cast<const char*>(record + 12), length, nameHash, key, folder, offset,
                                   compSize, rawSize, checksum, flags);
      if (hr != S_OK) return E_FAIL;  // a duplicate too
    }
    return S_OK;
  };

  HRESULT hr;
  if (withIds) {
    hr = readPaths();
    if (SUCCEEDED(hr)) hr = readEntries();
  } else {
    hr = readEntries();
    if (SUCCEEDED(hr)) hr = readPaths();
    if (SUCCEEDED(hr)) hr = ForceLinkIndexEntryPathEntry();
  }
  if (FAILED(hr) && m_trace) m_trace->Error(__FILE__, __LINE__, "Fail at IndexTable creation from serialized buffer");
  return hr;
}

HRESULT QELSysBundleIndexTable::ForceLinkIndexEntryPathEntry() {
  if (!m_table || !m_pathTable || !m_pathTable->m_table) return E_FAIL;
  // The folder of a hash is the first in storage order with it, as GetPathEntryForPathHash finds it.
  std::unordered_map<uint32_t, QELSysPathEntry*> byHash;
  for (int i = 0; i < m_pathTable->m_table->Size(); ++i) {
    auto* folder = static_cast<QELSysPathEntry*>(m_pathTable->m_table->Get(i));
    byHash.emplace(folder->GetPathHash(), folder);
  }
  for (int i = 0; i < m_table->Size(); ++i) {
    QELSysIndexEntry* entry = static_cast<QELSysIndexEntry*>(m_table->Get(i));
    if (!entry || entry->m_pathId == 0) continue;
    const auto found = byHash.find(entry->m_pathId);
    if (found == byHash.end()) return E_FAIL;
    if (entry->m_pathEntry == found->second) continue;  // linked before: one reference is enough
    if (entry->m_pathEntry && entry->m_pathEntry->m_refCount > 0) --entry->m_pathEntry->m_refCount;
    entry->m_pathEntry = found->second;
    ++found->second->m_refCount;
  }
  return S_OK;
}

HRESULT QELSysBundleIndexTable::GetSerializedBufferSize(uint32_t& size) {
  size = 0;
  if (!m_table || !m_pathTable || !m_pathTable->m_table) return E_FAIL;
  HRESULT hr = S_OK;
  VEKSysSimpleHashTable& folders = *m_pathTable->m_table;
  for (int i = 0; i < folders.Size();) {
    QELSysPathEntry* folder = static_cast<QELSysPathEntry*>(folders.Get(i));
    if (folder->GetRefCount() > 0) {
      ++i;
      continue;
    }
    // A removal moves the last folder into this place: the index stays.
    QELSysPathEntry* removed = folder;
    if (m_pathTable->CheckAndRemovePath(removed) != S_OK) {
      hr = E_FAIL;
      ++i;
    }
  }
  uint64_t total = kCountsSize + (HasSkipWord(m_version) ? 4 : 0);
  for (int i = 0; i < folders.Size(); ++i)
    total += static_cast<QELSysPathEntry*>(folders.Get(i))->GetRelativePathSizeB() + uint64_t(m_pathSize);
  for (int i = 0; i < m_table->Size(); ++i)
    total += static_cast<QELSysIndexEntry*>(m_table->Get(i))->GetFileNameSizeB() + uint64_t(m_entrySize);
  if (total > UINT32_MAX) return E_FAIL;
  size = static_cast<uint32_t>(total);
  return hr;
}

HRESULT QELSysBundleIndexTable::GetSerializedBuffer(char*& buffer) const {
  if (!m_table || !m_pathTable || !m_pathTable->m_table) return S_OK;
  if (!buffer) return E_FAIL;
  const VEKSysSimpleHashTable& folders = *m_pathTable->m_table;
  const auto pathCount = static_cast<uint32_t>(folders.Size());
  const auto entryCount = static_cast<uint32_t>(m_table->Size());
  unsigned char* out = reinterpret_cast<unsigned char*>(buffer);
  StoreLe32(out, entryCount);
  StoreLe32(out + 4, pathCount);
  out += kCountsSize;
  if (HasSkipWord(m_version)) {
    StoreLe32(out, 0);  // no bytes to skip
    out += 4;
  }
  const bool withIds = m_version >= 4;
  auto writePaths = [&]() -> bool {
    for (uint32_t i = 0; i < pathCount; ++i) {
      const auto* folder = static_cast<const QELSysPathEntry*>(folders.Get(static_cast<int>(i)));
      if (!folder) return false;
      const uint32_t length = folder->GetRelativePathSizeB();
      StoreLe32(out, length);
      std::memcpy(out + 4, folder->GetRelativePath(), length);
      out += 4 + length;
      StoreLe32(out, folder->GetPathHash());
      out += 4;
      if (withIds) {
        StoreLe32(out, folder->GetPathId());
        out += 4;
      }
    }
    return true;
  };
  auto writeEntries = [&]() -> bool {
    for (uint32_t i = 0; i < entryCount; ++i) {
      const auto* entry = static_cast<const QELSysIndexEntry*>(m_table->Get(static_cast<int>(i)));
      if (!entry) return false;
      // Below version 4 the key of a folder is its hash, whatever id it got in this table.
      const QELSysPathEntry* folder = entry->m_pathEntry;
      StoreLe32(out, !withIds && folder ? folder->GetPathHash() : entry->m_pathId);
      StoreLe32(out + 4, entry->m_nameHash);
      StoreLe32(out + 8, entry->m_nameSizeB);
      std::memcpy(out + 12, entry->m_name, entry->m_nameSizeB);
      out += 12 + entry->m_nameSizeB;
      StoreLe64(out, entry->m_offset);
      StoreLe32(out + 8, entry->m_compSize);
      StoreLe32(out + 12, entry->m_rawSize);
      std::memcpy(out + 16, entry->m_checksum, RSC_CHECKSUM_SIZE);
      StoreLe32(out + 48, entry->m_flag);
      out += kEntryFixedSize - 12;
    }
    return true;
  };
  const bool written = withIds ? writePaths() && writeEntries() : writeEntries() && writePaths();
  if (!written) return E_FAIL;
  // The size reported counts 4 bytes per folder beyond the records: they leave zeroed, not as heap.
  std::memset(out, 0, 4 * size_t(pathCount));
  return S_OK;
}
