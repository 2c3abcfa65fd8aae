// Byte arrays behind one COM-shaped interface: VEKILockBytes (the ten slots of ILockBytes) and
// VEKILockBytes2, their identifiers and mode bits, the file implementation VEKFileLockBytes with
// its buffered, positioned and mapped variants, the file primitives that every file-based lock bytes stands on, and the lock-bytes services:
// transfers to and from http(s) URLs, unique names, an MD5 over a range, the big-endian status
// record and its byte-order helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include <veksys/export.h>
#include <veksys/filefunctions.h>
#include <veksys/unknown.h>
#include <veksys/wintypes.h>

class QELSysTrace;

VEK_API extern const IID IID_VEKILockBytes;         // {0000000A-0000-0000-C000-000000000046}
VEK_API extern const IID IID_VEKILockBytes2;        // {ABC61A3F-C4B6-0000-0280-03110E000000}
VEK_API extern const IID IID_VEKIFileLockBytes2;    // {B1F5F678-BA7B-0000-0280-031074000000}
VEK_API extern const IID IID_VEKILockBytesTmp;      // {ABD43BEB-44E0-0000-0280-03110E000000}
VEK_API extern const IID IID_VEKMemLockBytes;       // {020FE718-45D1-11D4-8648-001083354438}
VEK_API extern const IID IID_VEKSegMemLockBytes;    // {AB56DDC3-BA3D-0000-0280-03110E000000}

// Storage mode bits. The low ones are the Windows STGM_ values; the VEKSTGM_ ones the library's.
constexpr DWORD STGM_READ = 0x0;
constexpr DWORD STGM_WRITE = 0x1;
constexpr DWORD STGM_READWRITE = 0x2;
constexpr DWORD STGM_ACCESS_MASK = 0xF;  // any access other than the three above is refused
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x20;
constexpr DWORD STGM_SHARE_DENY_READ = 0x30;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x40;
constexpr DWORD STGM_SHARE_MASK = 0x70;
constexpr DWORD VEKSTGM_SHARE_WRITER = 0x200;   // with deny-none, a writer may share the file too
constexpr DWORD VEKSTGM_SEQUENTIAL = 0x400;     // sequential access hint (else random access)
constexpr DWORD STGM_CREATE = 0x1000;           // creating replaces an existing file
constexpr DWORD VEKSTGM_LARGE = 0x8000;         // sizes above 4,294,967,294 bytes are allowed
constexpr DWORD STGM_TRANSACTED = 0x10000;
constexpr DWORD STGM_CONVERT = 0x20000;         // refused
constexpr DWORD STGM_PRIORITY = 0x40000;        // refused
constexpr DWORD VEKSTGM_NOFLUSH = 0x800000;     // no flush when the lock bytes is destroyed
constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;
constexpr DWORD STGM_SIMPLE = 0x08000000;       // also the short form of Streamstat
constexpr DWORD VEKSTGM_BUFFERED = 0x08000000;  // kinds of the lock-bytes factory
constexpr DWORD VEKSTGM_MAPPED = 0x20000000;
constexpr DWORD VEKSTGM_POSITIONED = 0x40000000;
constexpr DWORD VEKSTGM_NONAMEFILTER = 0x80000000;  // the name skips the name filter

// The creation argument of FileOpen: bits 0xF choose the disposition, bits 0xF0 the kind.
constexpr DWORD VEKSTG_CREATE = 1;        // CREATE_ALWAYS with STGM_CREATE, else CREATE_NEW
constexpr DWORD VEKSTG_OPENORCREATE = 2;  // OPEN_ALWAYS; any other value opens an existing file
constexpr DWORD VEKSTG_OPEN = 3;
constexpr DWORD VEKSTG_OVERLAPPED = 0x10;  // positioned reads and writes (FileReadEx, FileWriteEx)

// Stat flag of the library: copy the record as it stands, without refreshing it (no name).
constexpr DWORD VEKSTATFLAG_NOREFRESH = 0x10;

