// QELSysBundleIndexTable: the entries of a bundle index keyed by name hash, their insertion, lookup,
// update, removal and copy. The serialized form is in index_serial.cpp.
#include <veksys/bundleindex.h>

#include <climits>
#include <cstring>
#include <new>
#include <unordered_map>

#include <veksys/locks.h>
#include <veksys/path.h>
#include <veksys/simplehashtable.h>
#include <veksys/trace.h>
#include <veksys/unicodestring.h>

#include "storage/bundles/bundle_bytes.h"

namespace {

// Keeps the entries of a bundle in a hash table keyed by name hash, each pointing to a folder that
// the path table owns. The insertions build an entry and hand it to InsertBuilt, which either
// stores it or deletes it. Lookup by name walks the entries that share a key and compares the name
// bytes, then the folder; update and removal by name start from that lookup. Inserting by name
// takes the path mutex and then the entry mutex, while lookups and updates of a found entry take
// neither. Entries count references on their folders, so they have to be deleted before the path
// table.
QELSysIndexEntry* AsEntry(void* item) { return static_cast<QELSysIndexEntry*>(item); }

unsigned int NameHashOf(void* item) { return item ? AsEntry(item)->GetFileNameHash() : UINT_MAX; }

// Different names can share a hash, so the bytes decide. Comparing the lengths first keeps memcmp
// within both texts.
bool SameName(const QELSysIndexEntry* entry, const char* name, uint32_t length) {
  return entry->GetFileNameSizeB() == length && std::memcmp(entry->GetFileName2(), name, length) == 0;
}

// Two entries are the same only if folder, folder id, name hash and name bytes all agree, so
// "a.txt" can be stored once in each of two folders under one key. The id counts besides the
// pointer because entries not linked yet have a null folder and differ only by their folder key.
int SameEntry(void* stored, void* probe) {
  const QELSysIndexEntry* a = AsEntry(stored);
  const QELSysIndexEntry* b = AsEntry(probe);
  if (!a || !b) return a == b;
  return a->GetPathEntry() == b->GetPathEntry() && a->GetFilePathId() == b->GetFilePathId() &&
         a->GetFileNameHash() == b->GetFileNameHash() && SameName(a, b->GetFileName2(), b->GetFileNameSizeB());
}

// An entry without a folder matches no folder text here; the lookup accepts it only when any
// folder will do.
bool InFolder(const QELSysIndexEntry* entry, const char* folder, uint32_t length) {
  const QELSysPathEntry* path = entry->GetPathEntry();
  return path && path->GetRelativePathSizeB() == length && std::memcmp(path->GetRelativePath(), folder, length) == 0;
}

// Builds the whole flag word from nothing. A compType other than 1 or 2 counts as stored: compType
// 1 with secable 1 and library 0 gives RSC_FLAG_COMP_LZ4 | RSC_FLAG_SECABLE.
uint32_t UpdateFlags(char compType, char secable, char library) {
  const uint32_t comp = compType == 1 ? RSC_FLAG_COMP_LZ4 : compType == 2 ? RSC_FLAG_COMP_TYPE2 : RSC_FLAG_COMP_STORED;
  if (library) return comp | RSC_FLAG_LIBRARY | (secable ? RSC_FLAG_SECABLE : RSC_FLAG_NOT_SECABLE);
  return comp | (secable ? RSC_FLAG_SECABLE : RSC_FLAG_NOT_SECABLE);
}

}  // namespace

namespace vek::storage {

// The table takes an int, so a larger hint is cut to INT_MAX instead of turning negative. The
// result is null without memory, and the callers have to test for it.
VEKSysSimpleHashTable* NewEntryHashTable(uint32_t sizeHint) {
  const int hint = sizeHint > INT_MAX ? INT_MAX : static_cast<int>(sizeHint);
  return new (std::nothrow) VEKSysSimpleHashTable(hint, NameHashOf, SameEntry);
}

}  // namespace vek::storage

