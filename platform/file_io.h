// The minimal file calls of the early subsystems: open a file named by a Linux-form or a
// Windows-form text ('\' and '/' both separate) for reading. The file-system layer grows around
// these; no code outside platform/ hands a path text to open or fopen itself.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <veksys/export.h>

namespace vek::platform {

// The Linux path of a path text: every '\' becomes '/', and a leading "C:" (either case), the
// default drive, names the root. Other drive letters stay as written and name nothing.
VEK_API std::string NativeFilePath(std::string_view path);

// Opens an existing regular file (path in UTF-8) for reading, close-on-exec. Returns the
// descriptor, or -1 with the Win32 last error set (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_INVALID_PARAMETER for an empty path or a directory, ...). The caller closes it.
VEK_API int OpenFileForReading(std::string_view path);

// The same as a stream in text mode ("r"); null with the last error set. The caller fcloses it.
VEK_API FILE* OpenFileStreamForReading(std::string_view path);

}  // namespace vek::platform
