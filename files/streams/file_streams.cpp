// Reading, writing, positioning, sizing, closing and copying file streams, with the result codes
// of the QELSysF functions.
#include <veksys/filestreams.h>
#include <veksys/path.h>
#include <veksys/syserrors.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <new>

#include "files/streams/file_streams_internal.h"
#include "platform/system/errors.h"
#include "platform/fs/file_io.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/path_text.h"

namespace {

namespace platform = vek::platform;
using vek::LastErrorResult;

// Wraps the C stdio stream held in a descriptor's m_pFile and turns each outcome into an HRESULT.
// Most calls check the stream, clear errno, make one stdio call and convert the errno that a
// failure leaves. S_FALSE means that there was nothing to do or nothing left; it passes SUCCEEDED,
// so callers that need data must test for it. Closing sets m_pFile to null, which later calls
// treat as a closed descriptor. The copy by path builds on the rest: it notes the source's times,
// opens both files, copies blocks, closes, and only then sets the times.
constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
// Also marks the end of a copy: a read that brings fewer bytes than this ends the loop in
// QELSysFCopy.
constexpr unsigned kCopyBlock = 65536;
// File times count in units of 100 nanoseconds.
constexpr uint64_t kTicksPerSecond = 10000000;

// A failed runtime call as its system error; errno 0 (an error flag from an earlier call) still fails.
HRESULT StreamError(int err) {
  if (err == 0) return E_FAIL;
  return QELConvertError(int(platform::SetLastErrorFromErrno(err)), 7);
}

// The end of a short transfer: the stream's error, else E_UNEXPECTED.
HRESULT ShortTransfer(FILE* stream, int err) { return std::ferror(stream) ? StreamError(err) : E_UNEXPECTED; }

// Shared by both QELSysFTell overloads; position is written only on success.
HRESULT Tell(FILE* stream, long long& position) {
  if (stream == nullptr) return kClosed;
  // Cleared so that a failure that sets no errno is not reported with a stale one; StreamError
  // then gives E_FAIL.
  errno = 0;
  const long value = std::ftell(stream);
  if (value < 0) return StreamError(errno);
  position = value;
  return S_OK;
}

// The path's text; empty for a path without one.
std::u16string PathUnits(const QELSysPath& path) {
  VEKUnicodeString text;
  if (FAILED(path.GetAsString(text))) return {};
  return std::u16string(vek::UnitsOf(text));
}

// Whole seconds since 1970, with the fraction dropped: kFileTimeOf1970 + 25000000 gives 2. The
// test comes first because the unsigned subtraction would wrap for earlier times, which give -1
// instead.
int64_t SecondsOf(uint64_t fileTime) {
  return fileTime >= platform::kFileTimeOf1970 ? int64_t((fileTime - platform::kFileTimeOf1970) / kTicksPerSecond) : -1;
}

// The times a copy takes over; read before the copy, whose reading moves the access time.
struct SourceTimes {
  int64_t access = 0, modification = 0;
};

HRESULT GetSourceTimes(const QELSysPath& source, SourceTimes& out) {
  platform::FileInformation info;
  if (!platform::GetFileInformation(platform::PathText(PathUnits(source)), info)) return LastErrorResult();
  out.access = SecondsOf(info.lastAccessTime);
  out.modification = SecondsOf(info.lastWriteTime);
  return S_OK;
}

HRESULT SetTargetTimes(const QELSysPath& target, const SourceTimes& times) {
  if (!platform::SetFileTimes(platform::PathText(PathUnits(target)), times.access, times.modification))
    return LastErrorResult();
  return S_OK;
}

}  // namespace

// A short read at the end of the file is a success. Asking for 100 bytes with 30 left gives S_OK
// and a count of 30; the next call gives S_FALSE and 0.
HRESULT QELSysFRead(QELSysFileDescriptor& descriptor, char* buffer, unsigned count, unsigned* read) {
  // Set before the checks, so that the early returns leave a defined count too.
  if (read != nullptr) *read = 0;
  FILE* stream = descriptor.m_pFile;
  if (stream == nullptr) return kClosed;
  if (count == 0) return S_FALSE;
  if (buffer == nullptr) return E_POINTER;
  errno = 0;
  const size_t n = std::fread(buffer, 1, count, stream);
  // Saved at once, before another library call can change it.
  const int err = errno;
  if (read != nullptr) *read = unsigned(n);
  if (n == count) return S_OK;
  // The error flag is tested before the end flag, so that a failed read is never taken for a plain
  // end of file.
  if (std::ferror(stream)) return StreamError(err);
  if (std::feof(stream)) return n > 0 ? S_OK : S_FALSE;
  return E_UNEXPECTED;
}

