// What the library's own listings read of a directory iterator's current entry beyond its path;
// internal to the library.
#pragma once

#include <veksys/directoryiterator.h>
#include <veksys/export.h>

namespace vek::files {

struct DirectoryEntryAccess {
  // QELSysPath::IsFile of the current entry (*it), answered from the kind the directory listing
  // gave where the entry's path names exactly the listed entry (an absolute drive or Linux
  // directory, a name the path layer takes as it is); anything else asks the path. For a file,
  // name (if given) receives (*it).GetName().ToString(), the listed name where the two agree.
  VEK_API static bool CurrentIsFile(const QELSysDirectoryIterator& it, VEKUnicodeString* name = nullptr);
};

}  // namespace vek::files
