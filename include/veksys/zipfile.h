// Zip archives over lock bytes: the archive interface QELSysZipFile with its open modes and
// entry record, minizip's file functions over a VEKILockBytes, the archive's own lock bytes, and
// VEKSysZipLockBytes2, one entry of an archive read as a lock bytes.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/lockbytes.h>
#include <veksys/wintypes.h>

class QELSysMultiBuffer;
class QELSysPath;
class VEKUnicodeString;
class VEKSysTSUnicodeString;
struct zlib_filefunc64_def_s;

// How an archive is opened.
enum VEKSysZipOpenMode : int32_t {
  VEKSysZipCreate = 0,          // a new archive in an existing file
  VEKSysZipCreateAfter = 1,     // the file is replaced by a new archive
  VEKSysZipAddInZip = 2,        // entries added to an existing archive
  VEKSysZipRead = 3,
  VEKSysZipReadShared = 4,
  VEKSysZipLockFile = 0x01000000,      // holds the ".lock" file: mode 4, or 1 for a missing archive
  VEKSysZipTemporaryCopy = 0x10000000  // mode 4 on a temporary copy of the archive
};

// The current entry of an archive opened for reading. Sizes of 4 GiB or more read 0xFFFFFFFF.
struct fz_info_s {
  uint32_t crc;
  uint32_t uncompressedSize;
  uint32_t compressedSize;
  char name[4096];  // NUL-padded
};

// Extract flags: bits 0xF0 recreate the entries' folders, bits 0x0F overwrite existing files.
// Close flags: 0x10000000 keeps the ".lock" file.
constexpr DWORD kZipCloseKeepLockFile = 0x10000000;

// A zip archive in a file or in a multi-buffer. Name arrays that BrowseZip hands out are new[]
// blocks (each wide name too) that the caller deletes with delete[]. Deleted through its virtual
// destructor.
class VEK_API QELSysZipFile {
 public:
  virtual HRESULT OpenZip(QELSysMultiBuffer* buffer, VEKSysZipOpenMode mode, int zipFlags) = 0;
  virtual HRESULT OpenZip(QELSysPath& path, VEKSysZipOpenMode mode, int zipFlags) = 0;
  virtual HRESULT BrowseZip(char16_t**& names, unsigned* count, unsigned long long** uncompressedSizes,
                            unsigned long long** compressedSizes, long long** times) = 0;
  virtual HRESULT BrowseZip(VEKUnicodeString** names, unsigned* count, unsigned long long** uncompressedSizes,
                            unsigned long long** compressedSizes, long long** times) = 0;
  virtual HRESULT BrowseZip(VEKSysTSUnicodeString** names, unsigned* count, unsigned long long** uncompressedSizes,
                            unsigned long long** compressedSizes, long long** times) = 0;
  virtual HRESULT BrowseZip(unsigned short**& names, unsigned* count, unsigned long long** uncompressedSizes,
                            unsigned long long** compressedSizes, long long** times) = 0;
  virtual HRESULT OpenFileInZip(const char16_t* name, int level, DWORD flagBase, VEKILockBytes2*& out) = 0;
  virtual HRESULT OpenFileInZip(const char16_t* name, int level, DWORD flagBase) = 0;
  virtual HRESULT OpenFileInZip(const VEKUnicodeString& name, int level, DWORD flagBase, VEKILockBytes2*& out) = 0;
  virtual HRESULT OpenFileInZip(const VEKUnicodeString& name, int level, DWORD flagBase) = 0;
  virtual HRESULT OpenFileInZip(VEKSysTSUnicodeString& name, int level, DWORD flagBase, VEKILockBytes2*& out) = 0;
  virtual HRESULT OpenFileInZip(const unsigned short* name, int level, DWORD flagBase, VEKILockBytes2*& out) = 0;
  virtual HRESULT OpenFileInZip(VEKSysTSUnicodeString& name, int level, DWORD flagBase) = 0;
  virtual HRESULT OpenFileInZip(const unsigned short* name, int level, DWORD flagBase) = 0;
  virtual HRESULT Close(DWORD flags) = 0;
  virtual HRESULT AddBufferInZip(const void* bytes, unsigned long long length) = 0;
  virtual HRESULT ReadBufferInZip(void* bytes, unsigned long long length, unsigned long long* count) = 0;
  virtual HRESULT CloseFileInZip() = 0;
  virtual HRESULT AddFile(QELSysPath* files, unsigned count, int level, QELSysPath* root, DWORD flagBase) = 0;
  virtual HRESULT AddDirectory(QELSysPath& directory, int level, QELSysPath* root, DWORD flagBase) = 0;
  virtual HRESULT ExtractAll(QELSysPath& destination, DWORD flags, unsigned* count) = 0;
  virtual HRESULT ExtractFile(QELSysPath& destination, const VEKUnicodeString& name, DWORD flags) = 0;
  virtual HRESULT ExtractFile(QELSysPath& destination, VEKSysTSUnicodeString& name, DWORD flags) = 0;
  virtual HRESULT SwitchMode(VEKSysZipOpenMode mode) = 0;
  virtual HRESULT Commit() = 0;
  virtual HRESULT GetCurrentInfo(fz_info_s* info) = 0;
  virtual ~QELSysZipFile() = default;
};

