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
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// The Linux path of a path text through the mapper (platform/path_map.h): "C:\a" is "/a", "\a"
// is rooted on the current drive, "a\b" is relative to the current directory. "" with the last
// error set when the text names nothing Windows could name (3, 53, 123, 206).
VEK_API std::string NativeFilePath(const PathText& path);

// Opens an existing regular file (path in UTF-8) for reading, close-on-exec. Returns the
// descriptor, or -1 with the Win32 last error set (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_INVALID_PARAMETER for an empty path or a directory, ...). The caller closes it. With size,
// it receives the file's size as the open found it.
VEK_API int OpenFileForReading(const PathText& path, uint64_t* size = nullptr);

// The same as a stream in text mode ("r"); null with the last error set. The caller fcloses it.
VEK_API FILE* OpenFileStreamForReading(const PathText& path);

// CreateFile on a descriptor: access GENERIC_READ and/or GENERIC_WRITE (0: neither, for probes),
// a disposition, and flags FILE_FLAG_DELETE_ON_CLOSE (the name is unlinked at once, so the file
// goes with its last descriptor), FILE_FLAG_BACKUP_SEMANTICS (directories open too),
// FILE_FLAG_OPEN_REPARSE_POINT (a symbolic link as the last component is refused, error 1921),
// FILE_FLAG_SEQUENTIAL_SCAN and FILE_FLAG_RANDOM_ACCESS (read-ahead advice); FILE_FLAG_OVERLAPPED
// and other flags change nothing (positioned calls need no mode here). Always close-on-exec. -1 with the last error: ERROR_FILE_EXISTS for CREATE_NEW on an existing name,
// ERROR_ACCESS_DENIED for a directory, 2/3 for a missing file or directory. CREATE_ALWAYS and
// OPEN_ALWAYS on an existing file succeed with the last error ERROR_ALREADY_EXISTS.
VEK_API int OpenFileHandle(const PathText& path, DWORD access, DWORD disposition, DWORD flags = 0);

// Closes a descriptor of OpenFileHandle or CreateTempFile (with DELETE_ON_CLOSE the file goes).
// The descriptor is gone either way; false with the last error set when the close reported data
// that never reached the file (EIO, a quota). Nothing for a negative descriptor.
VEK_API bool CloseFileHandle(int fd);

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

// A read-only ("rb") stream of its own on the file under source, at source's position: a new open
// of the same file (also of one already unlinked), so neither stream moves the other. Null with
// the last error set.
VEK_API FILE* ReopenReadStreamAt(FILE* source);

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

// The calls on an open descriptor of OpenFileHandle. Each passes the seam once and answers with
// the Win32 last error set on failure; one thread per descriptor at a time where the file
// position matters.

// The position a read or write loop starts at when it is given no offset.
inline constexpr int64_t kAtFilePosition = -1;

// The layer's one read loop: size bytes of fd into data from offset (kAtFilePosition: from the
// file position, which advances), going on after interruptions and short counts until size bytes,
// the end of the file or a failure. *done receives the count read, also before a failure. Returns
// 0, or the errno (the last error set from it). Passes FsOp::Read.
int ReadFully(int fd, void* data, size_t size, int64_t offset, size_t* done);
// The one write loop, the same way: all size bytes or a failure; a write that takes nothing (a
// full disk, a size limit) is ENOSPC. Passes FsOp::Write.
int WriteFully(int fd, const void* data, size_t size, int64_t offset, size_t* done);

// lseek with SEEK_SET, SEEK_CUR or SEEK_END: the new position, or -1 (ERROR_NEGATIVE_SEEK for a
// position before the start, ERROR_INVALID_PARAMETER for one past the largest offset).
int64_t SeekFile(int fd, int64_t distance, int whence);
// fsync: false with the last error set. Passes FsOp::Flush.
bool FlushFile(int fd);
// The end of the file at size (ftruncate; a larger size leaves a hole, so the file stays sparse).
// Passes FsOp::Resize.
bool ResizeFile(int fd, uint64_t size);

// Byte-range locks of an open file description (F_OFD_SETLK), never waiting: shared needs a
// descriptor open for reading, exclusive one open for writing. Two opens of one file conflict
// also within one process, as on Windows, and a lock goes with the last descriptor of its open.
// A lock held by another open gives ERROR_LOCK_VIOLATION (33). A length of 0 reaches to the end
// of any size. Passes FsOp::Lock.
bool LockFileRange(int fd, uint64_t offset, uint64_t length, bool exclusive);
bool UnlockFileRange(int fd, uint64_t offset, uint64_t length);

// Lock files that name a live holder: the file exists while its holder lives, under the holder's
// exclusive open-file-description lock, so one left by a crash is told apart and cleared.
// Creates path (O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, read-write, 0666 under the umask) and
// locks all of it: the descriptor, or -1 with the last error (ERROR_FILE_EXISTS for a taken name).
int CreateHeldLockFile(const PathText& path);
// True when path exists and a live holder (this process's other opens included) locks it, or it
// cannot be probed; a lock file without holder is removed and gives false, as does no file.
bool LockFileIsHeld(const PathText& path);
// Unlinks path, then closes fd, whose lock goes with it. Nothing for a negative descriptor.
void ReleaseLockFile(const PathText& path, int fd);

// A close-on-exec duplicate of fd for a library that closes what it is given (zlib's gzclose);
// -1 with the last error set. Passes FsOp::Open.
int DuplicateDescriptor(int fd);

// Gives toFd the access and modification times of fromFd (futimens); Linux sets no creation
// time. Passes FsOp::Stat and FsOp::SetTimes.
bool CopyFileTimes(int fromFd, int toFd);
// The same in two steps, for a copy whose reading would move the source's access time first.
struct FileTimes {
  int64_t accessNanoseconds = 0, modificationNanoseconds = 0;
};
bool ReadFileTimes(int fd, FileTimes& out);  // FsOp::Stat
bool WriteFileTimes(int fd, const FileTimes& times);  // FsOp::SetTimes

// Adds the permission bits of bits & 0777 to the open file's mode (fstat, fchmod); set-id and
// sticky bits are cleared, never added. Passes FsOp::Stat and FsOp::Chmod.
bool AddFileModeBits(int fd, uint32_t bits);

// Who may do what with a file: owner and group ids, the permission bits and the POSIX access ACL
// (the bytes of "system.posix_acl_access", empty when the file has none or the file system keeps
// none).
struct FileRights {
  uint32_t user = 0, group = 0, mode = 0;
  std::string acl;
};
// The rights of the file path leads to (links followed). Passes FsOp::Stat and FsOp::Xattr.
VEK_API bool GetFileRights(const PathText& path, FileRights& out);
// Applies rights to the file path leads to: the owner and group where the process may change
// them (an owner change needing privileges is skipped, and then the group alone is tried), the
// permission bits, and the ACL (an empty one removes the file's own). Passes FsOp::Open,
// FsOp::Chmod and FsOp::Xattr.
VEK_API bool SetFileRights(const PathText& path, const FileRights& rights);

}  // namespace vek::platform