// Unlike a read, a short write is a failure. S_OK says only that stdio took the bytes; buffered
// ones can still fail in a later flush or close.
HRESULT QELSysFWrite(QELSysFileDescriptor& descriptor, const char* buffer, unsigned count, unsigned* written) {
  if (written != nullptr) *written = 0;
  FILE* stream = descriptor.m_pFile;
  if (stream == nullptr) return kClosed;
  if (count == 0) return S_FALSE;
  if (buffer == nullptr) return E_POINTER;
  errno = 0;
  const size_t n = std::fwrite(buffer, 1, count, stream);
  const int err = errno;
  if (written != nullptr) *written = unsigned(n);
  return n == count ? S_OK : ShortTransfer(stream, err);
}

// A byte arrives in value as 0 to 255. At the end value holds EOF and the result is S_FALSE.
HRESULT QELSysFGetc(QELSysFileDescriptor& descriptor, int* value) {
  FILE* stream = descriptor.m_pFile;
  if (stream == nullptr) return kClosed;
  if (value == nullptr) return E_POINTER;
  errno = 0;
  *value = std::fgetc(stream);
  if (*value != EOF) return S_OK;
  return std::ferror(stream) ? StreamError(errno) : S_FALSE;
}

// size counts the terminating zero: with size 5 at most 4 characters are read, and a newline among
// them is kept. On S_FALSE the buffer keeps its old contents.
HRESULT QELSysFGets(char* buffer, int size, QELSysFileDescriptor& descriptor) {
  FILE* stream = descriptor.m_pFile;
  if (stream == nullptr) return kClosed;
  if (buffer == nullptr || size < 1) return E_INVALIDARG;
  errno = 0;
  if (std::fgets(buffer, size, stream) != nullptr) return S_OK;
  return std::ferror(stream) ? StreamError(errno) : S_FALSE;
}

// fputc converts to unsigned char, so only the low 8 bits are written: 0x141 writes 0x41.
HRESULT QELSysFPutc(QELSysFileDescriptor& descriptor, int character) {
  FILE* stream = descriptor.m_pFile;
  if (stream == nullptr) return kClosed;
  errno = 0;
  return std::fputc(character, stream) != EOF ? S_OK : StreamError(errno);
}

// Adds no newline, and neither reads nor writes through the unnamed last parameter.
HRESULT QELSysFPuts(const char* text, QELSysFileDescriptor& descriptor, int*) {
  FILE* stream = descriptor.m_pFile;
  if (stream == nullptr) return kClosed;
  if (text == nullptr) return E_POINTER;
  errno = 0;
  return std::fputs(text, stream) != EOF ? S_OK : StreamError(errno);
}

// A closed descriptor counts as at its end, so a loop that tests this stops. An open one reports
// the end only after a read has run into it.
bool QELSysFEof(QELSysFileDescriptor& descriptor) {
  return descriptor.m_pFile == nullptr || std::feof(descriptor.m_pFile) != 0;
}

HRESULT QELSysFFlush(QELSysFileDescriptor& descriptor) {
  FILE* stream = descriptor.m_pFile;
  if (stream == nullptr) return kClosed;
  errno = 0;
  return std::fflush(stream) == 0 ? S_OK : StreamError(errno);
}

HRESULT QELSysFSeek(QELSysFileDescriptor& descriptor, LONG offset, int origin) {
  // The cast selects the 64-bit overload; without it this function would call itself without end.
  return QELSysFSeek(descriptor, static_cast<__int64>(offset), origin);
}

HRESULT QELSysFSeek(QELSysFileDescriptor& descriptor, __int64 offset, int origin) {
  FILE* stream = descriptor.m_pFile;
  if (stream == nullptr) return kClosed;
  errno = 0;
  // long is 64 bits here, so fseek takes every offset.
  return std::fseek(stream, static_cast<long>(offset), origin) == 0 ? S_OK : StreamError(errno);
}

HRESULT QELSysFTell(QELSysFileDescriptor& descriptor, LONG* position) {
  if (position == nullptr) return E_POINTER;
  long long value = 0;
  const HRESULT hr = Tell(descriptor.m_pFile, value);
  if (FAILED(hr)) return hr;
  // A LONG holds 32 bits, so position 2147483648 fails here instead of turning negative, and the
  // caller's variable stays untouched.
  if (value > INT32_MAX) return StreamError(EOVERFLOW);
  *position = LONG(value);
  return S_OK;
}

HRESULT QELSysFTell(QELSysFileDescriptor& descriptor, __int64* position) {
  if (position == nullptr) return E_POINTER;
  long long value = 0;
  const HRESULT hr = Tell(descriptor.m_pFile, value);
  if (SUCCEEDED(hr)) *position = value;
  return hr;
}

HRESULT QELSysFSize(QELSysFileDescriptor& descriptor, ULONGLONG* size) {
  if (size == nullptr) return E_POINTER;
  uint64_t value = 0;
  if (!platform::GetCrtStreamFileSize(descriptor.m_pFile, value)) return LastErrorResult();
  *size = value;
  return S_OK;
}

