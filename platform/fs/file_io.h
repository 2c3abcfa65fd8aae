// The openers of the file-system layer: file descriptors and C-runtime streams named by
// Windows-form or Linux-form texts (UTF-8 or UTF-16; '\' and '/' both separate). No code outside
// platform/ hands a path text to open or fopen itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include "platform/fs/path_text.h"

namespace vek::platform {

// CreateFile's access rights, dispositions and flags, with their Windows values.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;

// The Linux path of a path text through the mapper (platform/path_map.h): "C:\a" is "/a", "\a"
// is rooted on the current drive, "a\b" is relative to the current directory. "" with the last
// error set when the text names nothing Windows could name (3, 53, 123, 206).
VEK_API std::string NativeFilePath(const PathText& path);

// Opens an existing regular file (path in UTF-8) for reading, close-on-exec. Returns the
// descriptor, or -1 with the Win32 last error set (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_INVALID_PARAMETER for an empty path or a directory, ...). The caller closes it.
VEK_API int OpenFileForReading(const PathText& path);

// The same as a stream in text mode ("r"); null with the last error set. The caller fcloses it.
VEK_API FILE* OpenFileStreamForReading(const PathText& path);

// CreateFile on a descriptor: access GENERIC_READ and/or GENERIC_WRITE (0: neither, for probes),
// a disposition, and flags FILE_FLAG_DELETE_ON_CLOSE (the name is unlinked at once, so the file
// goes with its last descriptor) and FILE_FLAG_BACKUP_SEMANTICS (directories open too). Always
// close-on-exec. -1 with the last error: ERROR_FILE_EXISTS for CREATE_NEW on an existing name,
// ERROR_ACCESS_DENIED for a directory, 2/3 for a missing file or directory. CREATE_ALWAYS and
// OPEN_ALWAYS on an existing file succeed with the last error ERROR_ALREADY_EXISTS.
VEK_API int OpenFileHandle(const PathText& path, DWORD access, DWORD disposition, DWORD flags = 0);

// Closes a descriptor of OpenFileHandle or CreateTempFile (with DELETE_ON_CLOSE the file goes).
VEK_API void CloseFileHandle(int fd);

// True when the file opens for reading (or writing); the probe's descriptor is closed at once.
// A directory opens for reading only. False with the last error set.
VEK_API bool CanOpenForReading(const PathText& path);
VEK_API bool CanOpenForWriting(const PathText& path);

// fopen with the Windows C runtime's mode letters: r w a, '+', 't'/'b' (the same on Linux), 'x'
// (create only), 'N' (close-on-exec, not inherited), 'D' (deleted on close: the name is unlinked
// at once), 'T', 'R', 'S' (hints, ignored) and a ", ccs=" part (ignored: no translation here).
// Null with the last error set: ERROR_INVALID_PARAMETER for another letter, ERROR_ACCESS_DENIED
// for a directory. With privateFile a new file is created 0600 and a symbolic link as the last
// component is refused (O_NOFOLLOW), as for the library's own trace and usage files. The caller
// fcloses the stream.
VEK_API FILE* OpenCrtStream(const PathText& path, std::string_view mode, bool privateFile = false);

// Appends size bytes to a file of the caller's own and closes it again: opened O_WRONLY |
// O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, created with mode 0600, so a link planted under
// the name is refused (ERROR_CANT_RESOLVE_FILENAME). Interrupted and partial writes go on; a
// write that stops short (a full disk, a file-size limit) fails. false with the last error set.
VEK_API bool AppendToPrivateFile(const PathText& path, const void* data, size_t size);
// The same for a file named by one component in an open directory (OpenPrivateDirectory):
// openat, so the directory's path is not walked again. A name with '/', "." or ".." gives
// ERROR_INVALID_NAME.
VEK_API bool AppendToPrivateFileAt(int directory, std::string_view name, const void* data, size_t size);
// OpenCrtStream (name, "aN+", private) for a file named by one component in an open directory:
// openat, O_NOFOLLOW, a new file 0600. Null with the last error (and errno) set; ENOENT when the
// directory was removed meanwhile.
VEK_API FILE* AppendPrivateStreamAt(int directory, std::string_view name);

// A stream with a C-runtime mode (letters as above, 'D' and 'x' excepted) on an open descriptor,
// which it then owns. Null with the errno in *err and its last error set; the descriptor stays
// the caller's then.
VEK_API FILE* OpenCrtStreamOnDescriptor(int fd, std::string_view mode, int* err = nullptr);

// A stream on a close-on-exec duplicate of the standard descriptor fd (1 or 2), opened "a+",
// failing that "w+", failing that "w"; closing it leaves fd open. Null with the last error set.
VEK_API FILE* OpenStandardStreamDuplicate(int fd);

// The descriptor under a stream, -1 for a stream without one (a memory stream).
VEK_API int CrtStreamDescriptor(FILE* stream);

// The size of the file under a stream, read from its descriptor (bytes still in the stream's
// buffer are not counted). False with the last error: ERROR_INVALID_HANDLE without a descriptor.
VEK_API bool GetCrtStreamFileSize(FILE* stream, uint64_t& size);

// SetEndOfFile at size on the file under a stream, through its descriptor (a larger size leaves
// a hole, so the file stays sparse). False with the last error set.
VEK_API bool SetCrtStreamEndOfFile(FILE* stream, uint64_t size);

}  // namespace vek::platform
