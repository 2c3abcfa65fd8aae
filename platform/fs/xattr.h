// Named values of a file in extended attributes, the stand-in for NTFS alternate data streams,
// and the file attributes Linux has no bit for (hidden, system). All live in the library's own
// "user.veksys." namespace; other attributes of a file are never seen or touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include "platform/fs/path_text.h"

namespace vek::platform {

// Each returns false with the last error set: ERROR_INVALID_NAME for an empty name or one with
// ':', '/', '\' or NUL, ERROR_FILENAME_EXCED_RANGE for a name over 239 bytes, ERROR_NOT_SUPPORTED
// where the file system keeps no user attributes (reported, never taken for "no value"),
// ERROR_FILE_NOT_FOUND for a missing file or value, and the mapper's errors. Thread-safe.
VEK_API bool SetNamedStream(const PathText& file, std::string_view name, std::string_view value);
VEK_API bool GetNamedStream(const PathText& file, std::string_view name, std::string& value);
VEK_API bool RemoveNamedStream(const PathText& file, std::string_view name);
// The names of the file's values, in the file system's order (none: true with an empty list).
VEK_API bool ListNamedStreams(const PathText& file, std::vector<std::string>& names);

// The FILE_ATTRIBUTE_HIDDEN and FILE_ATTRIBUTE_SYSTEM bits stored for a Linux path (0 when none
// or unsupported), and storing them (bits 0 removes the record). The write answers the errno.
DWORD ReadStoredAttributes(const std::string& native);
int WriteStoredAttributes(const std::string& native, DWORD bits);

}  // namespace vek::platform