// Gives only the low 32 bits: 4294967301 bytes are reported as 5, with S_OK. Use the ULONGLONG
// overload where files can be that large.
HRESULT QELSysFSize(QELSysFileDescriptor& descriptor, unsigned* size) {
  if (size == nullptr) return E_POINTER;
  ULONGLONG value = 0;
  const HRESULT hr = QELSysFSize(descriptor, &value);
  // A low part of 0xFFFFFFFF is a size like any other here: no sentinel to confuse it with.
  if (SUCCEEDED(hr)) *size = unsigned(value & 0xFFFFFFFFu);
  return hr;
}

HRESULT QELSysFTruncate(QELSysFileDescriptor& descriptor, __int64 size) {
  FILE* stream = descriptor.m_pFile;
  if (stream == nullptr) return kClosed;
  // Refused before the conversion to uint64_t, which would turn -1 into a huge size.
  if (size < 0) return E_INVALIDARG;
  // Buffered bytes go out first; written after the truncation they would undo it.
  errno = 0;
  if (std::fflush(stream) != 0) return StreamError(errno);
  if (!platform::SetCrtStreamEndOfFile(stream, uint64_t(size))) return LastErrorResult();
  // The system file pointer is at size now, and so is the stream.
  errno = 0;
  return std::fseek(stream, static_cast<long>(size), SEEK_SET) == 0 ? S_OK : StreamError(errno);
}

HRESULT QELSysFClose(QELSysFileDescriptor& descriptor) {
  FILE* stream = descriptor.m_pFile;
  if (stream == nullptr) return S_FALSE;
  // Cleared before fclose, which ends the stream even when it fails; a second close then finds
  // null and returns S_FALSE.
  descriptor.m_pFile = nullptr;
  return std::fclose(stream) == 0 ? S_OK : E_FAIL;
}

// Copies from the source's current position to its end and leaves both streams open. S_FALSE means
// the source had nothing left. Blocks written before a failure stay in the target.
HRESULT QELSysFCopy(QELSysFileDescriptor& source, QELSysFileDescriptor& target) {
  if (source.m_pFile == nullptr || target.m_pFile == nullptr) return kClosed;
  const std::unique_ptr<char[]> block(new (std::nothrow) char[kCopyBlock]);
  if (block == nullptr) return E_OUTOFMEMORY;
  bool copied = false;
  for (;;) {
    unsigned n = 0;
    const HRESULT read = QELSysFRead(source, block.get(), kCopyBlock, &n);
    if (FAILED(read)) return read;
    if (n == 0) break;
    const HRESULT written = QELSysFWrite(target, block.get(), n);
    if (FAILED(written)) return written;
    copied = true;
    // A short block means the end, which saves a further read: 150000 bytes go as 65536, 65536 and
    // 18928. A source of exactly 65536 bytes needs a second read, which returns 0.
    if (n < kCopyBlock) break;
  }
  return copied ? S_OK : S_FALSE;
}

HRESULT QELSysFCopy(const QELSysPath& source, const QELSysPath& target, int flags) {
  QELSysFileDescriptor in, out;
  SourceTimes times;
  // Bit 0 of flags asks for the source's times to be kept. Failing here leaves the target
  // untouched, as nothing is open yet.
  HRESULT hr = (flags & 1) != 0 ? GetSourceTimes(source, times) : S_OK;
  if (FAILED(hr)) return hr;
  hr = QELSysFOpen(source, "rb", in, 0);
  if (FAILED(hr)) return hr;
  // "w+b" on the source's own file would empty it before a byte is read.
  platform::FileIdentity from, to;
  // Identities are compared rather than paths, so another spelling of the same file is caught too.
  // If either identity cannot be had, the copy goes on.
  if (source.getType() != QELSysPathTypeHttp && source.getType() != QELSysPathTypeHttps && platform::GetFileIdentity(platform::PathText(PathUnits(source)), from) &&
      platform::GetFileIdentity(platform::PathText(PathUnits(target)), to) && from == to) {
    QELSysFClose(in);
    return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
  }
  hr = QELSysFOpen(target, "w+b", out, 0);
  if (FAILED(hr)) {
    QELSysFClose(in);
    return hr;
  }
  hr = QELSysFCopy(in, out);
  // An empty source is a complete copy: the open has already created or emptied the target.
  if (hr == S_FALSE) hr = S_OK;
  QELSysFClose(in);
  // The close writes the last block: its failure is a failed copy.
  const HRESULT closed = QELSysFClose(out);
  // An earlier copy error takes precedence over the error of the close.
  if (SUCCEEDED(hr) && FAILED(closed)) hr = closed;
  // After the close, so that no later write moves the target's time again.
  if (SUCCEEDED(hr) && (flags & 1) != 0) hr = SetTargetTimes(target, times);
  // A failure to set the times is returned although the data is complete. No failure path here
  // removes the target.
  return hr;
}
