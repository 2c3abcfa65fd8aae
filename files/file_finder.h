// The context of the native file finder and its test hook; internal to the library.
#pragma once

#include <veksys/directoryiterator.h>
#include <veksys/export.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/fs/dir_listing.h"

struct QELSysFileFinderCtx {
  DWORD status = ERROR_SUCCESS;  // of the last block query
  uint32_t bytesReturned = 0;
  const vek::platform::FileDirectoryInformation* next = nullptr;     // null: the block is used up
  vek::platform::FileDirectoryInformation* current = nullptr;        // null before the first entry
  std::vector<std::byte> buffer;                                      // kDirectoryBlockSize, doubling
  VEKUnicodeString currentName;
  VEKUnicodeString pattern;
  std::u16string patternUnits;
  vek::platform::NativeDirectory directory;
  QELSysFNMatchOptions options;
  bool singleEntry = true;   // the first query takes one record
  bool restartScan = true;
  bool currentFilled = false;  // the current record's times and sizes were read
};

namespace vek::files {

// Test hook: makes the native listing count as missing (every QELSysFileFinderFirst answers
// E_UNEXPECTED) or present again.
VEK_API void SetNativeDirectoryApiMissing(bool missing);

// Whether the current entry is a file as QELSysPath::IsFile counts one, from the listing's kind
// of the entry where it says enough: S_OK; E_INVALIDARG without a current entry; the Win32 error
// when the entry had to be looked at and is gone.
HRESULT FinderCurrentIsFile(QELSysFileFinderCtx* ctx, bool& file);

}  // namespace vek::files
