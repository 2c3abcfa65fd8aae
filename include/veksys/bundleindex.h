// The serialized index of a resource bundle in memory: QELSysPathEntry (a folder), QELSysIndexEntry
// (an entry), their tables QELSysBundlePathTable and QELSysBundleIndexTable, the bundle result codes
// and QELSysComputeCrc, the entries' SHA-256 checksum.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/wintypes.h>

class QELSysPath;
class QELSysTrace;
class VEKMutex;
class VEKSysSimpleHashTable;
class VEKUnicodeString;

// Results of facility 0xFEE, shared by the bundle and resource functions.
constexpr HRESULT RSC_E_NOT_FOUND = static_cast<HRESULT>(0x8FEE0002u);
constexpr HRESULT RSC_E_ENTRY_EXISTS = static_cast<HRESULT>(0x8FEE0080u);
constexpr HRESULT RSC_E_NO_CONTENT = static_cast<HRESULT>(0x8FEE0634u);
constexpr HRESULT RSC_E_BAD_VERSION = static_cast<HRESULT>(0x8FEE0643u);

// Flag word bits of an index entry.
constexpr uint32_t RSC_FLAG_COMP_LZ4 = 0x1;      // compression type 1
constexpr uint32_t RSC_FLAG_COMP_TYPE2 = 0x2;    // compression type 2 (no decoder in this library)
constexpr uint32_t RSC_FLAG_COMP_STORED = 0x4;   // compression type 0
constexpr uint32_t RSC_FLAG_SECABLE = 0x10;
constexpr uint32_t RSC_FLAG_NOT_SECABLE = 0x20;
constexpr uint32_t RSC_FLAG_LIBRARY = 0x40;
constexpr uint32_t RSC_FLAG_FROM_EDITED_BUNDLE = 0x1000;

// The size of a checksum, a SHA-256 digest.
constexpr uint32_t RSC_CHECKSUM_SIZE = 32;

// One folder: its relative path (UTF-8, "/" separated, owned and zero-terminated), path hash, path id
// and the number of index entries linked to it. Not copyable.
class VEK_API QELSysPathEntry {
 public:
  // Copies length bytes of path (none for a null path).
  QELSysPathEntry(const char* path, uint32_t length, uint32_t pathHash, uint32_t pathId);
  virtual ~QELSysPathEntry();
  QELSysPathEntry(const QELSysPathEntry&) = delete;
  QELSysPathEntry& operator=(const QELSysPathEntry&) = delete;

  uint32_t GetRelativePathSizeB() const { return m_relativePathSizeB; }
  const char* GetRelativePath() const { return m_relativePath; }
  uint32_t GetPathHash() const { return m_pathHash; }
  uint32_t GetPathId() const { return m_pathId; }
  uint32_t GetRefCount() const { return m_refCount; }

 private:
  friend class QELSysIndexEntry;
  friend class QELSysBundlePathTable;
  friend class QELSysBundleIndexTable;

  uint32_t m_relativePathSizeB;
  char* m_relativePath;
  uint32_t m_pathHash;
  uint32_t m_pathId;
  uint32_t m_refCount = 0;
};

// One entry of a bundle: folder, name, content offset, sizes, checksum and flag word. Every
// constructor links the given path entry (null: the root), counts a reference of it and takes its
// path id (0 without one); the destructor gives the reference back. Copies own their name.
class VEK_API QELSysIndexEntry {
 public:
  // An exact copy of other (same folder, path id and fields).
  QELSysIndexEntry(const QELSysIndexEntry& other);
  // A copy of other's name and fields linked to pathEntry instead.
  QELSysIndexEntry(const QELSysIndexEntry& other, QELSysPathEntry* pathEntry);
  // The UTF-8 form of name and VEKSysTSUnicodeString::HashFunc of it; everything else 0.
  QELSysIndexEntry(const VEKUnicodeString& name, QELSysPathEntry* pathEntry);
  // As above with the fields; checksum (RSC_CHECKSUM_SIZE bytes) copied when given.
  QELSysIndexEntry(const VEKUnicodeString& name, QELSysPathEntry* pathEntry, uint64_t offset, uint32_t compSize,
                   uint32_t rawSize, const char* checksum, uint32_t flags);
  // nameLength bytes of name as they stand, with nameHash.
  QELSysIndexEntry(const char* name, uint32_t nameLength, QELSysPathEntry* pathEntry, uint64_t offset,
                   uint32_t compSize, uint32_t rawSize, const char* checksum, uint32_t flags, uint32_t nameHash);
  virtual ~QELSysIndexEntry();
  QELSysIndexEntry& operator=(const QELSysIndexEntry&) = delete;

