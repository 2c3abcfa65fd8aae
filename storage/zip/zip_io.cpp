// minizip's file functions over a lock bytes, and the archive's own lock bytes.
#include <ioapi.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include <veksys/path.h>
#include <veksys/unicodestring.h>
#include <veksys/zipfile.h>

#include "storage/zip/zip_io.h"

namespace {

// The stream that minizip carries between calls: the archive's lock bytes (not counted: the
// archive object keeps it alive), the position of the next transfer and the last result.
class LockBytesZipStream {
 public:
  explicit LockBytesZipStream(VEKILockBytes* lockBytes) : m_lockBytes(lockBytes) {}
  virtual ~LockBytesZipStream() = default;

  // Borrowed from whoever opened the stream, and may be null: opening accepts that, and Move,
  // TellStream and a seek from the end then record STG_E_INVALIDHANDLE.
  VEKILockBytes* m_lockBytes;
  // Counted as minizip sees it, prefix included: with m_prefix 1, position 1 is byte 0 of the lock
  // bytes.
  unsigned long long m_position = 0;
  HRESULT m_lastError = S_OK;
  unsigned long long m_prefix = 0;  // zero bytes shown before the lock bytes' first one
};

// The opaque value of functions whose streams show one zero byte before the archive.
void* const kOneBytePrefix = reinterpret_cast<void*>(uintptr_t{1});

LockBytesZipStream* StreamOf(voidpf stream) { return static_cast<LockBytesZipStream*>(stream); }

// minizip's file name argument carries the VEKILockBytes pointer itself, and the open mode is
// ignored. Null tells minizip that the open failed, which happens here only when memory runs out.
voidpf OpenStream(voidpf opaque, const void* fileName, int) {
  auto* lockBytes = static_cast<VEKILockBytes*>(const_cast<void*>(fileName));
  auto* stream = new (std::nothrow) LockBytesZipStream(lockBytes);
  if (stream != nullptr && opaque == kOneBytePrefix) stream->m_prefix = 1;
  return stream;
}

// Transfers of more than the 32-bit count of ReadAt and WriteAt go in several calls. zeros (for
// reads) receives the prefix's bytes; nothing is written there.
template <class Transfer>
uLong Move(voidpf stream, uLong size, char* zeros, Transfer transfer) {
  LockBytesZipStream* s = StreamOf(stream);
  if (s == nullptr) return 0;
  if (s->m_lockBytes == nullptr) {
    s->m_lastError = STG_E_INVALIDHANDLE;
    return 0;
  }
  uLong total = 0;
  // A read of 4 bytes at position 0 with a prefix of 1 stores one zero here, then takes 3 bytes
  // from offset 0 of the lock bytes into buffer + 1.
  while (total < size && s->m_position < s->m_prefix) {
    if (zeros == nullptr) return 0;
    zeros[total++] = 0;
    ++s->m_position;
  }
  while (total < size) {
    // With a 64-bit uLong, a transfer of 0x140000000 bytes goes as 0xFFFFFFFF and then 0x40000001.
    const ULONG piece = size - total > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<ULONG>(size - total);
    ULARGE_INTEGER at;
    // Cannot wrap below zero: the loop above only lets go with bytes left to move once the
    // position has reached the prefix's end.
    at.QuadPart = s->m_position - s->m_prefix;
    ULONG done = 0;
    s->m_lastError = transfer(s->m_lockBytes, at, total, piece, &done);
    // Pieces already moved stay counted in total and in the position, so the caller sees a short
    // count and finds the reason through ErrorOfStream.
    if (FAILED(s->m_lastError)) break;
    s->m_position += done;
    total += done;
    // A short piece means that the lock bytes have no more to give, so no further call is made.
    if (done < piece) break;
  }
  return total;
}

uLong ReadStream(voidpf, voidpf stream, void* buffer, uLong size) {
  return Move(stream, size, static_cast<char*>(buffer),
              [buffer](VEKILockBytes* lb, ULARGE_INTEGER at, uLong done, ULONG piece, ULONG* count) {
                return lb->ReadAt(at, static_cast<char*>(buffer) + done, piece, count);
              });
}

uLong WriteStream(voidpf, voidpf stream, const void* buffer, uLong size) {
  return Move(stream, size, nullptr,
              [buffer](VEKILockBytes* lb, ULARGE_INTEGER at, uLong done, ULONG piece, ULONG* count) {
                return lb->WriteAt(at, static_cast<const char*>(buffer) + done, piece, count);
              });
}

ZPOS64_T TellStream(voidpf, voidpf stream) {
  LockBytesZipStream* s = StreamOf(stream);
  if (s == nullptr) return 0;
  if (s->m_lockBytes == nullptr) {
    s->m_lastError = STG_E_INVALIDHANDLE;
    return 0;
  }
  // Clears the result of an earlier transfer, so ErrorOfStream reports success after a tell that
  // worked.
  s->m_lastError = S_OK;
  return s->m_position;
}

// Nothing is checked against the size, so a position past the end is accepted. Only a seek from
// the end needs the lock bytes, for their size.
long SeekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  LockBytesZipStream* s = StreamOf(stream);
  if (s == nullptr) return -1;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: s->m_position = offset; return 0;
    // Unsigned wrap-around makes backward moves work: position 10 plus the 64-bit form of -4 is 6.
    case ZLIB_FILEFUNC_SEEK_CUR: s->m_position += offset; return 0;
    case ZLIB_FILEFUNC_SEEK_END: {
      if (s->m_lockBytes == nullptr) {
        s->m_lastError = STG_E_INVALIDHANDLE;
        return -1;
      }
      STATSTG record{};
      // STATFLAG_NONAME leaves the name out of the record, so there is no string to free.
      s->m_lastError = s->m_lockBytes->Stat(&record, STATFLAG_NONAME);
      if (FAILED(s->m_lastError)) return -1;
      // minizip hands negative offsets over as their unsigned 64-bit form.
      s->m_position = record.cbSize.QuadPart + s->m_prefix + offset;
      return 0;
    }
    default: return -1;
  }
}

