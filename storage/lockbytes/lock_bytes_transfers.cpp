// Moving a document between an http(s) URL and a local file: download into a temporary file on
// open, upload and delete on commit, and the upload of a memory block.
#include <veksys/filefunctions.h>
#include <veksys/httpclient.h>
#include <veksys/lockbytes.h>
#include <veksys/path.h>
#include <veksys/unicodestring.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "http/client/http_client_factory.h"
#include "platform/fs/file_io.h"
#include "platform/system/errors.h"
#include "storage/lockbytes/lock_bytes_internal.h"

namespace platform = vek::platform;

namespace {

constexpr HRESULT kConnectionRefused = HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED);

struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};

// The temporary file of a download: closed, and so gone, unless handed out.
class TemporaryHandle {
 public:
  explicit TemporaryHandle(DWORD mode) : mode_(mode) {}
  ~TemporaryHandle() {
    if (vek::storage::DescriptorOf(handle_) >= 0) FileClose(handle_, mode_);
  }
  TemporaryHandle(const TemporaryHandle&) = delete;
  TemporaryHandle& operator=(const TemporaryHandle&) = delete;

  HANDLE* Out() { return &handle_; }
  HANDLE Get() const { return handle_; }
  HANDLE Release() {
    const HANDLE kept = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return kept;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DWORD mode_;
};

// PUT of size bytes to url through a client of the installed factory: the client's result, or
// E_OUTOFMEMORY when none could be made.
int Put(const char* url, const char* data, uint64_t size) {
  std::unique_ptr<VEKHttpClient> client(vek::MakeFileStreamHttpClient());
  if (client == nullptr) return E_OUTOFMEMORY;
  int status = 0;
  return client->Put(url, 0, data, size, TypeFormatText, &status, nullptr, nullptr);
}

}  // namespace

HRESULT FileDownloadToTemp(const char* url, DWORD mode, HANDLE* handle) {
  if (handle == nullptr) return STG_E_INVALIDPOINTER;
  *handle = INVALID_HANDLE_VALUE;
  if (url == nullptr) return STG_E_INVALIDPOINTER;
  VEKUnicodeString name;
  if (const HRESULT hr = QELSysGetTempFileName(name, "QEL", nullptr); FAILED(hr)) return hr;
  DWORD fileMode = mode | STGM_DELETEONRELEASE;
  if ((fileMode & STGM_ACCESS_MASK) == STGM_READ) fileMode |= STGM_WRITE;
  // The file is made before the request, and its name unlinked at once: whatever fails later, no
  // file stays. The name maker may have reserved the name already, so an existing file (never a
  // link planted under the name) is taken over and emptied.
  TemporaryHandle file(fileMode);
  const HRESULT created =
      vek::storage::OpenLockBytesFile(reinterpret_cast<const char16_t*>(name.ConvertToUCChar()),
                                      fileMode | STGM_CREATE, VEKSTG_CREATE, platform::FILE_FLAG_OPEN_REPARSE_POINT,
                                      file.Out());
  std::unique_ptr<char, FreeBlock> body;
  int length = 0;
  {
    std::unique_ptr<VEKHttpClient> client(vek::MakeFileStreamHttpClient());
    if (client == nullptr) return E_OUTOFMEMORY;
    if (client->Connection(url) != 0) return kConnectionRefused;
    char* received = nullptr;
    const int result = client->Get(url, 1, &received, &length, nullptr);
    body.reset(received);
    if (result != 0 || body == nullptr || length < 1) return STG_E_INCOMPLETE;
  }
  if (FAILED(created) || FileWrite(file.Get(), body.get(), DWORD(length)) != DWORD(length)) return STG_E_INCOMPLETE;
  *handle = file.Release();
  return S_OK;
}

HRESULT FileUploadAndDelete(const char16_t* localName, const char* url) {
  if (localName == nullptr || url == nullptr) return STG_E_INVALIDPOINTER;
  QELSysPath path;
  if (const HRESULT hr = path.Set(localName); FAILED(hr)) return hr;
  _stat64 record{};
  // A file that cannot be examined or read is not sent, and not deleted.
  if (const HRESULT hr = path.Stat(record, 1); FAILED(hr)) return hr;
  const auto size = static_cast<uint64_t>(record.st_size);
  std::unique_ptr<char[]> content(new (std::nothrow) char[size != 0 ? size : 1]);
  if (content == nullptr) return STG_E_INSUFFICIENTMEMORY;
  const int fd = platform::OpenFileForReading(platform::PathText(localName));
  if (fd < 0) return vek::storage::StorageError();
  size_t read = 0;
  const int err = platform::ReadFully(fd, content.get(), size_t(size), platform::kAtFilePosition, &read);
  platform::CloseFileHandle(fd);
  if (err != 0) return vek::storage::StorageError();
  if (Put(url, content.get(), read) != 0) return STG_E_CANTSAVE;
  FileDelete(localName);
  return S_OK;
}

HRESULT BufferUpload(const void* buffer, size_t length, const char* url) {
  if (url == nullptr || (buffer == nullptr && length != 0)) return STG_E_INVALIDPOINTER;
  return Put(url, static_cast<const char*>(buffer), length) != 0 ? STG_E_CANTSAVE : S_OK;
}

HRESULT FileCommitToTarget(const char16_t* localName, const char16_t* target) {
  if (localName == nullptr || target == nullptr) return STG_E_INVALIDPOINTER;
  int type = 0;
  if (SUCCEEDED(QELSysGetPathType(target, &type, 0)) && (type == 2 || type == 10)) {
    char* url = nullptr;
    if (FAILED(VEKConvertUcsToStr(reinterpret_cast<const unsigned short*>(target), &url, 0)))
      return STG_E_INSUFFICIENTMEMORY;
    const HRESULT hr = FileUploadAndDelete(localName, url);
    ::operator delete(url);
    return hr;
  }
  return FileRename(localName, target);
}