// LockRegion's lock types (Windows' LOCK_WRITE, LOCK_EXCLUSIVE and LOCK_ONLYONCE, whose names
// glibc's <fcntl.h> takes for flock flags).
constexpr DWORD VEKLOCK_WRITE = 1;
constexpr DWORD VEKLOCK_EXCLUSIVE = 2;
constexpr DWORD VEKLOCK_ONLYONCE = 4;

// SetFilePointer's move methods for FileSeek.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// A caller-owned record in which a lock bytes stores the errors of its destructor, where no
// caller can receive a result.
struct STGErrorInfo {
  HRESULT hr;
};

// The ILockBytes interface: offsets and sizes 64-bit, counts 32-bit. The count outputs may be null.
class VEKILockBytes : public IUnknown {
 public:
  virtual HRESULT ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) = 0;
  virtual HRESULT WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;

 protected:
  ~VEKILockBytes() = default;
};

// Lock bytes that can be reopened, closed and purged in place (slots 10 to 12).
class VEKILockBytes2 : public VEKILockBytes {
 public:
  virtual HRESULT Open(DWORD mode, DWORD flags, unsigned long long value, ULARGE_INTEGER* size) = 0;
  virtual HRESULT Close(DWORD flags) = 0;
  virtual HRESULT Purge() = 0;

 protected:
  ~VEKILockBytes2() = default;
};

// Every field of record zeroed, its name null.
VEK_API void InitStat(STATSTG* record);
// Copies from into to; a non-null name is duplicated with CoTaskMemAlloc (when that fails, to's
// name stays as it was). to's earlier name is not freed: it belongs to whoever holds it.
VEK_API void CopyStat(STATSTG* to, const STATSTG* from);

// The process-wide trace channel "ILB", created once on first use; null while tracing is off.
// Thread-safe.
VEK_API QELSysTrace* LockBytesTrace();

// The file primitives. A handle is that of FileOpen (INVALID_HANDLE_VALUE: none). A failed file
// call gives QELConvertError(GetLastError(), 3): 0x80030000 | the Win32 error (32 sharing
// violation 0x80030020, 33 lock violation 0x80030021, 2 not found 0x80030002). One thread per
// handle at a time.
//
// Opens wideName (narrowName is not used). mode & 0xF: 0 reads, 1 and 2 read and write, else
// STG_E_INVALIDFUNCTION; creation & 0xF: VEKSTG_CREATE, VEKSTG_OPENORCREATE, else an existing file
// (STGM_CREATE with it is STG_E_INVALIDFUNCTION); STGM_CONVERT and STGM_PRIORITY and a deny-none
// writer without VEKSTGM_SHARE_WRITER are STG_E_INVALIDFUNCTION; none of these touch the file
// system. Unless deny-none, bytes 0 to 7 are locked without waiting, shared for a reader and
// exclusive for a writer, so a second writer, or a writer facing a reader, in this process or
// another, gets STG_E_LOCKVIOLATION. With STGM_DELETEONRELEASE the name goes at once and the file
// with its handle. *handle receives the handle even when the lock fails; close it with FileClose.
VEK_API HRESULT FileOpen(const char16_t* wideName, const char* narrowName, DWORD mode, DWORD creation, HANDLE* handle);
// The same, except that an http or https URL (path types 2 and 10) is fetched into a temporary
// file by FileDownloadToTemp, whose handle is returned.
VEK_API HRESULT FileOpenOrDownload(const char16_t* wideName, const char* narrowName, DWORD mode, DWORD creation,
                                   HANDLE* handle);
