// One entry extracted beneath a destination: its name confined to the destination, its file
// written beside its name and put in place once its CRC is checked, its mode and time applied.
#include <fcntl.h>
#include <unzip.h>

#include <cstdio>
#include <string>
#include <vector>

#include <veksys/path.h>
#include <veksys/syserrors.h>
#include <veksys/unicodestring.h>
#include <veksys/zipentry.h>

#include "storage/zip/zip_io.h"

#include "platform/fs/confined_names.h"
#include "platform/fs/file_io.h"
#include "platform/fs/path_text.h"
#include "platform/fs/replacing_writer.h"
#include "platform/system/errors.h"

namespace {

constexpr unsigned kPiece = 65536;
// Times are set in nanoseconds since 1970; a later one (past 2262) is left unset.
constexpr int64_t kLatestNanosecondTime = INT64_MAX / 1000000000;

HRESULT ErrnoResult(int err) {
  const HRESULT code = QELSysErrnoToWin32Error(err);
  return code > 0 ? QELConvertError(code, 7) : E_FAIL;
}

// Closes the current entry on every way out; Check reports the CRC verdict once.
class CurrentEntry {
 public:
  explicit CurrentEntry(void* handle) : m_handle(handle) {}
  ~CurrentEntry() {
    if (m_open) unzCloseCurrentFile(m_handle);
  }
  int Check() {
    m_open = false;
    return unzCloseCurrentFile(m_handle);
  }

 private:
  void* m_handle;
  bool m_open = true;
};

}  // namespace

