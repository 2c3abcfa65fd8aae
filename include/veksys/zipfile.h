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