// With no folder hint, one folder is assumed for every 20 entries: a hint of 1000 entries gives 50
// folders. Failed allocations leave null members, which the insertions test before use.
QELSysBundleIndexTable::QELSysBundleIndexTable(uint32_t sizeHint, uint32_t pathSizeHint)
    : m_table(vek::storage::NewEntryHashTable(sizeHint)),
      m_pathTable(new (std::nothrow) QELSysBundlePathTable(pathSizeHint ? pathSizeHint : sizeHint / 20, 4)),
      m_version(4),
      m_entryMutex(new (std::nothrow) VEKMutex(0, 1)),
      m_pathMutex(new (std::nothrow) VEKMutex(0, 1)) {
  QELSysTraceCreate__(&m_trace, "RSC");
  initEntriesSize();
}

QELSysBundleIndexTable::~QELSysBundleIndexTable() {
  if (m_table) {
    // Entries first: each gives its folder's reference back.
    for (int i = 0; i < m_table->Size(); ++i) delete AsEntry(m_table->Get(i));
    // The entries are already deleted, so the table drops its pointers to them before it goes
    // itself.
    m_table->RemoveAll();
    delete m_table;
  }
  delete m_pathTable;
  QELSysTraceDestroy__(&m_trace);
  delete m_entryMutex;
  delete m_pathMutex;
  m_version = -1;
}

// The sizes are per record, without the text. From version 4 a folder record has a length, a hash
// and an id, 12 bytes, and below it 8; m_pathSize counts 4 more in both cases, which
// GetSerializedBuffer fills with zeros at the end. It depends on m_version, so that has to be set
// first.
void QELSysBundleIndexTable::initEntriesSize() {
  m_entrySize = 64;
  m_pathSize = m_version < 4 ? 12 : 16;
}

// Takes ownership of fresh: with any result but S_OK it has been deleted, which also gives its
// folder's reference back, and the caller must not touch it again. A null fresh or one whose name
// could not be copied is refused, so callers can pass the result of a failed new straight on.
HRESULT QELSysBundleIndexTable::InsertBuilt(QELSysIndexEntry* fresh) {
  if (!fresh || !m_table || !m_entryMutex || (!fresh->m_name)) {
    delete fresh;
    return E_FAIL;
  }
  m_entryMutex->Lock();
  void* stored = m_table->InsertAndReturn(fresh);
  m_entryMutex->Unlock();
  // The table hands back what it holds for this entry: fresh itself when it went in, an equal
  // entry that was there before, or null when the insertion failed.
  if (stored == fresh) return S_OK;
  delete fresh;
  if (stored) return RSC_E_ENTRY_EXISTS;
  if (m_trace) m_trace->Error(__FILE__, __LINE__, "Fail at inserting index entry in IndexTable");
  return E_FAIL;
}

HRESULT QELSysBundleIndexTable::InsertRaw(const char* name, uint32_t nameLength, uint32_t nameHash, uint32_t pathKey,
                                          QELSysPathEntry* folder, uint64_t offset, uint32_t compSize,
                                          uint32_t rawSize, const char* checksum, uint32_t flags) {
  auto* fresh = new (std::nothrow)
      QELSysIndexEntry(name, nameLength, folder, offset, compSize, rawSize, checksum, flags, nameHash);
  // Below version 4 an entry names its folder by the folder's hash, linked once the folders are read.
  if (fresh && m_version < 4) fresh->m_pathId = pathKey;
  return InsertBuilt(fresh);
}

// A key that matches no folder is not an error. The entry then goes in without one, with folder id
// 0 at version 4, or with pathKey itself below version 4 so that it can be linked later.
HRESULT QELSysBundleIndexTable::InsertIndexEntryWithCustomPath(const char* name, uint32_t nameLength,
                                                               uint32_t nameHash, uint32_t pathKey, uint64_t offset,
                                                               uint32_t compSize, uint32_t rawSize,
                                                               const char* checksum, uint32_t flags) {
  if (!m_table || !m_pathTable || (!name && nameLength)) return E_FAIL;
  QELSysPathEntry* folder = nullptr;
  m_pathTable->GetPathEntryForPathId(folder, pathKey);
  return InsertRaw(name, nameLength, nameHash, pathKey, folder, offset, compSize, rawSize, checksum, flags);
}

// The folder is looked up in this table by the id the given entry carries, not by its text, so the
// id has to mean the same folder here. Name, hash, sizes, checksum and flags are copied as they
// are.
HRESULT QELSysBundleIndexTable::InsertIndexEntryWithCustomPath(const QELSysIndexEntry& entry) {
  if (!m_table || !m_pathTable) return E_FAIL;
  QELSysPathEntry* folder = nullptr;
  m_pathTable->GetPathEntryForPathId(folder, entry.m_pathId);
  auto* fresh = new (std::nothrow) QELSysIndexEntry(entry, folder);
  if (fresh && m_version < 4) fresh->m_pathId = entry.m_pathId;
  return InsertBuilt(fresh);
}