  uint32_t GetFilePathId() const { return m_pathId; }
  uint32_t GetFileNameHash() const { return m_nameHash; }
  uint32_t GetFileNameSizeB() const { return m_nameSizeB; }
  const char* GetFileName2() const { return m_name; }
  // Copies the name bytes (no zero added) into buffer; E_FAIL without name or buffer.
  HRESULT GetFileName(char* buffer) const;
  QELSysPathEntry* GetPathEntry() const { return m_pathEntry; }
  uint64_t GetOffset() const { return m_offset; }
  uint64_t GetCompSize() const { return m_compSize; }
  uint64_t GetRawSize() const { return m_rawSize; }
  const char* GetChecksum() const { return m_checksum; }
  uint32_t GetFlag() const { return m_flag; }
  // 1 (LZ4), 0 (stored), 2, in that order of the flag bits; -1 without any of them.
  char GetCompType() const;
  uint32_t GetIsLib() const { return m_flag & RSC_FLAG_LIBRARY; }
  uint32_t GetIsSecable() const { return m_flag & RSC_FLAG_SECABLE; }
  uint32_t GetWasFromEditedBundleFlag() const { return m_flag & RSC_FLAG_FROM_EDITED_BUNDLE; }

  void SetOffset(uint64_t offset) { m_offset = offset; }
  void SetFilePathId(uint32_t pathId) { m_pathId = pathId; }
  // Links another folder without touching either reference count.
  void SetPathEntry(QELSysPathEntry* pathEntry) { m_pathEntry = pathEntry; }
  void SetWasFromEditedBundleFlag(bool on);

 private:
  friend class QELSysBundleIndexTable;

  void Link(QELSysPathEntry* pathEntry);
  void CopyName(const char* name, uint32_t length);

  uint32_t m_pathId = 0;
  uint32_t m_nameHash = 0;
  uint32_t m_nameSizeB = 0;
  char* m_name = nullptr;
  // Short names live here, in the cache line that a lookup reads for the hash anyway.
  char m_shortName[24];
  QELSysPathEntry* m_pathEntry = nullptr;
  uint64_t m_offset = 0;
  uint32_t m_compSize = 0;
  uint32_t m_rawSize = 0;
  char m_checksum[RSC_CHECKSUM_SIZE] = {};
  uint32_t m_flag = 0;
};

// The folders of a bundle, kept in insertion order (a removal moves the last folder into the freed
// place). Removals run under the table's re-entrant mutex; the rest takes no lock. Not copyable.
class VEK_API QELSysBundlePathTable {
 public:
  QELSysBundlePathTable(uint32_t sizeHint, char version);
  virtual ~QELSysBundlePathTable();  // deletes every folder
  QELSysBundlePathTable(const QELSysBundlePathTable&) = delete;
  QELSysBundlePathTable& operator=(const QELSysBundlePathTable&) = delete;

  // Each gives the folder (the stored one when its bytes are already there, else a new one) in
  // entry, owned by the table. A folder of length 0 is the root: S_OK and a null entry. A new folder
  // without id gets the number of folders after its insertion (1 for the first). E_FAIL and a null
  // entry when the table cannot take it.
  // A copy of other's bytes and hash.
  HRESULT InsertPathEntry(const QELSysPathEntry& other, QELSysPathEntry*& entry);
  // The UTF-8 form of path; its hash is VEKSysTSUnicodeString::HashFunc of it.
  HRESULT InsertPathEntry(const VEKUnicodeString& path, QELSysPathEntry*& entry);
  // length bytes of path with pathHash and pathId (0: the hash becomes the id).
  HRESULT InsertPathEntry(const char* path, uint32_t length, uint32_t pathHash, uint32_t pathId,
                          QELSysPathEntry*& entry);

