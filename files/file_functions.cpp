// The file functions on plain names over the file-system layer: the stat record of a file or URL,
// temporary names, C-runtime streams, deletion and time changes.
#include <veksys/filefunctions.h>
#include <veksys/syserrors.h>

#include <cstring>
#include <new>
#include <string>

#include "files/file_info.h"
#include "files/path_internal.h"
#include "platform/system/errors.h"
#include "platform/fs/file_io.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/temp_files.h"

using namespace vek::files;
namespace vp = vek::platform;

namespace {

// Facility numbers handed to QELConvertError: the stat, delete and time functions pass 7, the
// stream functions pass 3.
constexpr int kWin32Facility = 7;
constexpr int kStorageFacility = 3;
// MAX_PATH: the name buffers of the temporary-name and stream functions, terminator included.
constexpr size_t kMaxPath = 260;

// Splits a 64-bit tick count into the two halves of a FILETIME: 0x01D0000012345678 gives high
// 0x01D00000 and low 0x12345678.
void SetFileTime(FILETIME& out, uint64_t ticks) {
  out.dwLowDateTime = static_cast<DWORD>(ticks);
  out.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

// Reads the file-system layer's last error, so it has to run straight after the failing call,
// before another call can overwrite the code.
HRESULT LastError(int facility) { return QELConvertError(static_cast<int>(vp::GetLastError()), facility); }

// The text must not be null; the callers below test for that first.
std::u16string_view View(const char16_t* text) { return {text, UnitLength(text)}; }

}  // namespace

namespace vek::files {

// When the text is rewritten, the returned view points into root, so root has to outlive it. "C:"
// (n = 2) comes back as the three units "C:\", because a bare drive means that drive's current
// directory; "C:\" itself has n = 3 and passes through unchanged.
std::u16string_view QueryName(const char16_t* text, size_t n, char16_t (&root)[4]) {
  if (n != 2 || text[1] != u':' || !IsLetter(text[0])) return {text, n};
  root[0] = text[0];
  root[1] = u':';
  root[2] = u'\\';
  root[3] = u'\0';
  return {root, 3};
}

DWORD GetFileAttributesExW(std::u16string_view name, WIN32_FILE_ATTRIBUTE_DATA& out) {
  vp::FileInformation info;
  try {
    if (!vp::GetFileInformation(vp::PathText(name), info)) {
      const DWORD error = vp::GetLastError();
      // Callers take 0 as success and then read out, so a failure that left no code is given a
      // general one.
      return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    }
  } catch (const std::bad_alloc&) {
    vp::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  // The record is written only from here on; a failed query leaves out as the caller passed it.
  out.dwFileAttributes = info.attributes;
  SetFileTime(out.ftCreationTime, info.creationTime);
  SetFileTime(out.ftLastAccessTime, info.lastAccessTime);
  SetFileTime(out.ftLastWriteTime, info.lastWriteTime);
  // A 5 GiB file (0x140000000 bytes) gives high 1 and low 0x40000000.
  out.nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  out.nFileSizeLow = static_cast<DWORD>(info.size);
  return ERROR_SUCCESS;
}

HRESULT QueryUrl(HttpInfoEntry entry, std::u16string_view url, _stat64* out) {
  if (entry == nullptr) return HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED);
  if (url.empty()) return E_FAIL;
  // Sized for the code page's longest characters: two bytes a unit overran UTF-8 text.
  char* narrow = nullptr;
  if (FAILED(VEKConvertUcsToStr(reinterpret_cast<const unsigned short*>(url.data()), &narrow, url.size())))
    return E_OUTOFMEMORY;
  // The result is held in hr so that the narrow copy can be freed on success and failure alike.
  const HRESULT hr = entry(narrow, out);
  ::operator delete(narrow);
  return hr;
}

}  // namespace vek::files

// URLs go to the "HttpInfo" entry point, other names to the attribute query. A URL needs something
// after its first seven units: "https:/" alone is looked up as a file name.
HRESULT QELSysFileStat(const char16_t* name, _stat64* out) {
  if (name == nullptr || out == nullptr) return QELConvertError(ERROR_INVALID_HANDLE, kWin32Facility);
  const size_t n = UnitLength(name);
  // "https:/" is the first seven units of "https://".
  if (n > 7 && (StartsWith(name, n, kHttpPrefix) || StartsWith(name, n, u"https:/")))
    return QueryUrl(HttpInfoFunctionRetried(), {name, n}, out);
  // Declared here because the view from QueryName may point into it during the query.
  char16_t root[4];
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (const DWORD error = GetFileAttributesExW(QueryName(name, n, root), data))
    return QELConvertError(static_cast<int>(error), kWin32Facility);
  return WIN32DataToStat(&data, out);
}

// Creates the file and returns its name; the caller then owns that file. A null directory means
// the system's temporary directory. Running out of memory gives the same code as the other
// failures, and out is assigned only once a name is reserved.
HRESULT QELSysGetTempFileName(VEKUnicodeString& out, const char* prefix, const VEKUnicodeString* directory) {
  try {
    // The temporary string lives to the end of this statement, so the view taken from it stays
    // valid during the conversion.
    const std::string narrowPrefix = vp::PathUtf16ToUtf8(UnitsOf(VEKUnicodeString(prefix)));
    std::string dir;
    if (directory != nullptr) {
      dir = vp::PathUtf16ToUtf8(UnitsOf(*directory));
    } else {
      dir = vp::GetTempPath();
      // The limit counts UTF-16 units, not UTF-8 bytes: "é" is two bytes but one unit. With the
      // terminator included in 260, the longest text allowed is 259 units.
      const size_t units = vp::PathUtf8ToUtf16(dir).size();
      if (units == 0 || units >= kMaxPath) return TYPE_E_CANTCREATETMPFILE;
    }
    // The name is reserved by creating the file, as the platform does for a number of its own
    // choosing: a name handed out uncreated could be planted (as a link) before the caller opens it.
    std::string reserved;
    // Checked on the longest name first: a file made and then refused would stay behind.
    if (vp::PathUtf8ToUtf16(vp::TempFileName(dir, narrowPrefix, 0xFFFF)).size() >= kMaxPath ||
        !vp::ReserveTempFileName(dir, narrowPrefix, reserved))
      return TYPE_E_CANTCREATETMPFILE;
    const std::u16string name = vp::PathUtf8ToUtf16(reserved);
    if (name.size() >= kMaxPath) return TYPE_E_CANTCREATETMPFILE;
    out = QEL::VUSFrom(name.data(), name.size(), nullptr);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return TYPE_E_CANTCREATETMPFILE;
  }
}

HRESULT QELSysLocalFileOpen(const char16_t* name, const char* mode, FILE*& stream) {
  // Cleared first, so the caller sees a null stream on every failure.
  stream = nullptr;
  if (name == nullptr || mode == nullptr) {
    vp::SetLastError(ERROR_INVALID_PARAMETER);
    return LastError(kStorageFacility);
  }
  try {
    std::u16string text(View(name));
    // A name of 259 units is opened as it is; from 260 on it gets the extended prefix, unless the
    // text already contains one.
    if (text.size() >= kMaxPath && text.find(kExtendedPrefix) == text.npos) text.insert(0, kExtendedPrefix);
    stream = vp::OpenCrtStream(vp::PathText(text), mode);
  } catch (const std::bad_alloc&) {
    // The stream is still null here, so the return below reports this error.
    vp::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return stream != nullptr ? S_OK : LastError(kStorageFacility);
}

HRESULT QELSysLocalFileOpen(const VEKUnicodeString& name, const char* mode, FILE*& stream) {
  const std::u16string_view units = UnitsOf(name);
  // An empty name is a path that was not found, while a null pointer in the other overload is an
  // invalid parameter.
  if (units.empty()) {
    stream = nullptr;
    vp::SetLastError(ERROR_PATH_NOT_FOUND);
    return LastError(kStorageFacility);
  }
  // The other overload measures the text again, so this relies on a terminator after the string's
  // units.
  return QELSysLocalFileOpen(units.data(), mode, stream);
}

HRESULT QELSysLocalFileClose(FILE* stream) {
  if (stream == nullptr) return E_FAIL;
  // fclose ends the stream's life even when it fails, so the caller must not use or close it again
  // whatever the result.
  if (std::fclose(stream) == 0) return S_OK;
  // The C runtime reports through errno; it is carried over to the last error, which LastError
  // reads.
  vp::SetLastErrorFromErrno(errno);
  return LastError(kStorageFacility);
}

HRESULT QELSysDeleteFile(const char16_t* name) {
  if (name == nullptr) return QELConvertError(ERROR_INVALID_PARAMETER, kWin32Facility);
  // LastError is evaluated only after DeleteFile has failed, so an older error cannot turn a
  // success into a failure.
  return vp::DeleteFile(vp::PathText(View(name))) ? S_OK : LastError(kWin32Facility);
}

HRESULT QELSysDeleteFile(const VEKUnicodeString& name) {
  const std::u16string_view units = UnitsOf(name);
  return vp::DeleteFile(vp::PathText(units)) ? S_OK : LastError(kWin32Facility);
}

// Access time comes first here, while QELSysPath::SetTimes takes the modification time first. Both
// are __int64, so the compiler does not notice swapped arguments.
HRESULT QELSysFSetTimes(const char16_t* name, __int64 accessTime, __int64 modificationTime) {
  if (name == nullptr) return QELConvertError(ERROR_INVALID_PARAMETER, kWin32Facility);
  return vp::SetFileTimes(vp::PathText(View(name)), accessTime, modificationTime) ? S_OK : LastError(kWin32Facility);
}

HRESULT QELSysFSetTimes(const VEKUnicodeString& name, __int64 accessTime, __int64 modificationTime) {
  return vp::SetFileTimes(vp::PathText(UnitsOf(name)), accessTime, modificationTime) ? S_OK
                                                                                     : LastError(kWin32Facility);
}
