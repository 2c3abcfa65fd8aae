// The installation of a downloaded zip: the check of the new archive, the removal of the old and
// new entries from the extraction directory, the extraction and the deletion of the zip left over.
#include <unzip.h>

#include <string>
#include <vector>

#include <veksys/custo.h>
#include <veksys/filefunctions.h>
#include <veksys/path.h>
#include <veksys/zipentry.h>
#include <veksys/zipfile.h>

#include "cloud/custo/custo_names.h"
#include "platform/fs/confined_names.h"

using vek::custo::CustoTrace;
using vek::custo::Utf8;

namespace {

constexpr DWORD kExtractWithFolders = 16;
constexpr HRESULT kFileNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

QELSysPath ZipPath(const VEKUnicodeString& zipDirectory, const VEKUnicodeString& zipName) {
  QELSysPath path(zipDirectory);
  path.Append(zipName);
  return path;
}

std::u16string Units(const VEKUnicodeString& text) {
  const unsigned short* units = text.ConvertToUCChar();
  return units != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(units), size_t(text.GetLengthInChar()))
                          : std::u16string();
}

// The entry names of an archive; the browse's failure, or S_OK.
HRESULT ListEntries(QELSysZipFile& zip, std::vector<std::u16string>& names) {
  VEKUnicodeString* listed = nullptr;
  unsigned count = 0;
  const HRESULT browsed = zip.BrowseZip(&listed, &count, nullptr, nullptr, nullptr);
  if (browsed >= 0 && listed != nullptr)
    for (unsigned i = 0; i < count; ++i) names.push_back(Units(listed[i]));
  delete[] listed;
  return browsed;
}

// Whether an entry of the archive is a symbolic link (a Unix mode 0120000 in the external
// attributes); the archive's failure to open or list is returned.
HRESULT FindLinkEntry(const QELSysPath& archive, bool* found) {
  *found = false;
  DWORD mode = 0, creation = 0;
  BuildModes(VEKSysZipRead, &mode, &creation);
  VEKILockBytes* lockBytes = nullptr;
  STGErrorInfo* slot = nullptr;
  HRESULT result = ZipLockBytesOpen(lockBytes, slot, archive, mode, creation);
  if (result < 0) return result;
  void* handle = nullptr;
  result = OpenForUnzip(&handle, lockBytes);
  if (result >= 0) {
    for (int rc = unzGoToFirstFile(handle); rc == UNZ_OK && !*found; rc = unzGoToNextFile(handle)) {
      unz_file_info64 info;
      if (unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
      constexpr uLong kMadeOnUnix = 3;
      *found = (info.version >> 8) == kMadeOnUnix && ((info.external_fa >> 16) & 0170000) == 0120000;
    }
    CloseUnzFile(handle);
  }
  ZipLockBytesClose(lockBytes, slot, nullptr);
  return result;
}

// Whether the new archive can be installed at all: it opens, lists, every entry stays inside the
// extraction directory and none is a link, which the extraction would write as a plain file. Checked before any entry of the old customisation goes, so that a
// truncated or hostile download leaves the installed one whole.
HRESULT CheckNewArchive(QELSysZipFile& zip, QELSysPath& archive) {
  HRESULT result = zip.OpenZip(archive, VEKSysZipRead, 0);
  if (result < 0) return result;
  std::vector<std::u16string> names;
  result = ListEntries(zip, names);
  for (size_t i = 0; result >= 0 && i < names.size(); ++i)
    if (vek::platform::CheckConfinedName(names[i]) == E_ACCESSDENIED) result = E_ACCESSDENIED;
  const HRESULT closed = zip.Close(0);
  if (result >= 0 && closed >= 0) {
    bool link = false;
    result = FindLinkEntry(archive, &link);
    if (result >= 0 && link) result = E_ACCESSDENIED;
  }
  return result < 0 ? result : closed;
}

// Extracts every entry of archive beneath extraction; the first failure, else S_OK.
HRESULT ExtractArchive(QELSysZipFile& zip, QELSysPath& archive, QELSysPath& extraction) {
  HRESULT result = zip.OpenZip(archive, VEKSysZipRead, 0);
  if (result < 0) return result;
  unsigned count = 0;
  result = zip.ExtractAll(extraction, kExtractWithFolders, &count);
  const HRESULT closed = zip.Close(0);
  return result < 0 ? result : (closed < 0 ? closed : result);
}

}  // namespace