  // The first folder in storage order with that id or hash; E_FAIL (entry null) when none.
  HRESULT GetPathEntryForPathId(QELSysPathEntry*& entry, uint32_t pathId) const;
  HRESULT GetPathEntryForPathHash(QELSysPathEntry*& entry, uint32_t pathHash) const;
  // The folder whose bytes are path's UTF-8 form; E_FAIL when none.
  HRESULT GetPathEntryForRelativePath(QELSysPathEntry*& entry, const VEKUnicodeString& path) const;

  // E_FAIL for null; S_OK, nothing done, while entries are linked to it; otherwise removes and
  // deletes the folder and nulls entry (E_FAIL when the table held another item).
  HRESULT CheckAndRemovePath(QELSysPathEntry*& entry);

  // The folder at a storage index; E_FAIL (entry null) past the end.
  HRESULT GetElem(QELSysPathEntry*& entry, uint32_t index) const;
  HRESULT GetNbPath(uint32_t& count) const;
  char GetVersion() const { return m_version; }

 private:
  friend class QELSysBundleIndexTable;

  QELSysPathEntry* FindByBytes(uint32_t key, const char* path, uint32_t length) const;
  HRESULT Store(QELSysPathEntry* fresh, QELSysPathEntry*& entry);

  char m_version;
  QELSysTrace* m_trace = nullptr;
  VEKSysSimpleHashTable* m_table = nullptr;
  VEKMutex* m_mutex = nullptr;
};

// A bundle's index: its entries, keyed by name hash, and its path table. Built empty (version 4, for
// writing) or from a serialized index. Insertions and removals lock (path-table mutex before entry
// mutex); lookups, iteration, updates and serialization do not: one thread fills the table before
// others read it. Not copyable.
class VEK_API QELSysBundleIndexTable {
 public:
  // Empty, version 4; the path table's hint is pathSizeHint or, when 0, sizeHint / 20.
  QELSysBundleIndexTable(uint32_t sizeHint, uint32_t pathSizeHint);
  // Reads a serialized index of the given version (0 to 4). *result (when given): S_OK or E_FAIL; a
  // failed build keeps the records read before the fault, and the table stays usable.
  QELSysBundleIndexTable(const char* buffer, uint32_t size, char version, HRESULT* result);
  virtual ~QELSysBundleIndexTable();
  QELSysBundleIndexTable(const QELSysBundleIndexTable&) = delete;
  QELSysBundleIndexTable& operator=(const QELSysBundleIndexTable&) = delete;

  // The entry of that name (in that folder, "\" or "/" separated; null or empty: any folder). S_OK,
  // RSC_E_NO_CONTENT when its content offset is 0 (entry still given), RSC_E_NOT_FOUND (entry null).
  HRESULT GetIndexEntryForName(QELSysIndexEntry*& entry, const VEKUnicodeString& name,
                               const VEKUnicodeString* folder = nullptr) const;

  // Adds an entry (folder empty: the root). S_OK, RSC_E_ENTRY_EXISTS for an equal entry, E_FAIL.
  HRESULT InsertIndexEntry(const VEKUnicodeString& name, const VEKUnicodeString& folder, uint64_t offset,
                           uint32_t compSize, uint32_t rawSize, const char* checksum, uint32_t flags);
  // Adds an entry with zero fields and returns it (null on failure; a folder that cannot be added
  // files it at the root); *result (when given) the result.
  QELSysIndexEntry* InsertIndexEntry(const VEKUnicodeString& name, const VEKUnicodeString& folder,
                                     HRESULT* result = nullptr);
  // Adds an entry from raw fields; its folder is the one whose id is pathKey (root when none), and
  // below version 4 its path id is pathKey itself. Results as InsertIndexEntry.
  HRESULT InsertIndexEntryWithCustomPath(const char* name, uint32_t nameLength, uint32_t nameHash, uint32_t pathKey,
                                         uint64_t offset, uint32_t compSize, uint32_t rawSize, const char* checksum,
                                         uint32_t flags);
  // Adds a copy of entry (of another table) linked to this table's folder of the same path id.
  HRESULT InsertIndexEntryWithCustomPath(const QELSysIndexEntry& entry);

