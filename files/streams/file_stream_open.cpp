// files/streams: file streams and their open forms; URLs download through the HTTP client hook.
// Calls platform/fs and platform/system, and the HTTP client only through its interface.
// Opening file streams: the one common open behind the three QELSysFOpen forms (standard streams,
// URL downloads, delete-on-close files, ordinary names) and the temporary files.
#include <veksys/filestreams.h>
#include <veksys/path.h>
#include <veksys/syserrors.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "files/streams/file_streams_internal.h"
#include "platform/system/errors.h"
#include "platform/fs/file_io.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/path_text.h"
#include "platform/fs/temp_files.h"

namespace {

namespace platform = vek::platform;
using vek::LastErrorResult;
using vek::UnitsOf;

enum class NameKind { Plain, Http, Https };

constexpr DWORD ERROR_CANNOT_MAKE = 82;
constexpr std::string_view kTempPrefix = "HTP";
// GetTempFileName's bound on the names it forms.
constexpr size_t kMaxTempNameUnits = 260;
constexpr size_t kTempNameTailUnits = 1 + 4 + 4;  // separator, up to four hex digits, ".TMP"

struct FreeBlock {
  void operator()(char* block) const { std::free(block); }
};

// A new temporary file in directory, named from prefix, created exclusively and deleted on close,
// as a stream in mode. On a failed stream *streamErrno receives the errno.
HRESULT OpenTemporaryStream(std::string_view directory, std::string_view prefix, const char* mode, FILE*& stream,
                            std::string* name, int* streamErrno = nullptr) {
  std::string created;
  const int fd = platform::CreateTempFile(directory, prefix, created, platform::FILE_FLAG_DELETE_ON_CLOSE);
  if (fd < 0) return LastErrorResult();
  int err = 0;
  stream = platform::OpenCrtStreamOnDescriptor(fd, mode, &err);
  if (stream == nullptr) {
    platform::CloseFileHandle(fd);
    if (streamErrno != nullptr) *streamErrno = err;
    return LastErrorResult();
  }
  if (name != nullptr) *name = std::move(created);
  return S_OK;
}

// The error of a request that gave no body: the system's last error when the request left one,
// the client's own HRESULT when it answered one, else E_FAIL (a negated HTTP status, no driver).
HRESULT RequestError(int result, DWORD lastError) {
  if (lastError != ERROR_SUCCESS) return QELConvertError(int(lastError), 7);
  if (result < -0xFFFF) return static_cast<HRESULT>(result);
  return E_FAIL;
}

// GET of url into a new "HTP" temporary file, rewound to its first byte. Every failure closes
// (and so deletes) the file; the body is freed on every path.
HRESULT Download(std::u16string_view url, FILE*& out) {
  FILE* file = nullptr;
  HRESULT hr = OpenTemporaryStream(platform::GetTempPath(), kTempPrefix, "w+b", file, nullptr);
  if (FAILED(hr)) return hr;
  std::unique_ptr<char, FreeBlock> body;
  int length = 0;
  {
    std::unique_ptr<VEKHttpClient> client(vek::MakeFileStreamHttpClient());
    if (client == nullptr) {
      std::fclose(file);
      return E_OUTOFMEMORY;
    }
    const std::string url8 = platform::PathUtf16ToUtf8(url);
    char* received = nullptr;
    // A last error from before the request must not pass for the request's.
    platform::SetLastError(ERROR_SUCCESS);
    const int result = client->Get(url8.c_str(), 1, &received, &length, nullptr);
    const DWORD lastError = platform::GetLastError();
    body.reset(received);
    if (result != 0 || body == nullptr || length <= 0) {
      std::fclose(file);
      return result != 0 ? RequestError(result, lastError) : RequestError(E_FAIL, lastError);
    }
  }
  // The flush makes a full disk fail here, not in the caller's first read.
  if (std::fwrite(body.get(), 1, size_t(length), file) != size_t(length) || std::fflush(file) != 0 ||
      std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE);
  }
  out = file;
  return S_OK;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

HRESULT CommonOpen(std::u16string_view name, const char* mode, QELSysFileDescriptor& descriptor, int flags,
                   NameKind kind) {
  if (name.empty() && flags == 0) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  FILE* stream = nullptr;
  if (name == u"VEKSysSTDOUT" || name == u"VEKSysSTDERR") {
    stream = platform::OpenStandardStreamDuplicate(name == u"VEKSysSTDOUT" ? 1 : 2);
    if (stream == nullptr) return LastErrorResult();
    descriptor.m_pFile = stream;
    return S_OK;
  }
  if (kind != NameKind::Plain) {
    const std::string_view letters = mode != nullptr ? std::string_view(mode) : std::string_view();
    if (letters.find_first_of("aw") != std::string_view::npos) return E_ACCESSDENIED;
    if (flags == 0) {
      const HRESULT hr = Download(name, stream);
      if (FAILED(hr)) return hr;
      descriptor.m_pFile = stream;
      return S_OK;
    }
  }
  if (flags != 0) {
    if (name.empty()) {
      const HRESULT hr = OpenTemporaryStream(platform::GetTempPath(), kTempPrefix, "w+b", stream, nullptr);
      if (FAILED(hr)) return hr;
    } else {
      stream = platform::OpenCrtStream(platform::PathText(name), "w+bD");
      if (stream == nullptr) return LastErrorResult();
    }
    descriptor.m_pFile = stream;
    return S_OK;
  }
  if (mode == nullptr) return E_INVALIDARG;
  stream = platform::OpenCrtStream(platform::PathText(name), mode);
  if (stream == nullptr) return LastErrorResult();
  descriptor.m_pFile = stream;
  return S_OK;
}

}  // namespace

