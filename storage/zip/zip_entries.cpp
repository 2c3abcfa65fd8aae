// Entries written through minizip: files, directory trees and memory blocks with the library's
// extra field, the handles' opening and closing, and the CRC-32 of a file.
#include <unzip.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <veksys/directoryiterator.h>
#include <veksys/filefunctions.h>
#include <veksys/filestreams.h>
#include <veksys/path.h>
#include <veksys/syserrors.h>
#include <veksys/unicodestring.h>
#include <veksys/vekzlib.h>
#include <veksys/zipentry.h>
#include <veksys/zipfile.h>

#include "storage/zip/zip_io.h"

#include "platform/fs/file_ops.h"
#include "platform/system/clock.h"
#include "platform/system/errors.h"

namespace {

// An extra field laid out as id 0xCA50, data length 2 and value 0x0010, each stored low byte
// first. ZipExtractCurrent looks for these bytes at the very start of an entry's extra data, and
// only then takes a mode from the external attributes.
constexpr unsigned char kLibraryExtra[6] = {0x50, 0xCA, 0x02, 0x00, 0x10, 0x00};
constexpr int kVersionMadeBy = 45;
constexpr unsigned kPiece = 65536;

// The whole upper nibble must equal 1: 0x11 passes, while 0x30 fails although its 0x10 bit is set.
// The lower nibble is a separate setting, handed to minizip as its zip64 argument.
bool Utf8Names(int zipFlags) { return (zipFlags & 0xF0) == 0x10; }

// -1 is zlib's default level, and 0 makes OpenEntry store the data uncompressed.
bool LevelOk(int level) { return level >= -1 && level <= 9; }

// Returns minizip's own code, not an HRESULT, so callers convert it. On success the entry stays
// open and must be closed before the next one is opened.
int OpenEntry(void* zipHandle, const char* entryName, const vek::platform::LocalWallClockFields& time,
              unsigned long externalAttributes, int level, const char* password, DWORD flagBase, int zipFlags) {
  zip_fileinfo info{};
  info.tmz_date.tm_sec = static_cast<uInt>(time.second);
  info.tmz_date.tm_min = static_cast<uInt>(time.minute);
  info.tmz_date.tm_hour = static_cast<uInt>(time.hour);
  info.tmz_date.tm_mday = static_cast<uInt>(time.day);
  info.tmz_date.tm_mon = static_cast<uInt>(time.month);
  info.tmz_date.tm_year = static_cast<uInt>(time.year);
  // With dosDate at 0, minizip builds the entry's time from tmz_date; any other value would
  // override those fields.
  info.dosDate = 0;
  info.internal_fa = 0;
  info.external_fa = externalAttributes;
  // 0x800 is the ZIP flag that declares the entry name to be UTF-8.
  const uLong flags = flagBase | (Utf8Names(zipFlags) ? 0x800u : 0u);
  // The same extra field goes into both the local header and the central directory. Negative
  // window bits select raw deflate without a zlib header, as the ZIP format requires.
  return zipOpenNewFileInZip4_64(zipHandle, entryName, &info, kLibraryExtra, sizeof kLibraryExtra, kLibraryExtra,
                                 sizeof kLibraryExtra, nullptr, level != 0 ? Z_DEFLATED : 0, level, 0, -MAX_WBITS,
                                 8, Z_DEFAULT_STRATEGY, password, 0, kVersionMadeBy, flags, zipFlags & 0x0F);
}

// Copies the file's content into the open entry; the read's result ends the copy early.
HRESULT CopyIntoEntry(void* zipHandle, const QELSysPath& path, unsigned long long size, std::vector<char>& buffer) {
  QELSysFileDescriptor file;
  HRESULT hr = QELSysFOpen(path, "rb", file, 0);
  if (FAILED(hr)) return hr;
  unsigned long long written = 0;
  HRESULT result = S_OK;
  // The size was taken before the file was opened, so bytes appended since then are not copied.
  while (written < size) {
    // A 70000-byte file is read as 65536 bytes and then 4464.
    const unsigned want = size - written < kPiece ? static_cast<unsigned>(size - written) : kPiece;
    unsigned read = 0;
    hr = QELSysFRead(file, buffer.data(), want, &read);
    // A read of 0 bytes with S_OK ends the copy as a success, so a file that has shrunk is stored
    // with the bytes it still has.
    if (hr != S_OK || read == 0) {
      result = hr;
      break;
    }
    const int rc = zipWriteInFileInZip(zipHandle, buffer.data(), read);
    if (rc != ZIP_OK) {
      result = vek::storage::ZipFailure(rc);
      break;
    }
    written += read;
  }
  hr = QELSysFClose(file);
  // A failure of the copy outranks one from closing the file.
  return result != S_OK ? result : (FAILED(hr) ? hr : S_OK);
}

// An archive of no entries: its end record alone, at offset 0.
bool IsEmptyArchive(VEKILockBytes* lockBytes) {
  STATSTG record{};
  // The end record has 22 fixed bytes and a comment of at most 0xFFFF, so other sizes are ruled
  // out before reading.
  if (FAILED(lockBytes->Stat(&record, STATFLAG_NONAME)) || record.cbSize.QuadPart < 22 ||
      record.cbSize.QuadPart > 22 + 0xFFFF) {
    return false;
  }
  unsigned char end[22];
  ULONG read = 0;
  ULARGE_INTEGER start;
  start.QuadPart = 0;
  if (FAILED(lockBytes->ReadAt(start, end, sizeof end, &read)) || read != sizeof end) return false;
  static const unsigned char kEmpty[12] = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0};
  // Bytes 20 and 21 hold the comment's length, low byte first. With a 5-byte comment the archive
  // must be exactly 27 bytes long; anything further means this is not a lone end record.
  return std::memcmp(end, kEmpty, sizeof kEmpty) == 0 && record.cbSize.QuadPart == 22u + (end[20] | end[21] << 8);
}

}  // namespace

