// QELSysBundlePathTable: the folders of a bundle index, keyed by path hash and found again only by
// their bytes.
#include <veksys/bundleindex.h>

#include <climits>
#include <cstring>
#include <new>

#include <veksys/locks.h>
#include <veksys/simplehashtable.h>
#include <veksys/trace.h>
#include <veksys/unicodestring.h>

#include "storage/bundles/bundle_bytes.h"

namespace {

// Owns the folders of an index in a hash table keyed by path hash. The insertions first look for a
// folder with the same bytes and otherwise build one for Store, which keeps it or deletes it, so
// the caller gets a folder the table owns. Lookup by text follows one key, while lookup by id or
// hash scans the table. The references are counted by the index entries, and CheckAndRemovePath
// removes a folder only when none is left. Insertions take no lock of their own.
QELSysPathEntry* AsPath(void* item) { return static_cast<QELSysPathEntry*>(item); }

unsigned int PathHashOf(void* item) { return item ? AsPath(item)->GetPathHash() : UINT_MAX; }

bool SameBytes(const QELSysPathEntry* entry, const char* path, uint32_t length) {
  return entry->GetRelativePathSizeB() == length && std::memcmp(entry->GetRelativePath(), path, length) == 0;
}

// The id plays no part: the same text with the same hash is one folder, whatever id comes with it.
int SamePath(void* stored, void* probe) {
  const QELSysPathEntry* a = AsPath(stored);
  const QELSysPathEntry* b = AsPath(probe);
  if (!a || !b) return a == b;
  return a->GetPathHash() == b->GetPathHash() && SameBytes(a, b->GetRelativePath(), b->GetRelativePathSizeB());
}

// A linear scan, so when several folders match, the one stored first in the table's order wins. A
// null table gives null.
template <class Match>
QELSysPathEntry* FirstInStorageOrder(const VEKSysSimpleHashTable* table, Match match) {
  for (int i = 0; table && i < table->Size(); ++i) {
    QELSysPathEntry* candidate = AsPath(table->Get(i));
    if (candidate && match(candidate)) return candidate;
  }
  return nullptr;
}

int HintOf(uint32_t hint) { return hint > INT_MAX ? INT_MAX : static_cast<int>(hint); }

}  // namespace

QELSysBundlePathTable::QELSysBundlePathTable(uint32_t sizeHint, char version)
    : m_version(version),
      m_table(new (std::nothrow) VEKSysSimpleHashTable(HintOf(sizeHint), PathHashOf, SamePath)),
      m_mutex(new (std::nothrow) VEKMutex(0, 1)) {
  QELSysTraceCreate__(&m_trace, "RSC");
}

QELSysBundlePathTable::~QELSysBundlePathTable() {
  if (m_table) {
    // Entries still alive would later write to the reference counts of these folders, so they have
    // to be gone by now.
    for (int i = 0; i < m_table->Size(); ++i) delete AsPath(m_table->Get(i));
    m_table->RemoveAll();
    delete m_table;
  }
  QELSysTraceDestroy__(&m_trace);
  delete m_mutex;
}

// A folder's hash alone does not name it: different folders may share one ("AF" and "B!").
QELSysPathEntry* QELSysBundlePathTable::FindByBytes(uint32_t key, const char* path, uint32_t length) const {
  if (!m_table) return nullptr;
  for (void* item = m_table->KeyLocate(key); item; item = m_table->NextWithKey(item))
    if (SameBytes(AsPath(item), path, length)) return AsPath(item);
  return nullptr;
}

// Takes ownership of fresh and deletes it unless it goes into the table; entry is set only on
// success. A folder whose text could not be copied is refused.
HRESULT QELSysBundlePathTable::Store(QELSysPathEntry* fresh, QELSysPathEntry*& entry) {
  void* stored = fresh && fresh->m_relativePath && m_table ? m_table->InsertAndReturn(fresh) : nullptr;
  if (!stored) {
    if (m_trace) m_trace->Error(__FILE__, __LINE__, "Fail at inserting relative path in PathTable");
    delete fresh;
    return E_FAIL;
  }
  // An equal folder was there before: it is returned with the id it already has.
  if (stored != fresh) {
    delete fresh;
  } else if (fresh->m_pathId == 0) {
    // The size already counts the new folder, so the first one gets 1, and 0 keeps meaning no
    // folder.
    fresh->m_pathId = static_cast<uint32_t>(m_table->Size());
  }
  entry = AsPath(stored);
  return S_OK;
}

