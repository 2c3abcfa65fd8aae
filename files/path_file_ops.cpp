// The file operations of QELSysPathImpl over the file-system layer: existence and kind, read and
// write probes, times, mode, moves, deletion, and directories created with their ancestors or
// removed with their contents.
#include <veksys/path.h>
#include <veksys/syserrors.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "files/path_internal.h"
#include "platform/system/errors.h"
#include "platform/fs/file_io.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/path_text.h"
#include "platform/fs/temp_files.h"

using namespace vek::files;
namespace vp = vek::platform;

namespace {

using Record = std::shared_ptr<const QELSysPathFileInfo64>;

constexpr int kWin32Facility = 7;
// These are the file type bits of st_mode for a regular file and a directory.
constexpr uint16_t kModeRegular = 0x8000;
constexpr uint16_t kModeDirectory = 0x4000;
constexpr char kProbePrefix[] = "QELSysPathImpl::canWrite";

// Has to run directly after the failing call, as a further call into the layer may replace the
// error. An error of 0 is turned into ERROR_GEN_FAILURE, so a failure is not passed on as
// ERROR_SUCCESS.
HRESULT LastError() {
  const DWORD error = vp::GetLastError();
  return QELConvertError(static_cast<int>(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE), kWin32Facility);
}

// The types that move does not take. Logical paths are among them because move hands the raw text
// to the file-system layer, without the translation that ProbeName does.
bool Refused(QELSysPathType type) {
  return type == QELSysPathTypeUnclassified || type == QELSysPathTypeHttp || type == QELSysPathTypeHttps ||
         type == QELSysPathTypeLogical;
}

bool IsReparsePoint(const Record& record) {
  return (record->attributeData.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

// Yields the name that the probes open: the translated path for a logical one, otherwise the text
// itself. m_text must not be null. Running out of memory gives false, which canRead and canWrite
// report as no access.
bool QELSysPathImpl::ProbeName(std::u16string& out) const {
  try {
    if ((m_typeMask & QELSysPathBitLogical) != 0) {
      VEKUnicodeString real;
      if (!getTranslatedPath(real)) return false;
      out.assign(UnitsOf(real));
    } else {
      out.assign(m_text, m_length);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Success with a null record counts as not existing; the other queries here make the same double
// test.
bool QELSysPathImpl::exists(int refresh) const {
  Record record;
  return m_text != nullptr && SUCCEEDED(FileInfoGet(record, refresh != 0)) && record != nullptr;
}

bool QELSysPathImpl::isFile(int refresh) const {
  Record record;
  return m_text != nullptr && SUCCEEDED(FileInfoGet(record, refresh != 0)) && record != nullptr &&
         (record->statData.st_mode & kModeRegular) != 0;
}

bool QELSysPathImpl::isDirectory(int refresh) const {
  Record record;
  return m_text != nullptr && SUCCEEDED(FileInfoGet(record, refresh != 0)) && record != nullptr &&
         (record->statData.st_mode & kModeDirectory) != 0;
}

bool QELSysPathImpl::canRead(int refresh) const {
  if (m_text == nullptr) return false;
  // A URL cannot be opened as a file, so being readable means existing, asked with refresh on
  // whatever the caller passed.
  if (IsUrl()) return exists(1);
  std::u16string name;
  if (!ProbeName(name)) return false;
  Record record;
  if (FAILED(FileInfoGet(record, refresh != 0)) || record == nullptr) return false;
  const DWORD attributes = record->attributeData.dwFileAttributes;
  // For directories and read-only files the attributes settle the answer. Other files are really
  // opened, since access rights and sharing locks do not show in the attributes.
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return true;
  return vp::CanOpenForReading(vp::PathText(name));
}

// Tests by doing: a directory is writable if a temporary file can be created in it, a file if it
// can be opened for writing. URLs are refused.
bool QELSysPathImpl::canWrite(int refresh) const {
  if (m_text == nullptr || IsUrl()) return false;
  std::u16string name;
  if (!ProbeName(name)) return false;
  Record record;
  if (FAILED(FileInfoGet(record, refresh != 0)) || record == nullptr) return false;
  const DWORD attributes = record->attributeData.dwFileAttributes;
  // Comes before the read-only test, because on Windows that attribute on a directory does not
  // stop files from being created in it.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // Created exclusively under a random name, never through a link, and unlinked at once.
    std::string created;
    const int fd = vp::CreateTempFile(vp::PathUtf16ToUtf8(name), kProbePrefix, created, vp::FILE_FLAG_DELETE_ON_CLOSE);
    if (fd < 0) return false;
    // The file was opened with delete-on-close, so this call is also what removes it.
    vp::CloseFileHandle(fd);
    return true;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
  return vp::CanOpenForWriting(vp::PathText(name));
}

// The two outputs are written only on success.
HRESULT QELSysPathImpl::getTimes(__int64& modificationTime, __int64& accessTime) const {
  if (m_text == nullptr) return E_FAIL;
  Record record;
  if (FAILED(FileInfoGet(record, false)) || record == nullptr) return E_FAIL;
  // A record cached before the server was listed is not handed out.
  if (OnUnreachableServer()) return HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);
  modificationTime = record->statData.st_mtime;
  accessTime = record->statData.st_atime;
  return S_OK;
}

// SetFileTimes takes the access time first, the reverse of this method's parameters; swapping them
// would compile without complaint.
HRESULT QELSysPathImpl::setTimes(__int64 modificationTime, __int64 accessTime) {
  if (m_text == nullptr) return E_FAIL;
  if (OnUnreachableServer()) return HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);
  // The layer's Win32 error: an errno number read as a Win32 one named another fault (EACCES 13
  // is ERROR_INVALID_DATA).
  return vp::SetFileTimes(vp::PathText(std::u16string_view(m_text, m_length)), accessTime, modificationTime)
             ? S_OK
             : LastError();
}

HRESULT QELSysPathImpl::chmod(long mode) {
  if (m_text == nullptr) return E_FAIL;
  return vp::ChangeFileMode(vp::PathText(std::u16string_view(m_text, m_length)), static_cast<int>(mode)) ? S_OK
                                                                                                           : LastError();
}

// Moves what is on disk; this object keeps its text and goes on naming the old place. Both paths
// have to be drive, UNC or relative ones.
HRESULT QELSysPathImpl::move(const QELSysPath& destination) {
  if (Refused(destination.getType()) || Refused(GetTypeFromMask())) return E_FAIL;
  const QELSysPathImpl& target = *destination.m_pImpl;
  if (m_text == nullptr || target.m_text == nullptr) return E_FAIL;
  return vp::MoveFile(vp::PathText(std::u16string_view(m_text, m_length)),
                      vp::PathText(std::u16string_view(target.m_text, target.m_length)))
             ? S_OK
             : LastError();
}

// Anything that is not a regular file gives E_FAIL without a delete attempt. The cached record is
// dropped on either outcome, as it may describe a file that is gone.
HRESULT QELSysPathImpl::removeFile() {
  HRESULT hr = E_FAIL;
  if (isFile(0)) hr = vp::DeleteFile(vp::PathText(std::u16string_view(m_text, m_length))) ? S_OK : LastError();
  DropCachedFileInfo();
  return hr;
}

// Files directly inside are deleted whatever recursive says; the value 1 adds the subdirectories.
// With another value a remaining subdirectory makes the final RemoveDirectory fail, by which time
// the files are already gone.
HRESULT QELSysPathImpl::removeDirectory(int recursive) {
  Record record;
  if (m_text == nullptr || FAILED(FileInfoGet(record, true)) || record == nullptr ||
      (record->statData.st_mode & kModeDirectory) == 0) {
    DropCachedFileInfo();
    return E_FAIL;
  }
  const vp::PathText self(std::u16string_view(m_text, m_length));
  // A link to a directory goes as a link: its target and the target's contents stay.
  if (IsReparsePoint(record)) {
    const HRESULT hr = vp::RemoveDirectory(self) ? S_OK : LastError();
    DropCachedFileInfo();
    return hr;
  }
  {
    // The inner scope destroys the iterator before the directory itself is removed, as a search
    // handle that is still open can block the removal on Windows.
    QELSysDirectoryIterator it;
    const HRESULT started = getDirectoryIteratorBegin(it);
    const QELSysDirectoryIterator end = getDirectoryIteratorEnd();
    // A failed start that leaves the iterator at the end is not returned here: the loop does not
    // run, and RemoveDirectory decides the result.
    if (FAILED(started) && it != end) return started;
    for (; it != end; ++it) {
      QELSysPath entry(*it);
      QELSysPathImpl& impl = *entry.m_pImpl;
      HRESULT hr = S_OK;
      if (impl.isFile(0)) {
        hr = impl.removeFile();
      } else if (recursive == 1 && impl.isDirectory(1)) {
        hr = impl.removeDirectory(1);
      }
      // The first failure ends the work; entries deleted before it are not restored.
      if (FAILED(hr)) return hr;
    }
  }
  const HRESULT hr = vp::RemoveDirectory(self) ? S_OK : LastError();
  DropCachedFileInfo();
  return hr;
}

// Collects missing ancestors up to the first existing directory, then creates them from the top.
// For "\\?\C:\a\b\c" with only "\\?\C:\a" present, the list holds "\\?\C:\a\b"; that is created
// first and "c" after it.
HRESULT QELSysPathImpl::createDirectory() {
  if (isDirectory(1)) return S_OK;
  // The missing ancestors, nearest first; created from the top down below. A loop rather than
  // recursion: a 32,767-unit path has thousands of levels.
  std::vector<QELSysPathImpl> missing;
  try {
    const QELSysPathImpl* current = this;
    QELSysPathImpl parent;
    VEKUnicodeString name;
    // At a root split returns S_FALSE, which ends the climb.
    while (current->split(parent, name) == S_OK && parent.m_text != nullptr) {
      Record record;
      if (SUCCEEDED(parent.FileInfoGet(record, true)) && record != nullptr &&
          (record->statData.st_mode & kModeDirectory) != 0)
        break;
      missing.push_back(parent);
      // push_back may move the elements, so the pointer is taken anew after each one.
      current = &missing.back();
      // Starts each round empty, so the m_text test above sees only what this round's split built.
      parent = QELSysPathImpl();
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Their results are not looked at: one that cannot be made shows as the final failure.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    vp::CreateDirectory(vp::PathText(std::u16string_view(it->m_text, it->m_length)));
  HRESULT hr = S_OK;
  if (!vp::CreateDirectory(vp::PathText(std::u16string_view(m_text != nullptr ? m_text : u"", m_length)))) {
    // Read before isDirectory(1), whose own calls may replace it. The last branch makes no call in
    // between, so LastError still finds the same error.
    const DWORD error = vp::GetLastError();
    // Only an existing directory is success; a file of that name is no directory.
    if (error == ERROR_ALREADY_EXISTS)
      hr = isDirectory(1) ? S_OK : HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    else
      hr = LastError();
  }
  DropCachedFileInfo();
  return hr;
}