namespace vek::storage {

ZipExtractState::~ZipExtractState() {
  if (folderFd >= 0) vek::platform::CloseFileHandle(folderFd);
}

int ZipExtractCurrent(QELSysPath& destination, void* unzipHandle, const int* folders, int* overwrite,
                      const char* password, ZipExtractState& state) {
  if (unzipHandle == nullptr) return ZIP_E_BADARGUMENT;
  unz_file_info64 info;
  int rc = unzGetCurrentFileInfo64(unzipHandle, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (rc != UNZ_OK) return vek::storage::ZipFailure(rc);
  std::vector<char> rawName(info.size_filename + 1);
  std::vector<unsigned char> extra(info.size_file_extra);
  rc = unzGetCurrentFileInfo64(unzipHandle, &info, rawName.data(), rawName.size(), extra.data(), extra.size(),
                               nullptr, 0);
  if (rc != UNZ_OK) return vek::storage::ZipFailure(rc);

  // The library's extra field vouches for the mode in the high half of the external attributes.
  const bool library = extra.size() >= 6 && extra[0] == 0x50 && extra[1] == 0xCA && extra[2] == 2 && extra[3] == 0 &&
                       (extra[4] | extra[5] << 8) >= kZipLibraryExtraValue;
  const uint32_t mode = library ? static_cast<uint32_t>(info.external_fa >> 16) : 0;
  bool directory = library && (mode & 0x4000) != 0;

  if (unzOpenCurrentFilePassword(unzipHandle, password) != UNZ_OK) return ZIP_E_CANTOPENENTRY;
  CurrentEntry current(unzipHandle);

  VEKUnicodeString decoded;
  ZipEntryNameToUnicode(decoded, unzipHandle, info.flag, rawName.data(), info.size_filename, extra.size(),
                        extra.data());
  const unsigned short* units = decoded.ConvertToUCChar();
  std::u16string name(units != nullptr ? reinterpret_cast<const char16_t*>(units) : u"",
                      size_t(decoded.GetLengthInChar()));
  // Entry names chose where files went: only names beneath the destination are written.
  const HRESULT confined = vek::platform::CheckConfinedName(name);
  if (confined == E_ACCESSDENIED) return E_ACCESSDENIED;
  if (FAILED(confined)) return 1;  // a name of the destination itself ("./"): nothing to make
  for (char16_t& c : name) {
    if (c == u'/') c = u'\\';
  }
  // A name ending in a separator is a folder, also from tools that write no mode.
  if (vek::storage::ZipIsSeparator(name.back())) directory = true;
  while (!name.empty() && vek::storage::ZipIsSeparator(name.back())) name.pop_back();
  const size_t cut = name.rfind(u'\\');
  const std::u16string folder = cut == std::u16string::npos ? std::u16string() : name.substr(0, cut);
  const std::u16string leaf = cut == std::u16string::npos ? name : name.substr(cut + 1);
  const bool keepFolders = folders != nullptr && *folders != 0 && !folder.empty();
  const std::u16string relative = keepFolders ? name : leaf;

  vek::platform::ConfinedDirectory& target = state.target;
  HRESULT hr = S_OK;
  if (!state.targetOpen) {
    const VEKUnicodeString destinationText = destination.ToString();
    const unsigned short* destinationUnits = destinationText.ConvertToUCChar();
    const vek::platform::PathText destinationPath(std::u16string_view(
        destinationUnits != nullptr ? reinterpret_cast<const char16_t*>(destinationUnits) : u"",
        size_t(destinationText.GetLengthInChar())));
    hr = target.Open(destinationPath);
    if (FAILED(hr)) {
      destination.MakeDir();
      hr = target.Open(destinationPath);
    }
    if (FAILED(hr)) return hr;
    state.targetOpen = true;
  }
  const std::string folderUtf8 = keepFolders ? vek::platform::PathUtf16ToUtf8(folder) : std::string();
  // The folder is opened beneath the destination (made first only when it is missing) and kept
  // for the entries after it in the same folder.
  int ownParent = -1;
  if (keepFolders && !directory) {
    if (state.folderFd >= 0 && state.folder == folderUtf8) {
      ownParent = state.folderFd;
    } else {
      if (state.folderFd >= 0) vek::platform::CloseFileHandle(state.folderFd);
      state.folderFd = -1;
      ownParent = target.OpenFile(folderUtf8, O_RDONLY | O_DIRECTORY, 0, false, &hr);
      if (ownParent < 0 && hr == E_ACCESSDENIED) return hr;
    }
  }
  if (keepFolders && ownParent < 0) {
    hr = target.MakeDirectories(folderUtf8);
    if (FAILED(hr)) return hr;
  }
  auto keepParent = [&](int fd) {
    if (fd < 0 || fd == state.folderFd) return;
    state.folder = folderUtf8;
    state.folderFd = fd;
  };
  keepParent(ownParent);
  QELSysPath placed;
  bool havePlaced = false;
  auto placedPath = [&]() -> QELSysPath& {
    if (!havePlaced) {
      placed = destination;
      placed.Append(reinterpret_cast<const char16_t*>(relative.c_str()));
      havePlaced = true;
    }
    return placed;
  };
  if (overwrite != nullptr && *overwrite == 0 && placedPath().Exists(1)) return 1;

  const int64_t seconds = [&] {
    __int64 t = -1;
    DosTimeToTime_t(&info.tmu_date, &t);
    return t;
  }();
  if (directory) {
    hr = target.MakeDirectories(vek::platform::PathUtf16ToUtf8(relative));
    if (FAILED(hr)) return hr;
  } else {
    int parentFd = target.Descriptor();
    if (keepFolders) {
      if (ownParent < 0) {
        ownParent = target.OpenFile(folderUtf8, O_RDONLY | O_DIRECTORY, 0, false, &hr);
        if (ownParent < 0) return FAILED(hr) ? hr : E_FAIL;
        keepParent(ownParent);
      }
      parentFd = ownParent;
    }
    // Unnamed until whole: no partial file ever shows, and a new name costs one directory insertion.
    vek::platform::ReplacingWriter writer;
    if (!writer.BeginAt(parentFd, vek::platform::PathUtf16ToUtf8(leaf), 0666,
                        vek::platform::ReplacingWriter::Temporary::kUnnamed)) {
      return ErrnoResult(writer.Errno());
    }
    std::vector<char>& buffer = state.buffer;
    buffer.resize(kPiece);
    for (;;) {
      const int read = unzReadCurrentFile(unzipHandle, buffer.data(), kPiece);
      if (read < 0) return read;
      if (read == 0) break;
      if (!writer.Write(buffer.data(), size_t(read))) {
        std::printf("error in writing extracted file\n");
        return ErrnoResult(writer.Errno());
      }
    }
    // The CRC is known once the whole entry is read: a corrupt entry never takes the name.
    rc = current.Check();
    if (rc != UNZ_OK) {
      std::printf("error %d with zipfile in unzCloseCurrentFile\n", rc);
      return vek::storage::ZipFailure(rc);
    }
    const int fd = writer.Descriptor();
    if (library && (mode & 0xF000) == 0x8000 && !vek::platform::AddFileModeBits(fd, mode & 0111)) {
      return vek::storage::ZipLastErrorResult();
    }
    if (seconds >= 0 && seconds <= kLatestNanosecondTime) {
      vek::platform::FileTimes times;
      times.accessNanoseconds = times.modificationNanoseconds = seconds * 1000000000ll;
      if (!vek::platform::WriteFileTimes(fd, times)) return vek::storage::ZipLastErrorResult();
    }
    // An extracted file can be extracted again: it needs no sync of its own (thousands of them
    // would cost a disk flush each), only the one link or rename that keeps a failed entry out.
    if (!writer.Commit(vek::platform::ReplacingWriter::Durability::kUnsynced)) return ErrnoResult(writer.Errno());
  }
  if (library) {
    hr = placedPath().Chmod(static_cast<long>(mode));
    if (FAILED(hr)) return hr;
  }
  if (directory && seconds >= 0 && seconds <= kLatestNanosecondTime) {
    hr = placedPath().SetTimes(seconds, seconds);
    if (FAILED(hr)) return hr;
  }
  if (directory) {
    rc = current.Check();
    if (rc != UNZ_OK) {
      std::printf("error %d with zipfile in unzCloseCurrentFile\n", rc);
      return vek::storage::ZipFailure(rc);
    }
  }
  return 0;
}

}  // namespace vek::storage

int ExtractFileInZip(QELSysPath& destination, void* unzipHandle, const int* folders, int* overwrite,
                     const char* password) {
  vek::storage::ZipExtractState state;
  return vek::storage::ZipExtractCurrent(destination, unzipHandle, folders, overwrite, password, state);
}