// An empty path succeeds with a null entry, as in the other insertions. The hash is taken over
// from the other folder, but its id is not: the 0 makes Store number the copy.
HRESULT QELSysBundlePathTable::InsertPathEntry(const QELSysPathEntry& other, QELSysPathEntry*& entry) {
  entry = nullptr;
  const uint32_t length = other.GetRelativePathSizeB();
  if (length == 0) return S_OK;
  if ((entry = FindByBytes(other.GetPathHash(), other.GetRelativePath(), length))) return S_OK;
  return Store(new (std::nothrow) QELSysPathEntry(other.GetRelativePath(), length, other.GetPathHash(), 0), entry);
}

HRESULT QELSysBundlePathTable::InsertPathEntry(const VEKUnicodeString& path, QELSysPathEntry*& entry) {
  entry = nullptr;
  const vek::storage::Utf8Bytes utf8(path);
  if (utf8.Size() == 0) return S_OK;
  const uint32_t key = vek::storage::BundleNameKey(utf8.Data(), utf8.Size(), m_version);
  if ((entry = FindByBytes(key, utf8.Data(), utf8.Size()))) return S_OK;
  // The lookup above uses the key of the table's version, while a new folder is stored under its
  // text hash, the one GetPathEntryForRelativePath looks for.
  const uint32_t hash = vek::storage::BundleTextHash(utf8.Data(), utf8.Size());
  return Store(new (std::nothrow) QELSysPathEntry(utf8.Data(), utf8.Size(), hash, 0), entry);
}

HRESULT QELSysBundlePathTable::InsertPathEntry(const char* path, uint32_t length, uint32_t pathHash, uint32_t pathId,
                                               QELSysPathEntry*& entry) {
  entry = nullptr;
  if (length == 0) return S_OK;
  if (!path) return E_FAIL;
  if ((entry = FindByBytes(pathHash, path, length))) return S_OK;
  // Without an id the hash serves as one. Build passes 0 below version 4, so a folder with hash
  // 500 gets id 500, and an entry's folder key finds it by id. A hash of 0 as well leaves the
  // numbering to Store.
  return Store(new (std::nothrow) QELSysPathEntry(path, length, pathHash, pathId ? pathId : pathHash), entry);
}

HRESULT QELSysBundlePathTable::GetPathEntryForPathId(QELSysPathEntry*& entry, uint32_t pathId) const {
  entry = FirstInStorageOrder(m_table, [pathId](const QELSysPathEntry* e) { return e->GetPathId() == pathId; });
  return entry ? S_OK : E_FAIL;
}

HRESULT QELSysBundlePathTable::GetPathEntryForPathHash(QELSysPathEntry*& entry, uint32_t pathHash) const {
  entry = FirstInStorageOrder(m_table, [pathHash](const QELSysPathEntry* e) { return e->GetPathHash() == pathHash; });
  return entry ? S_OK : E_FAIL;
}

// An empty text gives E_FAIL, since the insertions never store an empty folder.
HRESULT QELSysBundlePathTable::GetPathEntryForRelativePath(QELSysPathEntry*& entry,
                                                           const VEKUnicodeString& path) const {
  const vek::storage::Utf8Bytes utf8(path);
  entry = FindByBytes(vek::storage::BundleTextHash(utf8.Data(), utf8.Size()), utf8.Data(), utf8.Size());
  return entry ? S_OK : E_FAIL;
}

HRESULT QELSysBundlePathTable::CheckAndRemovePath(QELSysPathEntry*& entry) {
  if (!entry || !m_table || !m_mutex) return E_FAIL;
  // S_OK with entry still set means the folder is in use and stays; after a removal entry is null.
  if (entry->m_refCount > 0) return S_OK;
  m_mutex->Lock();
  QELSysPathEntry* removed = AsPath(m_table->Remove(entry));
  m_mutex->Unlock();
  if (!removed) return E_FAIL;
  delete removed;  // out of the table: ours either way
  if (removed != entry) return E_FAIL;
  entry = nullptr;
  return S_OK;
}

HRESULT QELSysBundlePathTable::GetElem(QELSysPathEntry*& entry, uint32_t index) const {
  entry = m_table && index < static_cast<uint32_t>(m_table->Size()) ? AsPath(m_table->Get(static_cast<int>(index)))
                                                                    : nullptr;
  return entry ? S_OK : E_FAIL;
}

HRESULT QELSysBundlePathTable::GetNbPath(uint32_t& count) const {
  count = m_table ? static_cast<uint32_t>(m_table->Size()) : 0;
  return m_table ? S_OK : E_FAIL;
}
