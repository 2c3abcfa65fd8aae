// The file primitives of the lock bytes over the file-system layer: open with the 8-byte lock,
// close, sequential and positioned reads and writes, seek, resize, rename, delete, flush, rights
// and times.
#include <veksys/filefunctions.h>
#include <veksys/lockbytes.h>
#include <veksys/syserrors.h>
#include <veksys/unicodestring.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/fs/file_io.h"
#include "platform/fs/file_ops.h"
#include "platform/system/errors.h"
#include "storage/lockbytes/lock_bytes_internal.h"

namespace platform = vek::platform;
using vek::storage::DescriptorOf;
using vek::storage::HandleOf;
using vek::storage::StorageError;

namespace {

constexpr DWORD kFailedCount = 0xFFFFFFFFu;
// FileOpen locks these first bytes: shared by readers, exclusive for a writer.
constexpr uint64_t kLockedBytes = 8;

bool IsDenyNone(DWORD mode) { return (mode & STGM_SHARE_MASK) == STGM_SHARE_DENY_NONE; }

// Sets the reason and returns the failure count in one step, so that the read and write functions
// can refuse in a single return.
DWORD FailedCount(DWORD error) {
  platform::SetLastError(error);
  return kFailedCount;
}

}  // namespace

namespace vek::storage {

// It reads the last error, so call it straight after the failing step, before anything else can
// overwrite that value.
HRESULT StorageError() { return QELConvertError(int(platform::GetLastError()), 3); }

// Checks the mode, turns it into a disposition and layer flags, opens the file, then locks its
// first bytes unless the mode is deny-none. *handle is set before the lock is tried, so a refused
// lock returns an error together with an open handle that the caller still has to close; the
// VEKFileLockBytes destructor does so.
HRESULT OpenLockBytesFile(const char16_t* wideName, DWORD mode, DWORD creation, DWORD extraFlags, HANDLE* handle) {
  if (handle == nullptr) return STG_E_INVALIDPOINTER;
  *handle = INVALID_HANDLE_VALUE;
  // Every refusal of the arguments comes before the file system is touched.
  const DWORD access = mode & STGM_ACCESS_MASK;
  // Read, write and read-write are 0, 1 and 2; a higher value names no access.
  if (access > STGM_READWRITE) return STG_E_INVALIDFUNCTION;
  const bool writer = access != STGM_READ;
  DWORD disposition;
  // Only the low four bits choose the disposition; the next four are tested below for
  // VEKSTG_OVERLAPPED. With VEKSTG_CREATE, STGM_CREATE decides whether an existing file is
  // replaced or makes the open fail. Any value other than the two listed opens an existing file,
  // which contradicts STGM_CREATE.
  switch (creation & 0xF) {
    case VEKSTG_CREATE: disposition = (mode & STGM_CREATE) != 0 ? platform::CREATE_ALWAYS : platform::CREATE_NEW; break;
    case VEKSTG_OPENORCREATE: disposition = platform::OPEN_ALWAYS; break;
    default:
      if ((mode & STGM_CREATE) != 0) return STG_E_INVALIDFUNCTION;
      disposition = platform::OPEN_EXISTING;
      break;
  }
  const DWORD conversion = mode & 0xF0000;
  if (conversion == STGM_CONVERT || conversion == STGM_PRIORITY) return STG_E_INVALIDFUNCTION;
  const bool denyNone = IsDenyNone(mode);
  // A deny-none open takes no lock, so nothing would keep a second writer out; a writer has to ask
  // for that with VEKSTGM_SHARE_WRITER.
  if (denyNone && writer && (mode & VEKSTGM_SHARE_WRITER) == 0) return STG_E_INVALIDFUNCTION;
  if (wideName == nullptr) return STG_E_INVALIDPOINTER;

  DWORD flags = extraFlags;
  if ((mode & STGM_DELETEONRELEASE) != 0) flags |= platform::FILE_FLAG_DELETE_ON_CLOSE;
  flags |= (mode & VEKSTGM_SEQUENTIAL) != 0 ? platform::FILE_FLAG_SEQUENTIAL_SCAN : platform::FILE_FLAG_RANDOM_ACCESS;
  if ((creation & 0xF0) == VEKSTG_OVERLAPPED) flags |= platform::FILE_FLAG_OVERLAPPED;
  // A write-only mode is opened for reading too, so the file access does not stop a read through a
  // handle opened with STGM_WRITE.
  int fd = platform::OpenFileHandle(platform::PathText(wideName), writer ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                    disposition, flags);
  if (fd < 0) return StorageError();
  if (fd == 0) {
    // Descriptor 0 would be a null handle: move it where no handle test mistakes it for none.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // close may change errno, so the reason of a failed fcntl is saved first.
    const int err = errno;
    ::close(fd);
    if (moved < 0) {
      platform::SetLastErrorFromErrno(err);
      return StorageError();
    }
    fd = moved;
  }
  *handle = HandleOf(fd);
  // Deny-none opens share the file both ways and take no lock; the others keep out a writer.
  if (!denyNone && !platform::LockFileRange(fd, 0, kLockedBytes, writer)) return StorageError();
  return S_OK;
}

}  // namespace vek::storage