HRESULT QELSysFOpen(const VEKUnicodeString& name, const char* mode, QELSysFileDescriptor& descriptor, int flags) {
  const std::u16string_view text = UnitsOf(name);
  // A URL is a name that starts with the scheme: one carrying another URL in its query
  // ("http://h/?u=http://x") is still a URL.
  const NameKind kind = StartsWith(text, u"https://") ? NameKind::Https
                        : StartsWith(text, u"http://") ? NameKind::Http
                                                       : NameKind::Plain;
  return CommonOpen(text, mode, descriptor, flags, kind);
}

HRESULT QELSysFOpen(const QELSysPath& path, const char* mode, QELSysFileDescriptor& descriptor, int flags) {
  VEKUnicodeString text;
  if (FAILED(path.GetAsString(text))) text = VEKUnicodeString();
  const QELSysPathType type = path.getType();
  const NameKind kind = type == QELSysPathTypeHttps ? NameKind::Https
                        : type == QELSysPathTypeHttp ? NameKind::Http
                                                     : NameKind::Plain;
  return CommonOpen(UnitsOf(text), mode, descriptor, flags, kind);
}

HRESULT QELSysFOpen(const char* utf8, const char* mode, QELSysFileDescriptor& descriptor, int flags) {
  QELSysPath path;
  // A failed build leaves the text, or none: the common open reports what that name gives.
  path.Set(utf8);
  return QELSysFOpen(path, mode, descriptor, flags);
}

HRESULT QELSysCreateTempFile(QELSysFileDescriptor& descriptor, QELSysPath& directory, const VEKUnicodeString* prefix) {
  std::string folder;
  const VEKUnicodeString given = QELSysPathImpl::ToString_NoExtendedLengthPrefix(directory);
  if (!given.IsEmpty()) {
    const DWORD attributes = platform::GetFileAttributes(platform::PathText(UnitsOf(given)));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      folder = platform::PathUtf16ToUtf8(UnitsOf(given));
  }
  if (folder.empty()) {
    folder = platform::GetTempPath();
    const HRESULT hr = directory.Set(folder.c_str());
    if (FAILED(hr)) return hr;
  }
  const std::u16string prefixUnits(prefix != nullptr ? UnitsOf(*prefix) : std::u16string_view());
  const size_t folderUnits = platform::PathUtf8ToUtf16(folder).size();
  if (folderUnits + std::min<size_t>(prefixUnits.size(), 3) + kTempNameTailUnits > kMaxTempNameUnits)
    return HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);
  FILE* stream = nullptr;
  std::string name;
  int streamErrno = 0;
  const HRESULT hr = OpenTemporaryStream(folder, platform::PathUtf16ToUtf8(prefixUnits), "a+", stream, &name, &streamErrno);
  if (FAILED(hr)) return streamErrno != 0 ? QELConvertError(streamErrno, 7) : hr;
  const HRESULT named = directory.Set(name.c_str());
  if (FAILED(named)) {
    std::fclose(stream);
    return named;
  }
  descriptor.m_pFile = stream;
  return S_OK;
}