// Unlocks FileOpen's 8 bytes (unless mode is deny-none) and closes the handle, also when the
// unlock fails; the first failure is returned. STG_E_INVALIDHANDLE without a handle.
VEK_API HRESULT FileClose(HANDLE handle, DWORD mode);
// Reads or writes count bytes at the handle's position (the Ex forms: at offset, leaving the
// position alone). The count transferred (short only at the end of the file), or 0xFFFFFFFF on
// failure with the last error set.
VEK_API DWORD FileRead(HANDLE handle, void* buffer, DWORD count);
VEK_API DWORD FileReadEx(HANDLE handle, void* buffer, DWORD count, unsigned long long offset);
VEK_API DWORD FileWrite(HANDLE handle, const void* buffer, DWORD count);
VEK_API DWORD FileWriteEx(HANDLE handle, const void* buffer, DWORD count, unsigned long long offset);
// Moves the position (FILE_BEGIN, FILE_CURRENT, FILE_END): the new position, or -1.
VEK_API long long FileSeek(HANDLE handle, DWORD moveMethod, long long distance);
// Sets the end of the file at size (the position moves there); STG_E_SEEKERROR on failure.
VEK_API HRESULT FileResize(HANDLE handle, unsigned long long size);
// MoveFile: never replaces (0x800300B7 when the target exists).
VEK_API HRESULT FileRename(const char16_t* from, const char16_t* to);
// Deletes a file: S_OK, or E_FAIL.
VEK_API HRESULT FileDelete(const char16_t* name);
// Writes the file's data through to the disk (fsync).
VEK_API HRESULT FileFlush(HANDLE handle);

// The security descriptor of FileGetRights: one malloc block that the caller frees with free():
// this record, then aclSize bytes of the file's POSIX access ACL (none when 0).
struct VEKFileRights {
  uint32_t owner;  // user and group ids
  uint32_t group;
  uint32_t mode;   // permission bits (07777)
  uint32_t aclSize;
};
using PSECURITY_DESCRIPTOR = void*;
// The owner, group, permission bits and access ACL of name; on failure *descriptor is null.
VEK_API HRESULT FileGetRights(const char16_t* name, PSECURITY_DESCRIPTOR* descriptor);
// Gives to the rights of from (FileGetRights, then FileSetRights).
VEK_API HRESULT FileSetRight(const char16_t* from, const char16_t* to);
// Applies a descriptor of FileGetRights to name. An owner change that needs privileges the
// process lacks is skipped; the group, bits and ACL are set.
VEK_API HRESULT FileSetRights(const char16_t* name, PSECURITY_DESCRIPTOR descriptor);
// Gives to the access and write times of from (Linux keeps no settable creation time); E_FAIL.
VEK_API HRESULT FileSetTimes(HANDLE from, HANDLE to);

// ILockBytes over a file. Construction reports through *result (the object exists either way and
// goes with Release); errors of the destructor (flush, close) go to the STGErrorInfo given and to
// the "ILB" trace. The reference count is atomic; every other operation serves one thread at a
// time. ReadAt and WriteAt name their offset, so no position is kept between calls. Without
// VEKSTGM_LARGE an end beyond 0xFFFFFFFE bytes is STG_E_DOCFILETOOLARGE. LockRegion and
// UnlockRegion answer STG_E_UNIMPLEMENTEDFUNCTION.
class VEK_API VEKFileLockBytes : public VEKILockBytes {
 public:
  // A closed object: no file, count 1, zeroed record.
  VEKFileLockBytes();
  // Opens name (checked by QELSysNameFilter unless VEKSTGM_NONAMEFILTER) through
  // FileOpenOrDownload; *result receives S_OK or the failure, error (may be null) the slot for
  // the destructor's errors.
  VEKFileLockBytes(const char16_t* name, DWORD mode, DWORD creation, HRESULT* result, STGErrorInfo* error);
  VEKFileLockBytes(const VEKFileLockBytes&) = delete;
  VEKFileLockBytes& operator=(const VEKFileLockBytes&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) override;
  HRESULT WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Flush() override;
  HRESULT SetSize(ULARGE_INTEGER size) override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) override;
  // flags & 0xF0 == VEKSTATFLAG_NOREFRESH: the record as last refreshed, no name. Otherwise the
  // size is refreshed first (a failure is returned, the copy still made) and the name duplicated
  // unless STATFLAG_NONAME. The receiver frees the name with CoTaskMemFree.
  HRESULT Stat(STATSTG* stat, DWORD flags) override;

 protected:
  virtual ~VEKFileLockBytes();

  HANDLE m_handle;
  char* m_narrowName;  // the name filter's output, for trace lines
  STGErrorInfo* m_error;
  VEKReferenceCount m_count;
  STATSTG m_stat;
};