// The narrow name plays no part in the open; the path comes from the wide one alone.
HRESULT FileOpen(const char16_t* wideName, const char*, DWORD mode, DWORD creation, HANDLE* handle) {
  return vek::storage::OpenLockBytesFile(wideName, mode, creation, 0, handle);
}

// Path types 2 and 10 are fetched into a temporary file. Everything else goes to FileOpen,
// including a name whose type cannot be found and a null name, which is refused there. The
// creation value has no effect on the download.
HRESULT FileOpenOrDownload(const char16_t* wideName, const char* narrowName, DWORD mode, DWORD creation,
                           HANDLE* handle) {
  int type = 0;
  if (wideName != nullptr && SUCCEEDED(QELSysGetPathType(wideName, &type, 0)) && (type == 2 || type == 10)) {
    if (narrowName != nullptr) return FileDownloadToTemp(narrowName, mode, handle);
    // Without a narrow name from the caller one is made here for the download; this function owns
    // it and frees it whether or not the download succeeds.
    char* url = nullptr;
    if (FAILED(VEKConvertUcsToStr(reinterpret_cast<const unsigned short*>(wideName), &url, 0)))
      return STG_E_INSUFFICIENTMEMORY;
    const HRESULT hr = FileDownloadToTemp(url, mode, handle);
    ::operator delete(url);
    return hr;
  }
  return FileOpen(wideName, narrowName, mode, creation, handle);
}

// The mode must have the same share bits as at the open: they tell whether FileOpen took a lock
// that has to be released here.
HRESULT FileClose(HANDLE handle, DWORD mode) {
  const int fd = DescriptorOf(handle);
  if (fd < 0) return STG_E_INVALIDHANDLE;
  HRESULT hr = S_OK;
  if (!IsDenyNone(mode) && !platform::UnlockFileRange(fd, 0, kLockedBytes)) hr = StorageError();
  // The handle goes even when the unlock failed; the first failure is the one reported.
  if (!platform::CloseFileHandle(fd) && SUCCEEDED(hr)) hr = StorageError();
  return hr;
}

// Reads at the file's own position, so successive calls continue one another. A result below count
// means the end of the file, and kFailedCount a failure.
DWORD FileRead(HANDLE handle, void* buffer, DWORD count) {
  const int fd = DescriptorOf(handle);
  if (fd < 0) return FailedCount(ERROR_INVALID_HANDLE);
  // Linux reads of any size: the loop goes on after short counts, so no request is split.
  size_t done = 0;
  if (platform::ReadFully(fd, buffer, count, platform::kAtFilePosition, &done) != 0) return kFailedCount;
  return DWORD(done);
}

// Names its offset instead of using the file position, so it does not depend on earlier FileSeek,
// FileRead or FileWrite calls.
DWORD FileReadEx(HANDLE handle, void* buffer, DWORD count, unsigned long long offset) {
  const int fd = DescriptorOf(handle);
  if (fd < 0) return FailedCount(ERROR_INVALID_HANDLE);
  // The layer takes a signed offset, and a larger value would become negative in the cast.
  if (offset > uint64_t(INT64_MAX)) return FailedCount(ERROR_INVALID_PARAMETER);
  size_t done = 0;
  if (platform::ReadFully(fd, buffer, count, int64_t(offset), &done) != 0) return kFailedCount;
  return DWORD(done);  // the end of the file gives what was there, possibly nothing
}

DWORD FileWrite(HANDLE handle, const void* buffer, DWORD count) {
  const int fd = DescriptorOf(handle);
  if (fd < 0) return FailedCount(ERROR_INVALID_HANDLE);
  size_t done = 0;
  if (platform::WriteFully(fd, buffer, count, platform::kAtFilePosition, &done) != 0) return kFailedCount;
  return DWORD(done);
}

// The small-array limit is not applied here; VEKFileLockBytes::WriteAt checks it itself and does
// not pass through this function.
DWORD FileWriteEx(HANDLE handle, const void* buffer, DWORD count, unsigned long long offset) {
  const int fd = DescriptorOf(handle);
  if (fd < 0) return FailedCount(ERROR_INVALID_HANDLE);
  if (offset > uint64_t(INT64_MAX)) return FailedCount(ERROR_INVALID_PARAMETER);
  size_t done = 0;
  if (platform::WriteFully(fd, buffer, count, int64_t(offset), &done) != 0) return kFailedCount;
  return DWORD(done);
}