HRESULT OpenFileInZipW(void* zipHandle, int level, const char16_t* name, DWORD flagBase, const char* password,
                       int zipFlags) {
  if (zipHandle == nullptr || name == nullptr || !LevelOk(level)) return ZIP_E_BADARGUMENT;
  VEKUnicodeString text;
  text.BuildFromWChar(name);
  char* entryName = nullptr;
  HRESULT hr = BuildName(&text, nullptr, &entryName, 0, zipFlags);
  if (FAILED(hr)) return hr;
  // The name from BuildName is owned here, so each later return frees it.
  std::unique_ptr<char[]> owned(entryName);
  vek::platform::LocalWallClockFields now;
  if (!vek::platform::UtcSecondsToLocalWallClock(vek::platform::UtcMillisecondsNow() / 1000, &now)) return E_FAIL;
  // The high half, 0x8180, is a regular file with mode 0600. The entry is left open for
  // AddBufferInZip, and CloseFileInZip finishes it.
  return ZipResultToHRESULT(OpenEntry(zipHandle, entryName, now, 0x81800000ul, level, password, flagBase, zipFlags));
}

HRESULT AddBufferInZip(void* zipHandle, int level, DWORD, const void* bytes, unsigned long long length, const char*) {
  if (zipHandle == nullptr || bytes == nullptr || !LevelOk(level)) return ZIP_E_BADARGUMENT;
  const char* at = static_cast<const char*>(bytes);
  while (length != 0) {
    // minizip takes a 32-bit length, so larger blocks are split: 5368709120 bytes go as 4294967295
    // and then 1073741825.
    const unsigned piece = length > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(length);
    const int rc = zipWriteInFileInZip(zipHandle, at, piece);
    if (rc != ZIP_OK) return ZipResultToHRESULT(rc);
    at += piece;
    length -= piece;
  }
  return S_OK;
}

// Each path becomes one entry, opened, filled and closed in turn. The first failure ends the call,
// and entries already closed stay in the archive.
HRESULT AddFileInZip(void* zipHandle, int level, const QELSysPath* root, DWORD flagBase, const QELSysPath* files,
                     unsigned count, const char* password, int zipFlags) {
  if (zipHandle == nullptr || !LevelOk(level) || (files == nullptr && count != 0)) return ZIP_E_BADARGUMENT;
  std::vector<char> buffer;
  for (unsigned i = 0; i < count; ++i) {
    const QELSysPath& path = files[i];
    VEKUnicodeString text = path.ToString();
    if (text.IsEmpty()) continue;
    const bool directory = path.IsDirectory(1);
    if (directory && !Utf8Names(zipFlags)) continue;
    // The Linux mode: its execute bits travel with the entry (the stat record keeps owner bits only).
    vek::platform::FileInformation information;
    if (!vek::platform::GetFileInformation(vek::platform::PathText(vek::storage::ZipUnitsOf(text)), information)) {
      return vek::storage::ZipLastErrorResult();
    }
    // File times count 100-nanosecond ticks, so 25000000 ticks past 1970 give 2 seconds.
    const long long seconds =
        static_cast<long long>((information.lastWriteTime - vek::platform::kFileTimeOf1970) / 10000000ull);
    vek::platform::LocalWallClockFields time;
    if (!vek::platform::UtcSecondsToLocalWallClock(seconds, &time)) return E_FAIL;
    char* entryName = nullptr;
    HRESULT hr = BuildName(&text, root, &entryName, directory ? 1 : 0, zipFlags);
    if (FAILED(hr)) return hr;
    std::unique_ptr<char[]> owned(entryName);
    // The root itself names no entry ("" or "/").
    if (entryName[0] == '\0' || std::strcmp(entryName, "/") == 0) continue;
    const uint32_t mode = information.mode & 0xFFFF;
    // The mode fills the high half, and bit 0 is the DOS read-only flag, set when the owner may
    // not write. Mode 0100644 gives 0x81A40000, and 0100444 gives 0x81240001.
    const unsigned long attributes = (static_cast<unsigned long>(mode) << 16) | ((mode & 0x80) == 0 ? 1u : 0u);
    int rc = OpenEntry(zipHandle, entryName, time, attributes, level, password, flagBase, zipFlags);
    if (rc != ZIP_OK) return vek::storage::ZipFailure(rc);
    if (!directory) {
      if (buffer.empty()) buffer.resize(kPiece);
      hr = CopyIntoEntry(zipHandle, path, information.size, buffer);
      if (hr != S_OK) {
        // The entry is closed even after a failed copy, so the handle is not left with an open
        // entry; the copy's result is the one returned.
        zipCloseFileInZip(zipHandle);
        return hr;
      }
    }
    rc = zipCloseFileInZip(zipHandle);
    if (rc != ZIP_OK) return vek::storage::ZipFailure(rc);
  }
  return S_OK;
}

