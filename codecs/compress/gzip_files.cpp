// gzip files through zlib on descriptors the file layer opened: no path reaches zlib, and each
// destination is a replacing write.
#include <veksys/compress.h>
#include <veksys/path.h>
#include <veksys/syserrors.h>
#include <veksys/unicodestring.h>

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/fs/file_io.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/replacing_writer.h"
#include "platform/system/errors.h"

namespace vp = vek::platform;

namespace {

constexpr HRESULT kInvalidParameter = static_cast<HRESULT>(0x8FFE0057);
constexpr HRESULT kInvalidData = static_cast<HRESULT>(0x8FFE000D);
constexpr HRESULT kNoMemory = static_cast<HRESULT>(0x8FFE0008);
constexpr HRESULT kWriteFault = static_cast<HRESULT>(0x8FFE001D);
constexpr unsigned kBlock = 65536;

HRESULT LastError() { return QELConvertError(static_cast<int>(vp::GetLastError()), 7); }

HRESULT FromErrno(int err) {
  vp::SetLastErrorFromErrno(err);
  return LastError();
}

// zlib's error of a gzip stream: Z_ERRNO through errno, the rest by the result table.
HRESULT GzError(gzFile file, int rc, int savedErrno) {
  int code = rc;
  if (file) gzerror(file, &code);
  if (code == Z_OK) code = rc;
  if (code == Z_ERRNO) return FromErrno(savedErrno ? savedErrno : EIO);
  if (code == Z_BUF_ERROR) return kInvalidData;  // a cut stream
  const HRESULT hr = VEKSysZlibResult(code);
  return hr == S_OK ? kInvalidData : hr;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) vp::CloseFileHandle(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A gzip stream on a duplicate of fd; null with the result in hr.
gzFile OpenGz(int fd, const char* mode, HRESULT& hr) {
  const int copy = vp::DuplicateDescriptor(fd);
  if (copy < 0) {
    hr = LastError();
    return nullptr;
  }
  errno = 0;
  gzFile file = gzdopen(copy, mode);
  if (!file) {
    const int err = errno;
    vp::CloseFileHandle(copy);
    hr = err ? FromErrno(err) : kNoMemory;
  }
  return file;
}

VEKUnicodeString Wide(const char16_t* path) {
  return QEL::VUSFrom(path, std::char_traits<char16_t>::length(path), nullptr);
}

std::u16string Units(const QELSysPath& path) {
  const VEKUnicodeString text = path.ToString();
  std::u16string out(text.ConvertToWChar(nullptr), u'\0');
  out.resize(text.ConvertToWChar(out.data()));
  return out;
}

// Puts the finished temporary in place with the source's times.
HRESULT Finish(vp::ReplacingWriter& writer, const vp::FileTimes& times) {
  vp::WriteFileTimes(writer.Descriptor(), times);
  return writer.Commit() ? S_OK : LastError();
}

}  // namespace

HRESULT QELSysCompressFile(const char16_t* path, unsigned int level, const char* extension) {
  return QELSysCompressFileEx(path, level, 0, extension);
}

HRESULT QELSysCompressFileEx(const char16_t* path, unsigned int level, int keepOriginal, const char* extension) {
  if (!path || (keepOriginal == 1 && !extension)) return kInvalidParameter;
  std::u16string destination = path;
  if (extension) {
    QELSysPath target{Wide(path)};
    if (const HRESULT hr = target.AddExtension(extension); hr < 0) return hr;
    destination = Units(target);
  }
  Fd source(vp::OpenFileForReading(vp::PathText(path)));
  if (source.get() < 0) return LastError();
  // Taken before reading: a read may move the access time.
  vp::FileTimes times;
  if (!vp::ReadFileTimes(source.get(), times)) return LastError();
  const int64_t size = vp::SeekFile(source.get(), 0, SEEK_END);
  if (size < 0 || vp::SeekFile(source.get(), 0, SEEK_SET) != 0) return LastError();

  vp::ReplacingWriter writer;
  if (!writer.Begin(vp::PathText(destination))) return LastError();
  char mode[16];
  std::snprintf(mode, sizeof mode, "wb%u", level <= 9 ? level : 6u);
  HRESULT hr = S_OK;
  gzFile gz = OpenGz(writer.Descriptor(), mode, hr);
  if (!gz) return hr;
  char block[kBlock];
  int64_t written = 0;
  while (written < size) {
    size_t got = 0;
    if (const int err = vp::ReadFully(source.get(), block, kBlock, vp::kAtFilePosition, &got)) {
      hr = FromErrno(err);
      break;
    }
    if (got == 0) {  // shorter than its size: the file shrank while being read
      hr = kInvalidData;
      break;
    }
    errno = 0;
    if (gzwrite(gz, block, static_cast<unsigned>(got)) != static_cast<int>(got)) {
      hr = errno ? FromErrno(errno) : kWriteFault;
      break;
    }
    written += static_cast<int64_t>(got);
  }
  errno = 0;
  const int closed = gzclose(gz);
  if (hr == S_OK && closed != Z_OK) hr = closed == Z_ERRNO ? FromErrno(errno ? errno : EIO) : VEKSysZlibResult(closed);
  if (hr != S_OK) return hr;  // the writer's destructor removes the temporary
  if (const HRESULT done = Finish(writer, times); done != S_OK) return done;
  // In place the rename already replaced the source.
  if (extension && keepOriginal == 0 && !vp::DeleteFile(vp::PathText(path))) return LastError();
  return S_OK;
}

HRESULT QELSysUncompressFile(const char16_t* path, const char* extension) {
  if (!path) return kInvalidParameter;
  std::u16string destination = path;
  if (extension) {
    QELSysPath target{Wide(path)};
    if (const HRESULT hr = target.RemExtension(VEKUnicodeString(extension)); hr < 0) return hr;
    destination = Units(target);
  }
  Fd source(vp::OpenFileForReading(vp::PathText(path)));
  if (source.get() < 0) return LastError();
  // Taken before reading: a read may move the access time.
  vp::FileTimes times;
  if (!vp::ReadFileTimes(source.get(), times)) return LastError();
  HRESULT hr = S_OK;
  gzFile gz = OpenGz(source.get(), "rb", hr);
  if (!gz) return hr;
  vp::ReplacingWriter writer;
  if (!writer.Begin(vp::PathText(destination))) {
    hr = LastError();
    gzclose(gz);
    return hr;
  }
  char block[kBlock];
  for (;;) {
    errno = 0;
    const int got = gzread(gz, block, kBlock);
    if (got < 0) {
      hr = GzError(gz, got, errno);
      break;
    }
    if (got == 0) {
      // gzread ends at a cut stream quietly; zlib records it as a buffer error.
      int code = Z_OK;
      gzerror(gz, &code);
      if (code != Z_OK) hr = GzError(gz, code, errno);
      break;
    }
    if (!writer.Write(block, static_cast<size_t>(got))) {
      hr = writer.Errno() ? LastError() : kWriteFault;
      break;
    }
  }
  const int closed = gzclose(gz);
  if (hr == S_OK && closed != Z_OK) hr = closed == Z_BUF_ERROR ? kInvalidData : VEKSysZlibResult(closed);
  if (hr != S_OK) return hr;
  if (const HRESULT done = Finish(writer, times); done != S_OK) return done;
  if (extension && !vp::DeleteFile(vp::PathText(path))) return LastError();
  return S_OK;
}