// The distance is signed and counts from the chosen origin: in a file of 100 bytes, FILE_END with
// -20 names offset 80. A bad handle or method gives -1 with the last error set.
long long FileSeek(HANDLE handle, DWORD moveMethod, long long distance) {
  const int fd = DescriptorOf(handle);
  if (fd < 0) {
    platform::SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  int whence;
  switch (moveMethod) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: platform::SetLastError(ERROR_INVALID_PARAMETER); return -1;
  }
  return platform::SeekFile(fd, distance, whence);
}

// The file position moves to the new size as well, so a following FileRead or FileWrite starts
// there. Each failure, of the seek or of the resize itself, is reported as STG_E_SEEKERROR.
HRESULT FileResize(HANDLE handle, unsigned long long size) {
  const int fd = DescriptorOf(handle);
  if (fd < 0 || size > uint64_t(INT64_MAX)) return STG_E_SEEKERROR;
  if (platform::SeekFile(fd, int64_t(size), SEEK_SET) < 0 || !platform::ResizeFile(fd, size)) return STG_E_SEEKERROR;
  return S_OK;
}

HRESULT FileRename(const char16_t* from, const char16_t* to) {
  if (from == nullptr || to == nullptr) return STG_E_INVALIDPOINTER;
  return platform::MoveFile(platform::PathText(from), platform::PathText(to)) ? S_OK : StorageError();
}

HRESULT FileDelete(const char16_t* name) {
  if (name == nullptr) return E_FAIL;
  return platform::DeleteFile(platform::PathText(name)) ? S_OK : E_FAIL;
}

HRESULT FileFlush(HANDLE handle) {
  const int fd = DescriptorOf(handle);
  if (fd < 0) return STG_E_INVALIDHANDLE;
  return platform::FlushFile(fd) ? S_OK : StorageError();
}

// The descriptor is a single malloc block: a VEKFileRights head, then aclSize bytes of the access
// list. The caller owns it and releases it with free, as FileSetRight does. On failure *descriptor
// is null, provided the pointer itself was given.
HRESULT FileGetRights(const char16_t* name, PSECURITY_DESCRIPTOR* descriptor) {
  if (descriptor == nullptr) return STG_E_INVALIDPOINTER;
  *descriptor = nullptr;
  if (name == nullptr) return STG_E_INVALIDPOINTER;
  platform::FileRights rights;
  // Path text and access list may allocate; the catch turns a lack of memory into a result, so
  // that bad_alloc does not reach callers that expect an HRESULT.
  try {
    if (!platform::GetFileRights(platform::PathText(name), rights)) return StorageError();
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(VEKFileRights) + rights.acl.size()));
  if (block == nullptr) return STG_E_INSUFFICIENTMEMORY;
  const VEKFileRights head{rights.user, rights.group, rights.mode, uint32_t(rights.acl.size())};
  std::memcpy(block, &head, sizeof head);
  if (!rights.acl.empty()) std::memcpy(block + sizeof head, rights.acl.data(), rights.acl.size());
  *descriptor = block;
  return S_OK;
}

// Expects a block laid out as FileGetRights makes it. The head's aclSize is the sole record of the
// length, so that many bytes must really follow the head.
HRESULT FileSetRights(const char16_t* name, PSECURITY_DESCRIPTOR descriptor) {
  if (name == nullptr || descriptor == nullptr) return STG_E_INVALIDPOINTER;
  VEKFileRights head;
  // Copying the head out means that the caller's block needs no particular alignment.
  std::memcpy(&head, descriptor, sizeof head);
  try {
    platform::FileRights rights;
    rights.user = head.owner;
    rights.group = head.group;
    rights.mode = head.mode;
    rights.acl.assign(static_cast<const char*>(descriptor) + sizeof head, head.aclSize);
    return platform::SetFileRights(platform::PathText(name), rights) ? S_OK : StorageError();
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

HRESULT FileSetRight(const char16_t* from, const char16_t* to) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  HRESULT hr = FileGetRights(from, &descriptor);
  if (SUCCEEDED(hr)) hr = FileSetRights(to, descriptor);
  // When reading the rights failed the pointer is still null, which free accepts, so one path
  // serves both outcomes.
  std::free(descriptor);
  return hr;
}

// Both handles must be open; the times go from the first to the second.
HRESULT FileSetTimes(HANDLE from, HANDLE to) {
  const int fromFd = DescriptorOf(from), toFd = DescriptorOf(to);
  if (fromFd < 0 || toFd < 0) return E_FAIL;
  return platform::CopyFileTimes(fromFd, toFd) ? S_OK : E_FAIL;
}
