// The path mapper of the file-system layer: Windows-form path texts to Linux paths at the system
// call, and Linux paths back to Windows form where Linux hands them in. Internal to platform/
// and its tests; every file operation of the layer maps its arguments here.
//
// Forms taken ('\' and '/' both separate, no case folding of names):
//   \\?\X:\a  \??\X:\a  \\.\X:\a     the drive path X:\a
//   \\?\UNC\srv\sh\a  \??\UNC\...    the UNC path \\srv\sh\a
//   X:\a                             through the drive table (default C: to /); X:a is X:\a
//   \\srv\sh\a                       through the UNC table; unmapped: ERROR_BAD_NETPATH (53)
//   /a                               a Linux path, as it is
//   \a                               rooted on the current drive (the drive of the current directory)
//   a                                relative to the current directory
// "." and ".." are resolved in the text and never climb above the drive or share root. A unit
// Windows forbids in a name (0-31 and "*:<>?|) gives ERROR_INVALID_NAME (123); a component over
// 255 bytes or a path over 4095 bytes ERROR_FILENAME_EXCED_RANGE (206); an unmapped drive
// ERROR_PATH_NOT_FOUND (3). Settings: VEKDriveMap ("T=/dir;D=/other") and VEKUNCMap
// ("srv\share=/dir;..."), read on first use.
#pragma once

#include <string>
#include <string_view>

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include "platform/fs/path_text.h"

namespace vek::platform {

inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;

enum class PathRoot { Linux, Drive, Unc };

struct NativePath {
  std::string path;  // absolute Linux path
  PathRoot root = PathRoot::Linux;
  char drive = 0;    // upper-case letter for PathRoot::Drive
};

// Maps text; ERROR_SUCCESS, or the Win32 error, which is then also the last error. Thread-safe.
VEK_API DWORD MapPath(const PathText& text, NativePath& out);

// The Windows form of an absolute Linux path: the drive or UNC root whose directory holds it,
// the longest such root winning; the Linux text itself when no root holds it. Thread-safe.
VEK_API std::string WindowsFormOfNativePath(std::string_view native);

// Test hooks and settings: map letter (either case) to an absolute Linux directory, or unmap it
// with an empty dir. type is what DriveTypeOfPath answers for it (0: find out from the file
// system). Names of a UNC share map the same way. ResetPathMappings restores C: to / and the
// settings.
VEK_API void SetDriveMapping(char letter, std::string_view dir, UINT type = DRIVE_UNKNOWN);
VEK_API void SetUncMapping(std::string_view server, std::string_view share, std::string_view dir);
VEK_API void ResetPathMappings();

// The drive type (GetDriveType) of the root of a path: DRIVE_FIXED (3) for a drive or Linux path,
// DRIVE_REMOTE (4) for a mapped UNC share or a network file system, DRIVE_NO_ROOT_DIR (1) for an
// unmapped or invalid root.
VEK_API UINT DriveTypeOfPath(const PathText& text);

// The intake of Linux paths, in Windows form: the current directory, the executable and the
// directory of libveksys.so (no trailing '\'). Empty with the last error set when unknown.
VEK_API std::string CurrentDirectoryPath();
VEK_API std::string ExecutablePath();
VEK_API std::string ModuleDirectoryPath();

// The errno of a failed call on a mapped path as the Win32 last error, with ENOENT split as
// Windows does: ERROR_FILE_NOT_FOUND when the parent directory exists, ERROR_PATH_NOT_FOUND when
// it does not. Returns the error.
DWORD SetLastErrorForPath(int err, const std::string& native);

}  // namespace vek::platform
