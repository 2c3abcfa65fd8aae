// File operations with Win32-like contracts on Windows-form texts (UTF-8 or UTF-16): attributes
// and times, moves that never replace, copies, deletion, directories, permission and time
// changes. Each returns false (or INVALID_FILE_ATTRIBUTES) with the Win32 last error set, and
// passes the fault-injecting seam of platform/fs_seam.h. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include "platform/fs/path_text.h"

namespace vek::platform {

inline constexpr int CRT_S_IWRITE = 0x80;  // _S_IWRITE of _wchmod
inline constexpr uint64_t kFileTimeOf1970 = 116444736000000000ull;

// What GetFileAttributesEx reports, with the Linux record beside it. Times are FILETIMEs (100 ns
// since 1601). A symbolic link is a reparse point (a directory too when it leads to one) with its
// own times and size 0; a file is read-only when it is not writable; hidden and system come from
// the layer's own attribute record; creation is the birth time, else the change time.
struct FileInformation {
  DWORD attributes = 0;
  uint64_t creationTime = 0, lastAccessTime = 0, lastWriteTime = 0, changeTime = 0;
  uint64_t size = 0;
  uint64_t device = 0, inode = 0;
  uint32_t mode = 0, links = 0, user = 0, group = 0;  // st_mode, st_nlink, st_uid, st_gid
};

// The file identity: equal for two names of one file (hard links, the target of a link).
struct FileIdentity {
  uint64_t device = 0, inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

VEK_API uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);

VEK_API bool GetFileInformation(const PathText& path, FileInformation& out);
// The size GetFileInformation gives (0 for a symbolic link) from its one status call, without the
// attribute probes, for callers that want nothing else. False with the last error set.
VEK_API bool GetFileSizeOfPath(const PathText& path, uint64_t& size);
// The attributes alone, or INVALID_FILE_ATTRIBUTES with the last error set.
VEK_API DWORD GetFileAttributes(const PathText& path);
// The identity of the file a path leads to (links followed).
VEK_API bool GetFileIdentity(const PathText& path, FileIdentity& out);
// What a program search makes of path, links followed: kProgram for a file the user may execute
// (access X_OK), kDirectory, or kNoProgram for anything else or nothing (last error set then).
enum class ProgramKind { kNoProgram, kProgram, kDirectory };
VEK_API ProgramKind ClassifyProgram(const PathText& path);
// The information of an open descriptor, and of name in the directory dirFd (lazy listing fill);
// both answer 0 or the errno and set no last error.
int GetFileInformationOfDescriptor(int fd, FileInformation& out);
int GetFileInformationAt(int dirFd, const char* name, FileInformation& out);

// SetFileAttributes: READONLY clears (or restores the owner's) write permission of a file,
// HIDDEN and SYSTEM are stored in the layer's attribute record (ERROR_NOT_SUPPORTED where the
// file system keeps none); other bits are ignored, as is READONLY on a directory.
VEK_API bool SetFileAttributes(const PathText& path, DWORD attributes);

// _wchmod: with CRT_S_IWRITE the owner may write, without it nobody may; links are followed.
VEK_API bool ChangeFileMode(const PathText& path, int crtMode);

// _wutime64: access and modification times in seconds since 1970 (negative: ERROR_INVALID_PARAMETER).
VEK_API bool SetFileTimes(const PathText& path, int64_t accessSeconds, int64_t modificationSeconds);

// MoveFile: never replaces (ERROR_ALREADY_EXISTS, 183, when the target exists); a file moves
// across file systems by copy and unlink, a directory does not (ERROR_NOT_SAME_DEVICE, 17).
VEK_API bool MoveFile(const PathText& from, const PathText& to);

// CreateHardLink: a second name for an existing file (links not followed). An existing newName
// gives ERROR_ALREADY_EXISTS; a file system without hard links (or across devices)
// ERROR_NOT_SAME_DEVICE, ERROR_NOT_SUPPORTED or ERROR_ACCESS_DENIED, so callers may fall back to
// a move. Passes FsOp::Link.
VEK_API bool CreateHardLink(const PathText& newName, const PathText& existing);

// CopyFile: contents, permission bits and times. With failIfExists an existing target gives
// ERROR_FILE_EXISTS (80); a copy onto the source itself ERROR_SHARING_VIOLATION (32); a failed
// copy leaves no new target behind.
VEK_API bool CopyFile(const PathText& from, const PathText& to, bool failIfExists);

// DeleteFile: files and links only; a directory or a read-only file gives ERROR_ACCESS_DENIED.
VEK_API bool DeleteFile(const PathText& path);

// CreateDirectory (ERROR_ALREADY_EXISTS for any existing name, ERROR_PATH_NOT_FOUND for a
// missing parent) and RemoveDirectory (ERROR_DIR_NOT_EMPTY, 145; ERROR_DIRECTORY, 267, for a
// file; a link to a directory is removed as a link).
VEK_API bool CreateDirectory(const PathText& path);
VEK_API bool RemoveDirectory(const PathText& path);

// CreateDirectory for the library's own log and trace directories: mode 0700. An existing name
// is taken only when it is a directory (not a link) of the effective user that no one else may
// enter; otherwise ERROR_ACCESS_DENIED. The parent must exist.
VEK_API bool CreatePrivateDirectory(const PathText& path);
// CreatePrivateDirectory, the directory then opened (O_DIRECTORY | O_NOFOLLOW) and checked through
// the descriptor: the caller creates its files relative to it (AppendToPrivateFileAt), so that a
// rename of the checked directory and a link left in its place redirect none of them. The
// descriptor (close-on-exec, the caller's to close), or -1 with the last error set.
VEK_API int OpenPrivateDirectory(const PathText& path);
// A Linux path naming name (one component) inside the directory an open descriptor holds, for
// calls that take paths (a rotation's renames, a mapped file's creation): "/proc/self/fd/N/name"
// resolves through the descriptor, so the directory's rename and a link left in its place
// redirect nothing. Empty when directory is negative, name is not one plain component, or the
// directory has been removed since it was opened.
VEK_API std::string PathInOpenDirectory(int directory, std::string_view name);

}  // namespace vek::platform