namespace vek::platform {
class MappedFile;
}

// A file lock bytes that keeps one block of the file in memory, so that small reads cost one
// system read per block; a request longer than the block goes straight to the file. Writes are
// gathered only over a block that a read filled (a writer that never reads writes through); such a
// dirty block goes back to the file when the block moves, is used up, or on Flush, SetSize and
// destruction. Flush writes the block and does not flush the file's system buffers. A block that
// cannot be written back stays dirty, and the call reports STG_E_WRITEFAULT. One thread at a time.
class VEK_API VEKBuffFileILB : public VEKFileLockBytes {
 public:
  // A closed object with a block of the default size.
  VEKBuffFileILB();
  // The file lock bytes' open, with a block of blockSize bytes (0: 256).
  VEKBuffFileILB(const char16_t* name, DWORD mode, DWORD creation, HRESULT* result, unsigned long long blockSize,
                 STGErrorInfo* error);

  HRESULT ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) override;
  // STG_E_ACCESSDENIED without write access.
  HRESULT WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Flush() override;
  // The dirty block first (its failure returned, the size left), then the file's size.
  HRESULT SetSize(ULARGE_INTEGER size) override;
  // The file lock bytes' record, whose size counts a dirty block that reaches past the file's end.
  HRESULT Stat(STATSTG* stat, DWORD flags) override;

 protected:
  ~VEKBuffFileILB() override;

 private:
  static const unsigned long long _SizeG;  // the default block size, 256

  HRESULT FlushCurBck();
  HRESULT LeaveBlockUnlessAt(unsigned long long offset);
  bool Dirty() const { return (m_state & 0xF) == 1; }

  unsigned char* m_block;
  unsigned long long m_blockSize;
  unsigned long long m_blockStart;  // file offset of the block's first byte
  unsigned long long m_valid;       // bytes of the block that hold file data
  DWORD m_state;                    // low four bits 1: bytes not yet written to the file
};

// A file lock bytes whose reads and writes name their offset (pread, pwrite) and share no position.
// A failed read is STG_E_READFAULT with a count of 0.
class VEK_API VEKFileLockBytesEx : public VEKFileLockBytes {
 public:
  VEKFileLockBytesEx() = default;
  // The file lock bytes' open, asking FileOpen for positioned I/O (creation | VEKSTG_OVERLAPPED).
  VEKFileLockBytesEx(const char16_t* name, DWORD mode, DWORD creation, HRESULT* result, STGErrorInfo* error);

  HRESULT ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) override;
  HRESULT WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) override;
  // STG_E_INVALIDPARAMETER for a null record; otherwise as the file lock bytes.
  HRESULT Stat(STATSTG* stat, DWORD flags) override;

 protected:
  ~VEKFileLockBytesEx() override = default;
};

// A file lock bytes over a shared mapping of its file, grown in 64 KiB steps: a write that reaches
// the capacity maps (end rounded down to 64 KiB) + 128 KiB, reserving the file's blocks first, so
// a full disk is 0x80070070 from that write (or SetSize), never a fault on a store. Reads and
// writes copy to and from the view and touch no byte at or past the data size (the highest end
// written, or the file's size at open), which Stat reports; destruction cuts the file to it.
// Mapping failures are 0x80070000 | the Win32 error. Flush does nothing. One thread at a time.
class VEK_API VEKMapFileLockBytes : public VEKFileLockBytes {
 public:
  VEKMapFileLockBytes();
  // The file lock bytes' open, then a mapping of the file's size (64 KiB for an empty file); a
  // failure of either is *result.
  VEKMapFileLockBytes(const char16_t* name, DWORD mode, DWORD creation, HRESULT* result, STGErrorInfo* error);