struct l_VEKSysZipShared;
struct unz64_file_pos_s;
namespace vek::platform {
class ReplacingWriter;
}

// The archive object. A file archive that is written (modes 0, 1, 2, and a lock-file open that
// creates) is written as a temporary file beside it, put over the archive in one rename at Close
// and at Commit, so a crash leaves the old archive or the last committed one whole. The ".lock"
// file beside the archive names a live holder and keeps readers (modes 3, 4, 0x01000000) out.
// Clones (the copy constructor) share the archive's lock bytes, table and locks and have their own
// minizip handle; one thread at a time per object. Assignment is not offered.
class VEK_API l_VEKSysZipFile : public virtual QELSysZipFile {
 public:
  explicit l_VEKSysZipFile(int zipFlags = 0);
  l_VEKSysZipFile(const l_VEKSysZipFile& source);
  l_VEKSysZipFile& operator=(const l_VEKSysZipFile&) = delete;
  ~l_VEKSysZipFile() override;

  HRESULT OpenZip(QELSysMultiBuffer* buffer, VEKSysZipOpenMode mode, int zipFlags) override;
  HRESULT OpenZip(QELSysPath& path, VEKSysZipOpenMode mode, int zipFlags) override;
  HRESULT BrowseZip(char16_t**& names, unsigned* count, unsigned long long** uncompressedSizes,
                    unsigned long long** compressedSizes, long long** times) override;
  HRESULT BrowseZip(VEKUnicodeString** names, unsigned* count, unsigned long long** uncompressedSizes,
                    unsigned long long** compressedSizes, long long** times) override;
  HRESULT BrowseZip(VEKSysTSUnicodeString** names, unsigned* count, unsigned long long** uncompressedSizes,
                    unsigned long long** compressedSizes, long long** times) override;
  HRESULT BrowseZip(unsigned short**& names, unsigned* count, unsigned long long** uncompressedSizes,
                    unsigned long long** compressedSizes, long long** times) override;
  HRESULT OpenFileInZip(const char16_t* name, int level, DWORD flagBase, VEKILockBytes2*& out) override;
  HRESULT OpenFileInZip(const char16_t* name, int level, DWORD flagBase) override;
  HRESULT OpenFileInZip(const VEKUnicodeString& name, int level, DWORD flagBase, VEKILockBytes2*& out) override;
  HRESULT OpenFileInZip(const VEKUnicodeString& name, int level, DWORD flagBase) override;
  HRESULT OpenFileInZip(VEKSysTSUnicodeString& name, int level, DWORD flagBase, VEKILockBytes2*& out) override;
  HRESULT OpenFileInZip(const unsigned short* name, int level, DWORD flagBase, VEKILockBytes2*& out) override;
  HRESULT OpenFileInZip(VEKSysTSUnicodeString& name, int level, DWORD flagBase) override;
  HRESULT OpenFileInZip(const unsigned short* name, int level, DWORD flagBase) override;
  HRESULT Close(DWORD flags) override;
  HRESULT AddBufferInZip(const void* bytes, unsigned long long length) override;
  // Every negative minizip result is a failure (0x8FFE007A CRC, 0x8FFE000D data), count 0.
  HRESULT ReadBufferInZip(void* bytes, unsigned long long length, unsigned long long* count) override;
  HRESULT CloseFileInZip() override;
  HRESULT AddFile(QELSysPath* files, unsigned count, int level, QELSysPath* root, DWORD flagBase) override;
  HRESULT AddDirectory(QELSysPath& directory, int level, QELSysPath* root, DWORD flagBase) override;
  // Stops at the first negative result (E_ACCESSDENIED for a name leaving the destination).
  HRESULT ExtractAll(QELSysPath& destination, DWORD flags, unsigned* count) override;
  HRESULT ExtractFile(QELSysPath& destination, const VEKUnicodeString& name, DWORD flags) override;
  HRESULT ExtractFile(QELSysPath& destination, VEKSysTSUnicodeString& name, DWORD flags) override;
  HRESULT SwitchMode(VEKSysZipOpenMode mode) override;
  // Writing modes: the archive is finished, put in place, and writing goes on (mode 2) in a fresh
  // copy with the same zip64 request; the reopen's failure is returned. S_FALSE in read modes.
  HRESULT Commit() override;
  HRESULT GetCurrentInfo(fz_info_s* info) override;