HRESULT QELSysBundleIndexTable::InsertByName(const VEKUnicodeString& name, const VEKUnicodeString& folder,
                                             uint64_t offset, uint32_t compSize, uint32_t rawSize,
                                             const char* checksum, uint32_t flags, bool rootOnFailure,
                                             QELSysIndexEntry** inserted) {
  if (!m_table || !m_pathTable || !m_pathMutex) return E_FAIL;
  // Path-table mutex first, entry mutex second (InsertBuilt).
  m_pathMutex->Lock();
  QELSysPathEntry* path = nullptr;
  HRESULT hr = m_pathTable->InsertPathEntry(folder, path);
  // With rootOnFailure the entry goes in without a folder, since path is still null after a
  // failure. The result of InsertBuilt then replaces hr, so the folder's failure is not reported.
  if (FAILED(hr) && !rootOnFailure) {
    m_pathMutex->Unlock();
    return hr;
  }
  const vek::storage::Utf8Bytes utf8(name);
  // The key of the table's version, so that the entry is found again and written as its bundles
  // key their entries (the unmasked hash below version 3).
  const uint32_t key = vek::storage::BundleNameKey(utf8.Data(), utf8.Size(), m_version);
  auto* fresh = new (std::nothrow)
      QELSysIndexEntry(utf8.Data(), utf8.Size(), path, offset, compSize, rawSize, checksum, flags, key);
  hr = InsertBuilt(fresh);
  m_pathMutex->Unlock();
  // After any other result fresh is already deleted, so its address must not get out.
  if (inserted) *inserted = hr == S_OK ? fresh : nullptr;
  return hr;
}

HRESULT QELSysBundleIndexTable::InsertIndexEntry(const VEKUnicodeString& name, const VEKUnicodeString& folder,
                                                 uint64_t offset, uint32_t compSize, uint32_t rawSize,
                                                 const char* checksum, uint32_t flags) {
  return InsertByName(name, folder, offset, compSize, rawSize, checksum, flags, false, nullptr);
}

// Makes an entry with no content: at offset 0 the lookup reports it as RSC_E_NO_CONTENT until an
// offset is set. The returned entry belongs to the table. A duplicate gives null and
// RSC_E_ENTRY_EXISTS, not the entry already there.
QELSysIndexEntry* QELSysBundleIndexTable::InsertIndexEntry(const VEKUnicodeString& name,
                                                           const VEKUnicodeString& folder, HRESULT* result) {
  QELSysIndexEntry* inserted = nullptr;
  const HRESULT hr = InsertByName(name, folder, 0, 0, 0, nullptr, 0, true, &inserted);
  if (result) *result = hr;
  return inserted;
}

// A null or empty folder means any folder, and the first entry with the name in the order of the
// key's chain is returned. The key has to be made as in InsertByName, with the table's version, or
// stored entries would not be met.
HRESULT QELSysBundleIndexTable::GetIndexEntryForName(QELSysIndexEntry*& entry, const VEKUnicodeString& name,
                                                     const VEKUnicodeString* folder) const {
  entry = nullptr;
  if (!m_table || !m_pathTable) return RSC_E_NOT_FOUND;
  const vek::storage::Utf8Bytes utf8(name);
  const uint32_t key = vek::storage::BundleNameKey(utf8.Data(), utf8.Size(), m_version);
  const vek::storage::Utf8Bytes folderUtf8 = folder ? vek::storage::Utf8Bytes(*folder, true) : vek::storage::Utf8Bytes();
  const char* folderBytes = folderUtf8.Data();
  const uint32_t folderLength = folderUtf8.Size();
  // A folder whose hash is 0 (the empty one) means any folder. Only a name found outside the folder
  // needs to know, so the hash waits for one: 1 any, 0 that folder, -1 not known yet.
  int anyFolder = folderLength == 0 ? 1 : -1;
  for (void* item = m_table->KeyLocate(key); item; item = m_table->NextWithKey(item)) {
    QELSysIndexEntry* candidate = AsEntry(item);
    if (!SameName(candidate, utf8.Data(), utf8.Size())) continue;
    if (anyFolder != 1 && !InFolder(candidate, folderBytes, folderLength)) {
      // The hash is worked out at most once per call, at the first entry with the right name in
      // another folder.
      if (anyFolder < 0) anyFolder = vek::storage::BundleTextHash(folderBytes, folderLength) == 0 ? 1 : 0;
      if (anyFolder == 0) continue;
    }
    entry = candidate;
    // The entry is handed out with RSC_E_NO_CONTENT too, which RemoveEntryForName relies on.
    return candidate->m_offset == 0 ? RSC_E_NO_CONTENT : S_OK;
  }
  return RSC_E_NOT_FOUND;
}