  HRESULT ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) override;
  // STG_E_ACCESSDENIED without write access.
  HRESULT WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Flush() override;
  // The capacity for size (a mapping is made only to grow it); the data size is lowered to a
  // smaller size, and the bytes cut off read as zeros if written over again. STG_E_ACCESSDENIED
  // without write access.
  HRESULT SetSize(ULARGE_INTEGER size) override;
  // The stored record, the file untouched.
  HRESULT Stat(STATSTG* stat, DWORD flags) override;

 protected:
  ~VEKMapFileLockBytes() override;

 private:
  HRESULT MapFile(DWORD mode, unsigned long long size);
  HRESULT CloseMapFile();

  vek::platform::MappedFile* m_mapping;  // null when none
  unsigned char* m_view;                 // null when none
  unsigned long long m_capacity;
  unsigned long long m_dataSize;
};

// The lock-bytes factory: one of the four file kinds, chosen by the mode bits (VEKSTGM_BUFFERED,
// VEKSTGM_MAPPED, VEKSTGM_POSITIONED) and the environment variable VEKSysSTGBuff (read once:
// 1 buffered, 2 mapped, 3 positioned unless the mode asks for buffered or mapped). The name
// passes QELSysNameFilter unless VEKSTGM_NONAMEFILTER; VEKSTGM_NOFLUSH in flags joins the mode.
// Null with the failure in *result.
VEK_API VEKFileLockBytes* FileLockBytesCreate(const char16_t* name, DWORD mode, DWORD flags, DWORD creation,
                                              HRESULT* result, STGErrorInfo* error);

// "QELGetRealPath" of the group library: (name, receives a malloc'd real path, receives the
// rights for a created file, receives an unused value, 1 before a safe-save cycle else 0); 0 on
// success.
using VEKRealPathFunction = HRESULT (*)(const char16_t* name, char16_t** realPath, void** rights, uint32_t* value,
                                        int safe);
// The group library KR4GROUP's entry point, looked up once per process; without the library (as
// on Linux, where none exists) the built-in resolver: a malloc'd copy of the name, null rights,
// result 0. Never null.
VEK_API VEKRealPathFunction LockBytesRealPathResolver();

// Second flags of VEKFileLockBytes2::Open.
constexpr DWORD VEKFLB2_NOBACKUP = 0x10000000;  // no backup lock bytes during a safe-save cycle

// The front through which documents are opened for saving. An existing file opened for writing
// is never written in place: a backup name (D U "." B ".bck", a hard link of the document) keeps
// the old content readable through GetTmpLockBytes, the caller writes a fresh temporary file
// (D U), and Close(0) puts it over the name in one rename, Close(1) drops it. The name holds its
// old or its new content whole at every step; the backup name is removed only once it does. URLs
// are downloaded and uploaded again at Close. Not thread-safe; the count is a plain one.
class VEK_API VEKFileLockBytes2 final : public VEKILockBytes2 {
 public:
  VEKFileLockBytes2();
  // *result: STG_E_INVALIDNAME for a null name. A final "." of a name of three or more units is
  // dropped. The int is not used.
  VEKFileLockBytes2(const char16_t* name, HRESULT* result, int unused);
  VEKFileLockBytes2(const VEKFileLockBytes2&) = delete;
  VEKFileLockBytes2& operator=(const VEKFileLockBytes2&) = delete;
  ~VEKFileLockBytes2();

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
  HRESULT Close(DWORD discard) override;
  HRESULT Purge() override;

  // The old content during a safe-save cycle, with a new reference; E_FAIL when there is none.
  HRESULT GetTmpLockBytes(VEKILockBytes** lockBytes);