  virtual HRESULT OpenZip(QELSysMultiBuffer* buffer, VEKSysZipOpenMode mode);
  virtual int ReleaseLocks();
  virtual HRESULT Internal_OpenILBForZip(QELSysMultiBuffer* buffer, VEKSysZipOpenMode mode, int zipFlags);
  virtual HRESULT Internal_OpenILBForZip(QELSysPath& path, VEKSysZipOpenMode mode, int zipFlags);
  virtual HRESULT Internal_OpenZipOnILB(int zipFlags);
  virtual HRESULT Internal_OpenFileInZipAtPosition(const char* name, unz64_file_pos_s* position, int level,
                                                   DWORD flagBase);
  virtual HRESULT BuildBrowsingTable(void* unzipHandle);
  virtual HRESULT Internal_Check_Build_Table();
  virtual HRESULT InternalClearBrowsingTable();

  // The users of the shared state: this object and its clones.
  int GetNbrCopies() const;

 private:
  bool IsClone() const { return (m_state & 0xF0000000u) == 0x10000000u; }
  bool ReadMode() const { return m_mode == 3 || m_mode == 4; }
  bool FileArchive() const { return m_buffer == nullptr; }
  HRESULT OpenWorkingCopy(bool copyArchive);
  HRESULT PutWorkingCopyInPlace();
  HRESULT ExtractCurrent(QELSysPath& destination, DWORD flags);
  template <class Names, class Make>
  HRESULT Browse(Names& names, unsigned* count, unsigned long long** uncompressedSizes,
                 unsigned long long** compressedSizes, long long** times, Make make);

  uint32_t m_state;
  int32_t m_mode;
  void* m_handle;
  l_VEKSysZipShared* m_shared;
  QELSysPath* m_path;
  QELSysPath* m_lockPath;
  QELSysMultiBuffer* m_buffer;
  uint32_t m_fileFlags;
  VEKILockBytes* m_lockBytes;
  STGErrorInfo* m_errorSlot;
  int m_lockFd;
  uint32_t m_zipFlags;
  vek::platform::ReplacingWriter* m_working;  // the temporary copy being written, or null
};

// A new l_VEKSysZipFile with zip flags 0; always S_OK.
VEK_API HRESULT QELSysMakeZipFile(QELSysZipFile** archive);
// The same with the zip flags given; always S_OK.
VEK_API HRESULT QELSysZipMakeZipFile(l_VEKSysZipFile** archive, int zipFlags);

// minizip's 64-bit file functions over a lock bytes: the "file name" that minizip passes to open
// is the archive's VEKILockBytes (kept alive by the caller, never released by the stream); each
// stream keeps its own position and the last lock-bytes result, which the error function answers.
VEK_API void FillLockBytesFileFunctions(zlib_filefunc64_def_s* functions);

// The archive's lock bytes from the lock-bytes factory (FileLockBytesCreate with mode and
// creation) with a fresh error slot that the caller keeps beside it. The failure is returned and
// nothing is held.
VEK_API HRESULT ZipLockBytesOpen(VEKILockBytes*& lockBytes, STGErrorInfo*& errorSlot, const QELSysPath& path,
                                 DWORD mode, DWORD creation);
// Releases the lock bytes and frees the slot; with a url (an http(s) archive that was written),
// uploads the whole content first. The first failure: the slot's (also one the release stored),
// a short read or the upload's. E_FAIL without a lock bytes.
VEK_API HRESULT ZipLockBytesClose(VEKILockBytes*& lockBytes, STGErrorInfo*& errorSlot, const char* url);

// One entry of an archive as a read-only lock bytes. Open decompresses the whole entry once into
// 64 KiB segments; reads are then served from memory until the last Close. It owns the archive
// clone it is given (closed keeping any ".lock" file and deleted with it). The count is plain:
// one thread at a time.
class VEK_API VEKSysZipLockBytes2 : public VEKILockBytes2 {
 public:
  VEKSysZipLockBytes2();
  VEKSysZipLockBytes2(QELSysZipFile* archive, const char16_t* entryName);
  VEKSysZipLockBytes2(const VEKSysZipLockBytes2&) = delete;
  VEKSysZipLockBytes2& operator=(const VEKSysZipLockBytes2&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // Forwarded to the entry's bytes; E_FAIL while not open.
  HRESULT ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) override;
  // E_FAIL: the entry is read-only.
  HRESULT WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Flush() override;
  HRESULT SetSize(ULARGE_INTEGER size) override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  // The first Open loads the entry (modes 1 and 2 load nothing); later ones only count. The
  // archive's failure (0x8FFE0002 for a missing entry), STG_E_INVALIDHANDLE without an archive.
  HRESULT Open(DWORD mode, DWORD flags, unsigned long long value, ULARGE_INTEGER* size) override;
  // The last Close drops the entry's bytes. S_OK.
  HRESULT Close(DWORD discard) override;
  HRESULT Purge() override;

 protected:
  virtual ~VEKSysZipLockBytes2();

 private:
  uint32_t m_count;
  QELSysZipFile* m_archive;
  char16_t* m_name;
  VEKILockBytes* m_bytes;
  int32_t m_mode;
  int32_t m_openCount;
};