// Inserts the entry when the name is not found and overwrites it when it is found with content. An
// entry at offset 0 is left as it is and RSC_E_NO_CONTENT goes back; the overload that takes the
// entry itself does not look at the old offset.
HRESULT QELSysBundleIndexTable::UpdateIndexEntry(const VEKUnicodeString& name, const VEKUnicodeString* folder,
                                                 uint64_t offset, char compType, uint32_t compSize, uint32_t rawSize,
                                                 const char* checksum, char secable, char library) {
  QELSysIndexEntry* entry = nullptr;
  const HRESULT found = GetIndexEntryForName(entry, name, folder);
  if (found == RSC_E_NOT_FOUND)
    return InsertIndexEntry(name, folder ? *folder : VEKUnicodeString(), offset, compSize, rawSize, checksum,
                            UpdateFlags(compType, secable, library));
  if (found != S_OK) return found;
  return UpdateIndexEntry(entry, offset, compType, compSize, rawSize, checksum, secable, library);
}

HRESULT QELSysBundleIndexTable::UpdateIndexEntry(QELSysIndexEntry* entry, uint64_t offset, char compType,
                                                 uint32_t compSize, uint32_t rawSize, const char* checksum,
                                                 char secable, char library) {
  if (!entry) return E_FAIL;
  entry->m_offset = offset;
  entry->m_compSize = compSize;
  entry->m_rawSize = rawSize;
  // A null checksum keeps the old one.
  if (checksum) std::memcpy(entry->m_checksum, checksum, RSC_CHECKSUM_SIZE);
  // The flags are replaced and not merged, so RSC_FLAG_FROM_EDITED_BUNDLE is lost and
  // ShiftMarkedSecableOffset will no longer move this entry. Name, hash and folder stay, so its
  // place in the table remains valid.
  entry->m_flag = UpdateFlags(compType, secable, library);
  return S_OK;
}

// On success the entry is deleted and its folder loses one reference. The folder stays in the path
// table even with none left, until GetSerializedBufferSize drops it.
HRESULT QELSysBundleIndexTable::RemoveStored(QELSysIndexEntry* entry) {
  if (!entry || !m_table || !m_entryMutex) return E_FAIL;
  m_entryMutex->Lock();
  QELSysIndexEntry* removed = AsEntry(m_table->Remove(entry));
  m_entryMutex->Unlock();
  if (!removed) return E_FAIL;
  delete removed;  // out of the table: ours either way
  return removed == entry ? S_OK : E_FAIL;
}

// The caller's pointer is not cleared and must not be used after S_OK.
HRESULT QELSysBundleIndexTable::RemoveEntry(QELSysIndexEntry** entry) {
  return entry ? RemoveStored(*entry) : E_FAIL;
}

HRESULT QELSysBundleIndexTable::RemoveEntryForName(const VEKUnicodeString& name, const VEKUnicodeString* folder) {
  QELSysIndexEntry* entry = nullptr;
  const HRESULT found = GetIndexEntryForName(entry, name, folder);
  // An entry without content can be removed as well. With a null folder, the first entry of that
  // name goes, whatever its folder.
  if (found != S_OK && found != RSC_E_NO_CONTENT) return found;
  return RemoveStored(entry);
}