HRESULT QELSysTessivoCustoRemoveZipFilesBeforeExtraction(const VEKUnicodeString& extractionPath,
                                                         const VEKUnicodeString& zipDirectory,
                                                         const VEKUnicodeString& zipName, QELSysZipFile* zip,
                                                         bool warnIfMissing) {
  QELSysTrace* trace = CustoTrace();
  QELSysPath extraction(extractionPath);
  if (extractionPath.IsEmpty() || !extraction.Exists(1) || zipDirectory.IsEmpty() || zipName.IsEmpty() ||
      zip == nullptr)
    return E_INVALIDARG;
  QELSysPath archive = ZipPath(zipDirectory, zipName);
  const HRESULT opened = zip->OpenZip(archive, VEKSysZipRead, 0);
  if (opened < 0) return opened;
  std::vector<std::u16string> names;
  if (ListEntries(*zip, names) >= 0) {
    vek::platform::ConfinedDirectory target;
    const std::string targetText = Utf8(extractionPath);
    const bool targetOpen = target.Open(targetText) >= 0;
    for (const std::u16string& name : names) {
      // Names that lead out of the directory were never extracted: nothing of theirs is deleted.
      if (!targetOpen || vek::platform::CheckConfinedName(name) != S_OK) continue;
      const HRESULT removed = target.RemoveFile(std::u16string_view(name));
      if (removed == kFileNotFound) {
        if (warnIfMissing && trace != nullptr)
          trace->Warning("QELSysTessivoCustoRemoveZipFilesBeforeExtraction failed to retreive former element %s",
                         vek::platform::PathUtf16ToUtf8(name).c_str());
      } else if (removed < 0 && trace != nullptr) {
        QELSysPath path(extractionPath);
        path.Append(vek::custo::FromUtf8(vek::platform::PathUtf16ToUtf8(name)));
        trace->Info("QELSysTessivoCustoRemoveZipFilesBeforeExtraction failed to delete former file %s (%i)",
                    Utf8(path.ToString()).c_str(), removed);
      }
    }
  }
  return zip->Close(0);
}

HRESULT QELSysTessivoCustoExtractCusto(const VEKUnicodeString& extractionPath, const VEKUnicodeString& zipDirectory,
                                       const VEKUnicodeString& oldZipName, const VEKUnicodeString& newZipName) {
  QELSysTrace* trace = CustoTrace();
  QELSysPath extraction(extractionPath);
  if (extractionPath.IsEmpty() || !extraction.Exists(1) || zipDirectory.IsEmpty() || newZipName.IsEmpty())
    return E_INVALIDARG;
  // A download under the installed zip's own name replaced it: there is no other old zip to delete.
  const bool withOld = !oldZipName.IsEmpty() && Utf8(oldZipName) != Utf8(newZipName);
  QELSysPath newArchive = ZipPath(zipDirectory, newZipName);

  QELSysZipFile* zip = nullptr;
  HRESULT result = QELSysMakeZipFile(&zip);
  if (result >= 0 && zip == nullptr) result = E_FAIL;
  if (result >= 0) result = CheckNewArchive(*zip, newArchive);
  bool oldEntriesGone = false;
  if (result >= 0 && withOld) {
    result = QELSysTessivoCustoRemoveZipFilesBeforeExtraction(extractionPath, zipDirectory, oldZipName, zip, true);
    oldEntriesGone = result >= 0;
  }
  if (result >= 0) {
    QELSysTessivoCustoRemoveZipFilesBeforeExtraction(extractionPath, zipDirectory, newZipName, zip, false);
    result = ExtractArchive(*zip, newArchive, extraction);
  }
  if (result < 0 && oldEntriesGone) {
    // The old zip no longer names what is installed: kept as it is, every later run would be told
    // it has the current customisation. Its entries go back, or else it goes, so that the next run
    // asks for a whole one.
    QELSysTessivoCustoRemoveZipFilesBeforeExtraction(extractionPath, zipDirectory, newZipName, zip, false);
    QELSysPath oldArchive = ZipPath(zipDirectory, oldZipName);
    if (ExtractArchive(*zip, oldArchive, extraction) < 0) QELSysDeleteFile(oldArchive.ToString());
  }
  delete zip;

  if (result < 0) {
    // A zip that failed to install is not kept: the next run would take it for the current one.
    if (QELSysDeleteFile(newArchive.ToString()) < 0 && trace != nullptr)
      trace->Error(__FILE__, __LINE__, "QELSysTessivoCustoExtractCusto failed to delete new custo as robustness");
    return result;
  }
  if (withOld) {
    const HRESULT deleted = QELSysDeleteFile(ZipPath(zipDirectory, oldZipName).ToString());
    if (deleted < 0) {
      if (trace != nullptr)
        trace->Info("QELSysTessivoCustoExtractCusto failed (%i) to delete the former custo (%s) even if the new one "
                    "is extracted ",
                    deleted, Utf8(oldZipName).c_str());
      return deleted;
    }
  }
  return result;
}