// Frees the stream alone; the lock bytes stay open for ZipLockBytesClose.
int CloseStream(voidpf, voidpf stream) {
  delete StreamOf(stream);
  return 0;
}

int ErrorOfStream(voidpf, voidpf stream) {
  LockBytesZipStream* s = StreamOf(stream);
  return s == nullptr ? 0 : s->m_lastError;
}

}  // namespace

void FillLockBytesFileFunctionsWithPrefix(zlib_filefunc64_def_s* functions) {
  FillLockBytesFileFunctions(functions);
  // Has to follow the call above, which sets opaque to null and would undo it.
  if (functions != nullptr) functions->opaque = kOneBytePrefix;
}

void FillLockBytesFileFunctions(zlib_filefunc64_def_s* functions) {
  if (functions == nullptr) return;
  functions->zopen64_file = OpenStream;
  functions->zread_file = ReadStream;
  functions->zwrite_file = WriteStream;
  functions->ztell64_file = TellStream;
  functions->zseek64_file = SeekStream;
  functions->zclose_file = CloseStream;
  functions->zerror_file = ErrorOfStream;
  functions->opaque = nullptr;
}

// On success the caller holds both lockBytes and errorSlot and gives them to ZipLockBytesClose
// together. On failure both are null.
HRESULT ZipLockBytesOpen(VEKILockBytes*& lockBytes, STGErrorInfo*& errorSlot, const QELSysPath& path, DWORD mode,
                         DWORD creation) {
  lockBytes = nullptr;
  errorSlot = new (std::nothrow) STGErrorInfo{S_OK};
  if (errorSlot == nullptr) return E_OUTOFMEMORY;
  const VEKUnicodeString text = path.ToString();
  const unsigned short* units = text.ConvertToUCChar();
  HRESULT result = S_OK;
  const char16_t* name = units != nullptr ? reinterpret_cast<const char16_t*>(units) : u"";
  VEKFileLockBytes* made = FileLockBytesCreate(name, mode, 0, creation, &result, errorSlot);
  if (FAILED(result) || made == nullptr) {
    if (made != nullptr) made->Release();
    delete errorSlot;
    errorSlot = nullptr;
    // A creation that reports success but yields no object still has to fail here.
    return FAILED(result) ? result : E_FAIL;
  }
  lockBytes = made;
  return S_OK;
}

HRESULT ZipLockBytesClose(VEKILockBytes*& lockBytes, STGErrorInfo*& errorSlot, const char* url) {
  if (lockBytes == nullptr) return E_FAIL;
  // A failure stored in the slot while the archive was in use comes first; later ones replace only
  // a success.
  HRESULT result = errorSlot != nullptr && FAILED(errorSlot->hr) ? errorSlot->hr : S_OK;
  // With a url the whole archive is read into memory and uploaded before the release. A failed
  // upload doesn't stop the closing below.
  if (url != nullptr) {
    STATSTG record{};
    HRESULT hr = lockBytes->Stat(&record, STATFLAG_NONAME);
    std::vector<unsigned char> content;
    if (SUCCEEDED(hr)) {
      content.resize(record.cbSize.QuadPart);
      ULONG read = 0;
      ULARGE_INTEGER start;
      start.QuadPart = 0;
      hr = content.empty() ? S_OK : lockBytes->ReadAt(start, content.data(), ULONG(content.size()), &read);
      if (SUCCEEDED(hr) && read != content.size()) hr = STG_E_READFAULT;
    }
    if (SUCCEEDED(hr)) hr = BufferUpload(content.data(), content.size(), url);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  // The slot is read and deleted only after this, since the release may still write to it.
  lockBytes->Release();
  lockBytes = nullptr;
  // The release flushes and closes: a failure there is stored in the slot, not lost.
  if (errorSlot != nullptr) {
    if (SUCCEEDED(result) && FAILED(errorSlot->hr)) result = errorSlot->hr;
    delete errorSlot;
    errorSlot = nullptr;
  }
  return result;
}