// Moves the entries that carry both flags, and clears the mark so that a second call does not move
// them again: with delta 512 an offset of 4096 becomes 4608 and stays there. A delta of 0 returns
// before the loop and leaves the marks set.
HRESULT QELSysBundleIndexTable::ShiftMarkedSecableOffset(uint64_t delta) {
  if (!m_table) return E_FAIL;
  if (delta == 0) return S_OK;
  constexpr uint32_t kMarked = RSC_FLAG_FROM_EDITED_BUNDLE | RSC_FLAG_SECABLE;
  for (int i = 0; i < m_table->Size(); ++i) {
    QELSysIndexEntry* entry = AsEntry(m_table->Get(i));
    if (entry && (entry->m_flag & kMarked) == kMarked) {
      entry->m_offset += delta;
      entry->m_flag &= ~RSC_FLAG_FROM_EDITED_BUNDLE;
    }
  }
  return S_OK;
}

HRESULT QELSysBundleIndexTable::GetElem(QELSysIndexEntry*& entry, uint32_t index) const {
  entry = m_table && index < static_cast<uint32_t>(m_table->Size()) ? AsEntry(m_table->Get(static_cast<int>(index)))
                                                                    : nullptr;
  return entry ? S_OK : E_FAIL;
}

HRESULT QELSysBundleIndexTable::GetNbFile(uint32_t& count) const {
  count = m_table ? static_cast<uint32_t>(m_table->Size()) : 0;
  return m_table ? S_OK : E_FAIL;
}

// An entry without a folder lies at the root: the path becomes empty and the result is S_OK.
HRESULT QELSysBundleIndexTable::GetRelativePathForEntry(VEKUnicodeString& path, const QELSysIndexEntry* entry) const {
  if (!entry) return E_FAIL;
  const QELSysPathEntry* folder = entry->GetPathEntry();
  if (!folder) {
    path = VEKUnicodeString();
    return S_OK;
  }
  path.BuildFromUTF8(folder->GetRelativePath(), folder->GetRelativePathSizeB());
  return S_OK;
}

// With a folder, a missing name still gives the folder's path; with neither there is nothing to
// build, and the call fails.
HRESULT QELSysBundleIndexTable::GetFullRelativePath(const QELSysIndexEntry* entry, QELSysPath& path) const {
  if (!m_pathTable || !entry) return E_FAIL;
  const QELSysPathEntry* folder = entry->GetPathEntry();
  if (folder) {
    path.Set(folder->GetRelativePath());
    return path.Append(entry->GetFileName2() ? entry->GetFileName2() : "");
  }
  if (!entry->GetFileName2()) return E_FAIL;
  path.Set(entry->GetFileName2());
  return S_OK;
}

HRESULT QELSysBundleIndexTable::GetCopyOfIndexTable(QELSysBundleIndexTable*& target) const {
  if (!target || !target->m_pathTable || !m_table || !m_pathTable || !m_pathMutex || !m_pathTable->m_table)
    return E_FAIL;
  // Each copy is linked to the target's copy of its own folder: folder ids differ between the tables
  // (the target numbers its new folders itself, and older bundles key folders by hash).
  std::unordered_map<const QELSysPathEntry*, QELSysPathEntry*> copies;
  HRESULT hr = E_FAIL;
  m_pathMutex->Lock();
  const int folders = m_pathTable->m_table->Size();
  for (int i = 0; i < folders; ++i) {
    const auto* folder = static_cast<const QELSysPathEntry*>(m_pathTable->m_table->Get(i));
    QELSysPathEntry* copy = nullptr;
    // The target returns its own folder when it has the same hash and bytes, or else numbers a new
    // one. A folder with id 9 that becomes the target's third gets id 3, and its entries' copies
    // take that id from it at version 4.
    hr = folder ? target->m_pathTable->InsertPathEntry(*folder, copy) : E_FAIL;
    if (folder) copies[folder] = copy;
  }
  m_pathMutex->Unlock();
  for (int i = 0; i < m_table->Size(); ++i) {
    const QELSysIndexEntry* entry = AsEntry(m_table->Get(i));
    if (!entry) continue;
    // Entries without a folder find nothing in the map, and their copies have none either.
    const auto found = copies.find(entry->GetPathEntry());
    auto* fresh = new (std::nothrow) QELSysIndexEntry(*entry, found == copies.end() ? nullptr : found->second);
    if (fresh && target->m_version < 4) fresh->m_pathId = entry->m_pathId;
    // A copy equal to an entry the target already has is deleted, and the target's own stays.
    target->InsertBuilt(fresh);  // as given: the entries' results are not reported
  }
  return hr;
}
