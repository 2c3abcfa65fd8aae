// The reader of one bundle file: its header, its serialized index, the contents of its entries
// (stored or LZ4), extraction onto disk and the deployment of its secable and library entries;
// and the plain reading functions QELSysBundleRead over a stream descriptor or a buffered file.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/filefunctions.h>
#include <veksys/filestreams.h>
#include <veksys/path.h>
#include <veksys/wintypes.h>

class QELSysBundleIndexTable;
class QELSysIndexEntry;
class QELSysTrace;
class VEKBuffFileILB;
class VEKILockBytes;
class VEKUnicodeString;

// Reads one bundle; one thread at a time. Not copyable: a copy would share the owned table, lock
// bytes, destinations and file record.
class VEK_API QELSysBundleHandlerImpl {
 public:
  QELSysBundleHandlerImpl();
  virtual ~QELSysBundleHandlerImpl();
  QELSysBundleHandlerImpl(const QELSysBundleHandlerImpl&) = delete;
  QELSysBundleHandlerImpl& operator=(const QELSysBundleHandlerImpl&) = delete;

  // Destinations not given and not yet set default to the bundle file's parent directory.
  // 0x8FEE0002 for a missing file, 0x8FEE0643 for a version above 4 or unreadable, E_FAIL for a
  // bad header or index.
  HRESULT OpenBundle(const QELSysPath& bundle, const QELSysPath* secableDestination = nullptr,
                     const QELSysPath* libraryDestination = nullptr);
  HRESULT OpenBundle(const VEKUnicodeString& bundle, const VEKUnicodeString* secableDestination = nullptr,
                     const VEKUnicodeString* libraryDestination = nullptr);
  // 1 when the bundle was not open, else 0.
  HRESULT CloseBundle();

  bool GetIsOpen() const { return m_open; }
  HRESULT GetBundlePath(QELSysPath& path) const;
  int8_t GetBundleVersion() const { return m_version; }
  int8_t GetBundleUpToDateVersion() const { return m_upToDateVersion; }
  uint8_t GetIsSecablePartIncluded() const { return m_secable == 255 ? 0 : m_secable; }
  const char* GetListFileHeader() const { return m_listHeader; }
  const char* GetListFileSeparator() const { return m_listSeparator; }
  uint64_t GetListFileOffset() const { return m_listFileOffset; }
  uint64_t GetSecablePartOffset() const { return m_secableOffset; }
  uint32_t GetNbFilesTot() const { return m_nbFilesTot; }
  HRESULT GetBundleFileInfo(_stat64& info);
  // File entries, list files not counted.
  uint32_t GetNbFiles();

  HRESULT GetFirstIndex(QELSysIndexEntry*& entry);
  HRESULT GetNextIndex(QELSysIndexEntry*& entry);
  HRESULT GetIndexForName(QELSysIndexEntry*& entry, const VEKUnicodeString& name,
                          const VEKUnicodeString* folder = nullptr);
  // Copies size bytes of the content (0: the raw size; never more than it) into buffer, which
  // holds them. E_FAIL for a content past the end of the file, a bad LZ4 block or another type; a
  // failed read of a whole content may leave the buffer's bytes changed.
  HRESULT GetContentForIndex(char*& buffer, const QELSysIndexEntry* entry, uint64_t size = 0);
  HRESULT GetContentForName(char*& buffer, const VEKUnicodeString& name, const VEKUnicodeString* folder = nullptr);
  HRESULT GetFullRelativePath(const QELSysIndexEntry* entry, QELSysPath& path) const;
  HRESULT GetCopyOfIndexTable(QELSysBundleIndexTable*& target) const;

  // Extraction writes only beneath destination; an entry name leading out of it is E_ACCESSDENIED
  // and stops the walk, no later entry written.
  HRESULT ExtractFileAll(const QELSysPath& destination);
  HRESULT ExtractFileForIndex(const QELSysPath& destination, const QELSysIndexEntry* entry);
  // Entries of the folder relPath and the folders below it ("\" or "/" separated).
  HRESULT ExtractFileForRelPath(const QELSysPath& destination, VEKUnicodeString relPath);
  // Library entries to the library destination, secable ones to the secable-part destination;
  // with remove, the secable entries are then cut out of the bundle by KR4RSCTools and the index
  // is read again from the rewritten file.
  HRESULT DeployFiles(char remove);

 private:
  bool IsListFile(const QELSysIndexEntry* entry) const;
  bool ContentFits(const QELSysIndexEntry* entry) const;
  HRESULT OpenLockBytes(DWORD mode);
  void ReleaseLockBytes();
  HRESULT ReadAtExactly(uint64_t offset, char* buffer, uint64_t size);
  HRESULT ExtractOne(const QELSysPath& destination, const QELSysIndexEntry* entry);
  HRESULT LoadHeaderAndIndex();

  QELSysBundleIndexTable* m_indexTable = nullptr;
  VEKILockBytes* m_lockBytes = nullptr;
  QELSysPath* m_secableDestination = nullptr;
  QELSysPath* m_libraryDestination = nullptr;
  QELSysPath m_bundlePath;
  uint32_t m_nbFiles = 0;
  uint32_t m_nbFilesTot = 0;
  uint64_t m_listFileOffset = 0;
  uint64_t m_secableOffset = 0;
  uint64_t m_indexOffset = 0;
  uint64_t m_fileSize = 0;  // at the header's reading: contents are checked against it
  uint8_t m_secable = 255;
  bool m_open = false;
  char m_listHeader[64] = {};
  uint32_t m_listHeaderLength = 0;
  char m_listSeparator[64] = {};
  uint32_t m_listSeparatorLength = 0;
  _stat64* m_fileInfo = nullptr;
  int8_t m_version = -1;
  int8_t m_upToDateVersion = 4;
  QELSysTrace* m_trace = nullptr;
  uint32_t m_cursor = 0;
};

// Reads length bytes at offset (-1: where the stream stands); position, when given, receives the
// stream's position after. E_FAIL for a failed seek or read or fewer bytes.
VEK_API HRESULT QELSysBundleRead(char* buffer, uint32_t length, QELSysFileDescriptor& file, int64_t offset,
                                 uint64_t* position);
VEK_API HRESULT QELSysBundleRead(int* value, QELSysFileDescriptor& file, int64_t offset, uint64_t* position);
VEK_API HRESULT QELSysBundleRead(int64_t* value, QELSysFileDescriptor& file, int64_t offset, uint64_t* position);
// ReadAt(offset) of length bytes; E_FAIL unless all came. position is not written.
VEK_API HRESULT QELSysBundleRead(char* buffer, uint32_t length, VEKBuffFileILB& file, int64_t offset,
                                 uint64_t* position);
VEK_API HRESULT QELSysBundleRead(int* value, VEKBuffFileILB& file, int64_t offset, uint64_t* position);
VEK_API HRESULT QELSysBundleRead(int64_t* value, VEKBuffFileILB& file, int64_t offset, uint64_t* position);