HRESULT AddDirInZip(void* zipHandle, int level, const QELSysPath* root, DWORD flagBase, QELSysPath& directory,
                    const char* password, int zipFlags) {
  if (!directory.IsDirectory(1)) return E_FAIL;
  HRESULT hr = S_OK;
  // The folder's own entry precedes its contents. Without UTF-8 names no folder entries are
  // written, so an empty folder leaves no trace.
  if (Utf8Names(zipFlags)) {
    hr = AddFileInZip(zipHandle, level, root, flagBase, &directory, 1, password, zipFlags);
    if (FAILED(hr)) return hr;
  }
  for (QELSysDirectoryIterator it = directory.Begin(); it != directory.End(); ++it) {
    QELSysPath entry(*it);
    if (entry.IsDirectory(1)) {
      hr = AddDirInZip(zipHandle, level, root, flagBase, entry, password, zipFlags);
    } else {
      hr = AddFileInZip(zipHandle, level, root, flagBase, &entry, 1, password, zipFlags);
    }
    if (FAILED(hr)) return hr;
  }
  return hr;
}

HRESULT CloseFileInZip(void* zipHandle) {
  if (zipHandle == nullptr) return ZIP_E_BADARGUMENT;
  return ZipResultToHRESULT(zipCloseFileInZip(zipHandle));
}

HRESULT CloseUnzFile(void* unzipHandle) { return ZipResultToHRESULT(unzClose(unzipHandle)); }

HRESULT OpenForUnzip(void** unzipHandle, VEKILockBytes* lockBytes) {
  if (unzipHandle == nullptr || lockBytes == nullptr) return ZIP_E_BADARGUMENT;
  zlib_filefunc64_def functions;
  FillLockBytesFileFunctions(&functions);
  *unzipHandle = unzOpen2_64(lockBytes, &functions);
  // Only an archive without entries gets a second attempt, with the other set of callbacks; other
  // failures go straight to ZIP_E_BADARCHIVE.
  if (*unzipHandle == nullptr && IsEmptyArchive(lockBytes)) {
    FillLockBytesFileFunctionsWithPrefix(&functions);
    *unzipHandle = unzOpen2_64(lockBytes, &functions);
  }
  // minizip answers no code for an archive it cannot read: no end record, a bad directory.
  return *unzipHandle != nullptr ? S_OK : ZIP_E_BADARCHIVE;
}

// Writes *crc only on success; a missing, unreadable or empty file gives E_FAIL and leaves it
// untouched.
HRESULT QELSysMakeCRC32(const char16_t* path, unsigned int* crc) {
  if (path == nullptr || crc == nullptr) return E_FAIL;
  FILE* stream = nullptr;
  if (FAILED(QELSysLocalFileOpen(path, "rb", stream)) || stream == nullptr) return E_FAIL;
  std::vector<unsigned char> block(4096);
  uLong running = 0;
  unsigned long long total = 0;
  for (;;) {
    std::memset(block.data(), 0, block.size());
    const size_t read = std::fread(block.data(), 1, block.size(), stream);
    if (std::ferror(stream) != 0) break;
    running = VEK_crc32(running, block.data(), static_cast<uInt>(read));
    total += read;
    // A short block marks the end. A file of exactly 8192 bytes needs a third read, which returns
    // 0 bytes and leaves the CRC as it was.
    if (read < block.size()) {
      QELSysLocalFileClose(stream);
      // A CRC of 0 is a CRC; only a file without data has none.
      if (total == 0) return E_FAIL;
      *crc = static_cast<unsigned int>(running);
      return S_OK;
    }
  }
  // Reached only after a read error.
  QELSysLocalFileClose(stream);
  return E_FAIL;
}
