// What the zip sources share beyond the exported headers.
#pragma once

#include <string>
#include <vector>

#include <veksys/syserrors.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>
#include <veksys/zipentry.h>

#include "platform/fs/confined_names.h"
#include "platform/system/errors.h"

struct zlib_filefunc64_def_s;

// FillLockBytesFileFunctions whose streams show one zero byte before the lock bytes: minizip 1.1
// finds no end record at offset 0, so an archive of no entries (the end record alone) opens only
// with a byte in front, which minizip takes for a prefix.
void FillLockBytesFileFunctionsWithPrefix(zlib_filefunc64_def_s* functions);

namespace vek::storage {

// The UTF-16 units of a string (empty for a moved-from one).
inline std::u16string ZipUnitsOf(const VEKUnicodeString& text) {
  const unsigned short* units = text.ConvertToUCChar();
  if (units == nullptr) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(units), size_t(text.GetLengthInChar()));
}

// Both separators of entry and path names.
inline bool ZipIsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The last error as QELConvertError(error, 7); E_FAIL when none is set.
inline HRESULT ZipLastErrorResult() {
  const DWORD error = vek::platform::GetLastError();
  return error != 0 ? QELConvertError(static_cast<int>(error), 7) : E_FAIL;
}

// A minizip failure as an HRESULT that never reads as success.
inline HRESULT ZipFailure(int result) {
  const HRESULT hr = ZipResultToHRESULT(result);
  return FAILED(hr) ? hr : E_FAIL;
}

// What the extractions of one ExtractAll share: the destination and the last entry's folder stay
// open. A kept folder is a descriptor, so one swapped for a link afterwards still names the real
// directory beneath the destination.
struct ZipExtractState {
  ZipExtractState() = default;
  ZipExtractState(const ZipExtractState&) = delete;
  ZipExtractState& operator=(const ZipExtractState&) = delete;
  ~ZipExtractState();

  vek::platform::ConfinedDirectory target;
  bool targetOpen = false;
  std::string folder;  // UTF-8, beneath the destination; folderFd < 0 when none is kept
  int folderFd = -1;
  std::vector<char> buffer;
};

// ExtractFileInZip with what consecutive entries share kept in state.
int ZipExtractCurrent(QELSysPath& destination, void* unzipHandle, const int* folders, int* overwrite,
                      const char* password, ZipExtractState& state);

}  // namespace vek::storage