 private:
  HRESULT RestoreBackup();
  void DropBackupName();

  uint32_t m_count;
  int m_pathKind;
  uint32_t m_state;
  uint32_t m_openCount;
  void* m_rights;
  STGErrorInfo* m_error;
  VEKFileLockBytes* m_main;
  VEKFileLockBytes* m_backup;
  char16_t* m_name;
  char16_t* m_tempName;
  char16_t* m_backupName;
  bool m_backupIsLink;  // the backup name is a second name of the document, not its only one
};

// Lock-bytes services.
//
// GET of url into a new temporary file ("QEL" prefix, temporary directory), opened with mode
// (write access added when it has none) and deleted with its handle, which *handle receives.
// 0x800704C9 when the client refuses the URL (Connection), STG_E_INCOMPLETE when the GET fails,
// the body is empty or the file cannot be made or written; a failure leaves no file.
VEK_API HRESULT FileDownloadToTemp(const char* url, DWORD mode, HANDLE* handle);
// PUT of the local file's content to url, then deletes the file. The file's stat or read
// failure is returned with nothing sent; a failed PUT is STG_E_CANTSAVE and keeps the file.
VEK_API HRESULT FileUploadAndDelete(const char16_t* localName, const char* url);
// PUT of length bytes to url: S_OK, or STG_E_CANTSAVE.
VEK_API HRESULT BufferUpload(const void* buffer, size_t length, const char* url);
// An http(s) target receives the file by FileUploadAndDelete, any other by FileRename.
VEK_API HRESULT FileCommitToTarget(const char16_t* localName, const char16_t* target);
// *name receives "." and 32 lowercase hexadecimal digits of a fresh identifier (getuuid_impl),
// 33 units and a NUL in a malloc block the caller frees with free(). E_INVALIDARG for null,
// E_OUTOFMEMORY.
VEK_API HRESULT GiveUidName(char16_t** name);
// MD5 of *size bytes of lockBytes from start, read in pieces of at most 65,535 bytes; digest
// needs 64 bytes (*digestLength below 64: E_INVALIDARG) and receives 16, *digestLength 16. The
// result is that of the last read (S_FALSE for a size of 0, the digest of no data); *size keeps
// what was not digested, after a failed or empty read too.
VEK_API HRESULT ComputeILockBytesMD5(VEKILockBytes* lockBytes, ULARGE_INTEGER start, ULARGE_INTEGER* size,
                                     unsigned char* digest, ULONG* digestLength);
// The status record as big-endian bytes, name left out: 68 bytes, or with STGM_SIMPLE in flags the
// 20 of type, size and modification time. UnstreamStat reads them back, leaving the name alone; the
// short form sets the creation and access times to the modification time. E_INVALIDARG for null.
VEK_API HRESULT Streamstat(unsigned char* bytes, const STATSTG* record, DWORD flags);
VEK_API HRESULT UnstreamStat(const unsigned char* bytes, STATSTG* record, DWORD flags);
// The current UTC time, to the millisecond. E_INVALIDARG for null.
VEK_API HRESULT TimeEval(FILETIME* now);
// The first place in the length bytes of data where needle lies whole with its NUL; null when
// there is none or data or needle is null.
VEK_API const char* Memstr(const char* data, size_t length, const char* needle);
// Byte-order helpers, each returning 0: a 16-bit or 32-bit value stored big-endian (the int is
// not used); TransWchar swaps the bytes of count units in place; WMemcpy copies count bytes and
// swaps each complete pair of the copy (an odd last byte stays). Nothing for a count below 1.
VEK_API int Memcpy(void* destination, const uint16_t* value, int unused);
VEK_API int Memcpy(void* destination, const uint32_t* value, int unused);
VEK_API int TransWchar(char16_t* units, int count);
VEK_API int WMemcpy(void* destination, const void* source, int count);
