// What the resource opener, the library's finalisation and the tests need of the install-path
// arrays. Internal.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <veksys/export.h>
#include <veksys/resourcepaths.h>

#include "storage/bundles/bundle_bytes.h"

namespace vek::storage {

// A slot of a caller array that is still registered, or null when none is left.
VEK_API QELSysRscInstallPathHandler* FirstRegisteredInstallPathSlot();

// The process-wide array as published, or null.
QELSysRscInstallPathHandler ProcessInstallPathArray();
// The process-wide array, built from VEKInstallPath and the bundle name when none is published
// yet; null when it cannot be built.
QELSysRscInstallPathHandler EnsureProcessInstallPathArray();

// The array a caller without one uses: the process-wide one (built on first need) or, with the YRB
// mode on, the calling thread's context's array (E_FAIL when that context has none).
HRESULT ArrayForCaller(QELSysRscInstallPathHandler& array);

// True while the file-base fallbacks are on (decided by the first entry set up in the process).
bool FileBaseFallbacksOn();

// The module's "RSC" channel, or null when the configuration does not print it.
QELSysTrace* ResourceTrace();

// Lists shorter than this are split in a copy on the stack.
inline constexpr size_t kListSplitOnStack = 4096;

// Calls add(piece) for every ";"-separated piece of list, as NUL-terminated text, empty pieces
// included (an empty last one, as in "a;", only with keepEmptyLast); the number of pieces for
// which add answered true.
template <typename Add>
int ForEachListPiece(const char* list, bool keepEmptyLast, Add add) {
  const size_t size = std::strlen(list);
  char stack[kListSplitOnStack];
  std::string heap;
  char* copy = stack;
  if (size >= kListSplitOnStack) {
    heap.assign(list, size);
    copy = heap.data();
  } else {
    std::memcpy(stack, list, size + 1);
  }
  int count = 0;
  char* start = copy;
  for (char* p = copy;; ++p) {
    const bool end = p == copy + size;
    if (end || *p == ';') {
      *p = '\0';
      if ((keepEmptyLast || !end || p != start) && add(static_cast<const char*>(start))) ++count;
      if (end) break;
      start = p + 1;
    }
  }
  return count;
}

// The UTF-8 form of text.
// The bundle folder of an item of a QELSysRscListSearchPath: its text with "/" for "\\". Valid
// as long as the item; size is the text's length.
const VEKUnicodeString& FolderOfItem(const char* item, size_t size);

inline std::string Utf8Of(const VEKUnicodeString& text) {
  const Utf8Bytes bytes(text);
  return std::string(bytes.Data(), bytes.Size());
}

// Test hooks: the install directories of the process-wide array (empty without one), and the texts
// of its install-directory list (false without a list).
VEK_API std::vector<std::string> ProcessInstallDirectoriesForTest();
VEK_API bool ProcessInstallDirectoryListForTest(std::vector<std::string>& texts);
// The texts of a list, in order (empty for null).
VEK_API std::vector<std::string> ListTexts(QELSysRscListSearchPath* list);
// The texts of the install-directory list of the array's first entry, read under the lists' lock;
// false without array, entry or list.
bool InstallDirectoryTexts(QELSysRscInstallPathHandler array, std::vector<std::string>& texts);

}  // namespace vek::storage