  // Sets offset, sizes, checksum (when given) and the flag word made of the compression type (0
  // stored, 1 LZ4, 2, others stored), secable and library. An entry not found is inserted; a lookup
  // result other than S_OK or RSC_E_NOT_FOUND is returned with nothing changed.
  HRESULT UpdateIndexEntry(const VEKUnicodeString& name, const VEKUnicodeString* folder, uint64_t offset,
                           char compType, uint32_t compSize, uint32_t rawSize, const char* checksum, char secable,
                           char library);
  // The same on the entry itself; E_FAIL for null.
  HRESULT UpdateIndexEntry(QELSysIndexEntry* entry, uint64_t offset, char compType, uint32_t compSize,
                           uint32_t rawSize, const char* checksum, char secable, char library);

  // Removes and deletes *entry (the caller's pointer is left as it was): S_OK, E_FAIL for null or an
  // entry the table does not hold.
  HRESULT RemoveEntry(QELSysIndexEntry** entry);
  // Looks the entry up and removes it; the lookup's failure is returned.
  HRESULT RemoveEntryForName(const VEKUnicodeString& name, const VEKUnicodeString* folder = nullptr);

  // Adds delta to the offset of every secable entry read from a bundle and clears its read flag.
  HRESULT ShiftMarkedSecableOffset(uint64_t delta);

  // The entry at a storage index; E_FAIL (entry null) past the end.
  HRESULT GetElem(QELSysIndexEntry*& entry, uint32_t index) const;
  HRESULT GetNbFile(uint32_t& count) const;
  QELSysBundlePathTable* GetPathTable() const { return m_pathTable; }
  char GetVersion() const { return m_version; }

  // The entry's folder as text (empty for the root); E_FAIL for null.
  HRESULT GetRelativePathForEntry(VEKUnicodeString& path, const QELSysIndexEntry* entry) const;
  // path = folder with the name appended, or the name alone for the root.
  HRESULT GetFullRelativePath(const QELSysIndexEntry* entry, QELSysPath& path) const;

  // The size to allocate for GetSerializedBuffer; first removes the folders no entry is linked to.
  // It counts 4 bytes per folder beyond the records, which GetSerializedBuffer zeroes.
  HRESULT GetSerializedBufferSize(uint32_t& size);
  // Writes the index in the layout of the table's version into buffer, which holds the size above.
  HRESULT GetSerializedBuffer(char*& buffer) const;
  // Copies every folder and entry into target (an existing table).
  HRESULT GetCopyOfIndexTable(QELSysBundleIndexTable*& target) const;

  // Links every entry with a folder key to the first folder of that hash (versions 0 to 3).
  HRESULT ForceLinkIndexEntryPathEntry();
  // Sets the record sizes of the version.
  void initEntriesSize();

 private:
  HRESULT InsertBuilt(QELSysIndexEntry* fresh);
  HRESULT InsertRaw(const char* name, uint32_t nameLength, uint32_t nameHash, uint32_t pathKey,
                    QELSysPathEntry* folder, uint64_t offset, uint32_t compSize, uint32_t rawSize,
                    const char* checksum, uint32_t flags);
  HRESULT InsertByName(const VEKUnicodeString& name, const VEKUnicodeString& folder, uint64_t offset,
                       uint32_t compSize, uint32_t rawSize, const char* checksum, uint32_t flags, bool rootOnFailure,
                       QELSysIndexEntry** inserted);
  HRESULT Build(const char* buffer, uint32_t size);
  HRESULT RemoveStored(QELSysIndexEntry* entry);

  VEKSysSimpleHashTable* m_table = nullptr;
  QELSysBundlePathTable* m_pathTable = nullptr;
  char m_version;
  QELSysTrace* m_trace = nullptr;
  VEKMutex* m_entryMutex = nullptr;
  VEKMutex* m_pathMutex = nullptr;
  uint32_t m_entrySize = 0;
  uint32_t m_pathSize = 0;
};

// The SHA-256 digest of length bytes at data into out (RSC_CHECKSUM_SIZE bytes). S_OK, or E_FAIL
// when no digest came out.
VEK_API HRESULT QELSysComputeCrc(const char*& data, uint32_t length, char*& out);
