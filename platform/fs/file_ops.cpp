// Attributes, times, moves, copies, deletion and directories over statx, renameat2 and friends.
#include "platform/fs/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/system/errors.h"
#include "platform/fs/file_io.h"
#include "platform/fs/fs_seam.h"
#include "platform/fs/path_map.h"
#include "platform/fs/xattr.h"

namespace vek::platform {

namespace {

// STATX_BTIME is asked for on top of the basic fields because not every file system keeps a
// creation time; the answer's stx_mask tells whether it came.
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

// Returns false so that a bool function can set the last error and leave in one statement.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Takes the path along with the errno, so the last error can depend on which path failed; callers
// with two paths pass the one at fault.
bool FailForPath(int err, const std::string& native) {
  SetLastErrorForPath(err, native);
  return false;
}

// The mapped path of text; false with the last error set.
bool Map(const PathText& text, std::string& native) {
  // MapPath sets the last error itself, so callers of Map return at once and must not overwrite
  // it. native is left untouched on failure.
  NativePath mapped;
  if (MapPath(text, mapped) != ERROR_SUCCESS) return false;
  native = std::move(mapped.path);
  return true;
}

// Returns 0 or an errno and leaves the last error alone. A nonzero answer of the seam is taken as
// the errno, and the system call is then not made.
int Statx(int dirFd, const char* path, int flags, struct statx& stx) {
  if (const int injected = FsSeamEnter(FsOp::Stat)) return injected;
  return ::statx(dirFd, path, flags | AT_STATX_SYNC_AS_STAT, kStatxMask, &stx) == 0 ? 0 : errno;
}

uint64_t FileTime(const struct statx_timestamp& t) { return FileTimeFromUnix(t.tv_sec, t.tv_nsec); }

// True when no class of user has a write bit, or when the kernel refuses this process write
// access. With an empty path faccessat fails with ENOENT, which is not counted as a refusal, so
// for a bare descriptor the mode bits alone decide.
bool NotWritable(const struct statx& stx, int dirFd, const char* path) {
  if ((stx.stx_mode & 0222) == 0) return true;
  // The permission bits alone say nothing to root; others ask the kernel (ACLs, read-only mounts).
  if (::geteuid() == 0) return false;
  // AT_EACCESS checks with the effective ids, the ones a real open would use. Other errors, such
  // as a name that has just vanished, do not make the file read-only.
  return ::faccessat(dirFd, path, W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS);
}

// Fills out from the record of path (relative to dirFd; path "" for dirFd itself).
int FillInformation(int dirFd, const char* path, FileInformation& out) {
  // Without AT_EMPTY_PATH statx refuses an empty path; with it the record is that of dirFd itself.
  const int emptyPath = path[0] == '\0' ? AT_EMPTY_PATH : 0;
  struct statx stx{};
  // The link itself is described, not its target. out is reset only after this succeeds, so a
  // failure leaves the caller's record as it was.
  if (const int err = Statx(dirFd, path, AT_SYMLINK_NOFOLLOW | emptyPath, stx)) return err;
  out = FileInformation{};
  out.lastAccessTime = FileTime(stx.stx_atime);
  out.lastWriteTime = FileTime(stx.stx_mtime);
  out.changeTime = FileTime(stx.stx_ctime);
  // Where the file system gives no creation time, the time of the last inode change stands in, so
  // the field is always filled.
  out.creationTime = (stx.stx_mask & STATX_BTIME) != 0 ? FileTime(stx.stx_btime) : out.changeTime;
  // Major number in the upper half, minor in the lower: device 8:1 becomes 0x800000001. This is
  // not the encoding of st_dev, which GetFileIdentity returns, so the two must not be compared.
  out.device = (uint64_t{stx.stx_dev_major} << 32) | stx.stx_dev_minor;
  out.inode = stx.stx_ino;
  out.mode = stx.stx_mode;
  out.links = stx.stx_nlink;
  out.user = stx.stx_uid;
  out.group = stx.stx_gid;
  const mode_t type = stx.stx_mode & S_IFMT;
  if (type == S_IFLNK) {
    out.attributes = FILE_ATTRIBUTE_REPARSE_POINT;
    struct statx target{};
    // A second query, this time following the link, adds the directory bit for a link to a
    // directory. A dangling link fails here and stays a plain reparse point. Links return before
    // the size and the stored attributes are read.
    if (Statx(dirFd, path, 0, target) == 0 && S_ISDIR(target.stx_mode)) out.attributes |= FILE_ATTRIBUTE_DIRECTORY;
    return 0;
  }
  out.size = stx.stx_size;
  if (type == S_IFDIR) {
    out.attributes = FILE_ATTRIBUTE_DIRECTORY;
  } else if (type == S_IFCHR || type == S_IFBLK) {
    out.attributes = FILE_ATTRIBUTE_DEVICE;
  } else {
    out.attributes = type == S_IFREG ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_NORMAL;
    if (NotWritable(stx, dirFd, path)) out.attributes |= FILE_ATTRIBUTE_READONLY;
  }
  // The stored bits are read by path; a descriptor-only query has none to give.
  if (path[0] != '\0') {
    // ReadStoredAttributes takes a single path, so a name relative to a descriptor is reached
    // through /proc: name "a.txt" under descriptor 7 becomes "/proc/self/fd/7/a.txt".
    std::string native = dirFd == AT_FDCWD ? std::string(path) : "/proc/self/fd/" + std::to_string(dirFd) + "/" + path;
    out.attributes |= ReadStoredAttributes(native);
  }
  return 0;
}

// Looks at the mode bits alone, unlike NotWritable: 0444 is read-only, 0644 is not, and a
// directory never is.
bool IsReadOnlyFile(const struct stat& st) { return !S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0; }

int LinuxStat(const std::string& native, struct stat& st, bool follow) {
  if (const int injected = FsSeamEnter(FsOp::Stat)) return injected;
  return (follow ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st)) == 0 ? 0 : errno;
}

// Copies the rest of in to out; 0 or the errno.
int CopyContents(int in, int out) {
  // Starts with the in-kernel copy and changes to read and write at most once. Both ways use and
  // advance the two file positions, so the change may come in mid-file without losing or repeating
  // bytes.
  bool kernelCopy = true;
  char buffer[65536];
  for (;;) {
    if (kernelCopy) {
      // Null offsets make the kernel move the descriptors' own positions. Each call asks for up to
      // 1 GiB and may do less; the loop goes on until a call returns 0 at the end of the input.
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
      if (n > 0) continue;
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      // These four errors mean that this pair of files cannot be copied in the kernel. Others,
      // such as ENOSPC, are real failures and end the copy.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
      kernelCopy = false;  // a file system without it: copy through user space
    }
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (const int err = WriteFully(out, buffer, static_cast<size_t>(n), kAtFilePosition, nullptr)) return err;
  }
}

// The copy of CopyFile on mapped paths; the last error set on failure.
bool CopyNative(const std::string& from, const std::string& to, bool failIfExists) {
  // Copies contents, permission bits and times. The source is opened and checked first, so a
  // missing source or a directory never creates or empties the target.
  if (const int injected = FsSeamEnter(FsOp::Copy)) return FailForPath(injected, from);
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0) return FailForPath(errno, from);
  struct stat source{};
  if (::fstat(in, &source) != 0 || S_ISDIR(source.st_mode)) {
    ::close(in);
    return Fail(ERROR_ACCESS_DENIED);
  }
  // Opened without O_TRUNC first, so a copy onto the source itself is found before it is emptied.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (failIfExists ? O_EXCL | O_NOFOLLOW : 0);
  struct stat before{};
  // Remembered for the cleanup below, which may remove only a file this call created. With
  // failIfExists the answer is false without looking, as O_EXCL then guarantees a new file.
  const bool existed = !failIfExists && ::stat(to.c_str(), &before) == 0;
  const int out = ::open(to.c_str(), flags, source.st_mode & 07777);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    if (err == EEXIST) return Fail(ERROR_FILE_EXISTS);
    return err == EISDIR ? Fail(ERROR_ACCESS_DENIED) : FailForPath(err, to);
  }
  struct stat target{};
  int err = ::fstat(out, &target) != 0 ? errno : 0;
  // Device and inode together identify a file, so a copy onto itself through a hard or symbolic
  // link is caught as well. This has to come before ftruncate, which would destroy the source.
  if (err == 0 && target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
    ::close(in);
    ::close(out);
    return Fail(ERROR_SHARING_VIOLATION);
  }
  if (err == 0 && ::ftruncate(out, 0) != 0) err = errno;
  if (err == 0) err = CopyContents(in, out);
  if (err == 0) {
    // The times come from the fstat made before the first read, so the copy's own reading does not
    // show in them. They are set after the last write, which would otherwise move the modification
    // time. fchmod restores bits that the umask took at creation; failures of either call do not
    // fail the copy.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::fchmod(out, source.st_mode & 07777);
    ::futimens(out, times);
  }
  ::close(in);
  // close can be the first call to report data that did not reach the file, so its error counts
  // unless an earlier one is already held.
  if (::close(out) != 0 && err == 0) err = errno;
  if (err != 0) {
    // A half-written new file is removed; a target that existed before stays, though its old
    // contents are already gone.
    if (!existed) ::unlink(to.c_str());
    SetLastErrorFromErrno(err);
    return false;
  }
  return true;
}

}  // namespace

// Counts 100-nanosecond steps since 1601, with the fraction rounded down: 1 second and 500
// nanoseconds after the Unix epoch gives 116444736010000005.
uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  constexpr int64_t kSecondsFrom1601 = 11644473600;
  // Times before 1601 have no unsigned value and become 0; without this check the sum would be
  // negative and wrap to a huge number.
  if (seconds < -kSecondsFrom1601) return 0;
  return static_cast<uint64_t>(seconds + kSecondsFrom1601) * 10000000ull + nanoseconds / 100;
}

// Returns 0 or the errno without setting the last error, unlike GetFileInformation.
int GetFileInformationOfDescriptor(int fd, FileInformation& out) { return FillInformation(fd, "", out); }

int GetFileInformationAt(int dirFd, const char* name, FileInformation& out) { return FillInformation(dirFd, name, out); }

bool GetFileInformation(const PathText& path, FileInformation& out) {
  std::string native;
  if (!Map(path, native)) return false;
  FileInformation info;
  if (const int err = FillInformation(AT_FDCWD, native.c_str(), info)) return FailForPath(err, native);
  out = info;
  return true;
}

bool GetFileSizeOfPath(const PathText& path, uint64_t& size) {
  std::string native;
  if (!Map(path, native)) return false;
  struct statx stx{};
  if (const int err = Statx(AT_FDCWD, native.c_str(), AT_SYMLINK_NOFOLLOW, stx)) return FailForPath(err, native);
  // A link counts as size 0, not as the length of its target text, which statx would report.
  size = (stx.stx_mode & S_IFMT) == S_IFLNK ? 0 : stx.stx_size;
  return true;
}

DWORD GetFileAttributes(const PathText& path) {
  FileInformation info;
  return GetFileInformation(path, info) ? info.attributes : INVALID_FILE_ATTRIBUTES;
}

// Follows links, so a link and its target give the same identity, whereas GetFileInformation
// describes the link itself.
bool GetFileIdentity(const PathText& path, FileIdentity& out) {
  std::string native;
  if (!Map(path, native)) return false;
  struct stat st{};
  if (const int err = LinuxStat(native, st, true)) return FailForPath(err, native);
  out = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

ProgramKind ClassifyProgram(const PathText& path) {
  std::string native;
  if (!Map(path, native)) return ProgramKind::kNoProgram;
  struct stat st{};
  if (const int err = LinuxStat(native, st, true)) {
    FailForPath(err, native);
    return ProgramKind::kNoProgram;
  }
  // Tested before the execute permission, because on a directory that bit means search and would
  // make it look like a program.
  if (S_ISDIR(st.st_mode)) return ProgramKind::kDirectory;
  // A shell runs what the user may execute: a file without the permission is no program.
  if (::access(native.c_str(), X_OK) != 0) {
    SetLastErrorFromErrno(errno);
    return ProgramKind::kNoProgram;
  }
  return ProgramKind::kProgram;
}

bool SetFileAttributes(const PathText& path, DWORD attributes) {
  std::string native;
  if (!Map(path, native)) return false;
  struct stat st{};
  if (const int err = LinuxStat(native, st, true)) return FailForPath(err, native);
  // The mode is changed only when the read-only state really differs, so a file of mode 0664 that
  // is to stay writable keeps its exact bits. For a directory the read-only bit never touches the
  // mode.
  if (!S_ISDIR(st.st_mode) && IsReadOnlyFile(st) != ((attributes & FILE_ATTRIBUTE_READONLY) != 0) &&
      !ChangeFileMode(native, (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0 : CRT_S_IWRITE))
    return false;
  if (const int err = WriteStoredAttributes(native, attributes)) {
    SetLastErrorFromErrno(err);
    return false;
  }
  return true;
}

bool ChangeFileMode(const PathText& path, int crtMode) {
  std::string native;
  if (!Map(path, native)) return false;
  struct stat st{};
  if (const int err = LinuxStat(native, st, true)) return FailForPath(err, native);
  // Making a file writable gives the bit to the owner only, 0444 to 0644, while making it
  // read-only takes it from everyone, 0664 to 0444. The round trip therefore does not restore
  // group write.
  const mode_t mode = (crtMode & CRT_S_IWRITE) != 0 ? (st.st_mode | S_IWUSR) : (st.st_mode & ~mode_t{0222});
  if (const int injected = FsSeamEnter(FsOp::Chmod)) return FailForPath(injected, native);
  // The mask drops the file type that st_mode also carries and keeps the set-id and sticky bits.
  if (::chmod(native.c_str(), mode & 07777) != 0) return FailForPath(errno, native);
  return true;
}

bool SetFileTimes(const PathText& path, int64_t accessSeconds, int64_t modificationSeconds) {
  if (accessSeconds < 0 || modificationSeconds < 0) return Fail(ERROR_INVALID_PARAMETER);
  std::string native;
  if (!Map(path, native)) return false;
  // utimensat expects the access time first, then the modification time. Flags of 0 below make it
  // follow a link to its target.
  const struct timespec times[2] = {{static_cast<time_t>(accessSeconds), 0},
                                    {static_cast<time_t>(modificationSeconds), 0}};
  if (const int injected = FsSeamEnter(FsOp::SetTimes)) return FailForPath(injected, native);
  if (::utimensat(AT_FDCWD, native.c_str(), times, 0) != 0) return FailForPath(errno, native);
  return true;
}

// Never replaces an existing target. Tries an atomic rename, then a substitute where the file
// system lacks that mode, then copy and delete across file systems for anything but a directory.
bool MoveFile(const PathText& from, const PathText& to) {
  std::string source, target;
  if (!Map(from, source) || !Map(to, target)) return false;
  // An injected errno skips the rename but runs through the same branches below, so an injected
  // EXDEV leads to the copy.
  int err = FsSeamEnter(FsOp::Rename);
  if (err == 0) err = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  if (err == EINVAL) {
    // A file system without RENAME_NOREPLACE: link and unlink keep the refusal atomic for files.
    struct stat st{};
    if (::lstat(source.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      // link fails with EEXIST if the target name is taken, where a plain rename would replace it
      // silently.
      err = ::link(source.c_str(), target.c_str()) == 0 ? 0 : errno;
      if (err == 0) ::unlink(source.c_str());
    } else if (::lstat(target.c_str(), &st) == 0) {
      err = EEXIST;
    } else {
      err = ::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
    }
  }
  if (err == 0) return true;
  if (err == EEXIST || err == ENOTEMPTY) return Fail(ERROR_ALREADY_EXISTS);
  if (err == EXDEV) {
    struct stat st{};
    if (::lstat(source.c_str(), &st) != 0) return FailForPath(errno, source);
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    if (!CopyNative(source, target, true)) {
      // CopyNative has its own code for a taken name; it is translated so that callers see the
      // same error whether or not the move crosses file systems.
      if (GetLastError() == ERROR_FILE_EXISTS) SetLastError(ERROR_ALREADY_EXISTS);
      return false;
    }
    if (::unlink(source.c_str()) != 0) {
      // Saved first, because the unlink of the copy may overwrite errno.
      const int unlinkErr = errno;
      ::unlink(target.c_str());  // one name stays, not two
      SetLastErrorFromErrno(unlinkErr);
      return false;
    }
    return true;
  }
  if (err == ENOENT) {
    struct stat st{};
    // ENOENT does not say which name is missing. If the source is there, the target's directory
    // must be what is absent, so the target is reported.
    return FailForPath(ENOENT, ::lstat(source.c_str(), &st) != 0 ? source : target);
  }
  return FailForPath(err, source);
}

bool CreateHardLink(const PathText& newName, const PathText& existing) {
  std::string source, target;
  // The new name is the first parameter, but linkat takes the existing one first, hence the
  // swapped roles.
  if (!Map(existing, source) || !Map(newName, target)) return false;
  int err = FsSeamEnter(FsOp::Link);
  if (err == 0) err = ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), 0) == 0 ? 0 : errno;
  if (err == 0) return true;
  if (err == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
  if (err == EXDEV) return Fail(ERROR_NOT_SAME_DEVICE);
  if (err == EOPNOTSUPP || err == EMLINK) return Fail(ERROR_NOT_SUPPORTED);
  if (err == ENOENT) {
    struct stat st{};
    return FailForPath(ENOENT, ::lstat(source.c_str(), &st) != 0 ? source : target);
  }
  return FailForPath(err, source);
}

bool CopyFile(const PathText& from, const PathText& to, bool failIfExists) {
  std::string source, target;
  if (!Map(from, source) || !Map(to, target)) return false;
  return CopyNative(source, target, failIfExists);
}

// Removes a symbolic link itself, even one to a directory, because the check does not follow
// links. The read-only test is needed since unlink on Linux heeds the directory's permissions, not
// the file's; it covers regular files only.
bool DeleteFile(const PathText& path) {
  std::string native;
  if (!Map(path, native)) return false;
  struct stat st{};
  if (const int err = LinuxStat(native, st, false)) return FailForPath(err, native);
  // Windows deletes neither directories nor read-only files.
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsReadOnlyFile(st))) return Fail(ERROR_ACCESS_DENIED);
  if (const int injected = FsSeamEnter(FsOp::Unlink)) return FailForPath(injected, native);
  if (::unlink(native.c_str()) != 0) return FailForPath(errno, native);
  return true;
}

namespace {

// mkdir of a mapped path: 0 or the errno.
int MakeDirectory(const std::string& native, mode_t mode) {
  if (const int injected = FsSeamEnter(FsOp::MakeDirectory)) return injected;
  return ::mkdir(native.c_str(), mode) == 0 ? 0 : errno;
}

bool FailToMakeDirectory(int err) {
  if (err == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
  // For mkdir ENOENT means a missing parent, so it is reported as a missing path and not as a
  // missing file.
  return Fail(err == ENOENT ? ERROR_PATH_NOT_FOUND : LastErrorFromErrno(err));
}

}  // namespace

bool CreateDirectory(const PathText& path) {
  std::string native;
  if (!Map(path, native)) return false;
  const int err = MakeDirectory(native, 0777);
  return err == 0 || FailToMakeDirectory(err);
}

// Returns a descriptor that the caller closes, or -1 with the last error set. Trailing slashes are
// cut because "name/" would make the kernel follow a link despite O_NOFOLLOW.
int OpenPrivateDirectory(const PathText& path) {
  std::string native;
  if (!Map(path, native)) return -1;
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  // An existing directory is accepted here and judged by the checks below; its mode is not
  // tightened.
  const int err = MakeDirectory(native, 0700);
  if (err != 0 && err != EEXIST) {
    FailToMakeDirectory(err);
    return -1;
  }
  // Checked on the descriptor itself, then used through it: someone else's directory, or a link
  // planted under the name (before or after the check), never receives our files.
  int fd;
  do {
    fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // With these flags a link or a non-directory under the name fails with one of these two
    // errors, which become a refusal of access.
    if (errno == ELOOP || errno == ENOTDIR) Fail(ERROR_ACCESS_DENIED);
    else FailForPath(errno, native);
    return -1;
  }
  struct stat st{};
  // The directory must belong to the effective user and give group and others nothing: 0700
  // passes, 0755 leaves 055 and is refused.
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    Fail(ERROR_ACCESS_DENIED);
    return -1;
  }
  return fd;
}

// Builds a path such as "/proc/self/fd/5/usage" for calls that take no directory descriptor. It is
// valid only while that descriptor stays open. The name must be a single component; otherwise the
// result is empty.
std::string PathInOpenDirectory(int directory, std::string_view name) {
  if (directory < 0 || name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return {};
  struct stat st{};
  // A link count of 0 means the directory was removed while still open, so nothing can be created
  // in it any more.
  if (::fstat(directory, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_nlink == 0) return {};
  std::string path = "/proc/self/fd/" + std::to_string(directory) + "/";
  path.append(name);
  return path;
}

bool CreatePrivateDirectory(const PathText& path) {
  // The checks are tied to the descriptor closed below; a caller that goes on to create files
  // should keep the one from OpenPrivateDirectory instead.
  const int fd = OpenPrivateDirectory(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool RemoveDirectory(const PathText& path) {
  std::string native;
  if (!Map(path, native)) return false;
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  struct stat st{};
  if (const int err = LinuxStat(native, st, false)) return FailForPath(err, native);
  // A link to a directory is removed as a link and its target stays untouched. Trailing slashes
  // had to go first, or lstat would look through the link.
  const bool link = S_ISLNK(st.st_mode);
  if (link) {
    struct stat target{};
    // A dangling link, or one to a file, is no directory and is refused.
    if (::stat(native.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return Fail(ERROR_DIRECTORY);
  } else if (!S_ISDIR(st.st_mode)) {
    return Fail(ERROR_DIRECTORY);
  }
  int err = FsSeamEnter(FsOp::RemoveDirectory);
  // rmdir refuses a symbolic link, so that case needs unlink.
  if (err == 0 && (link ? ::unlink(native.c_str()) : ::rmdir(native.c_str())) != 0) err = errno;
  if (err == 0) return true;
  // POSIX lets rmdir report a directory with entries by either errno.
  if (err == ENOTEMPTY || err == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
  return FailForPath(err, native);
}

}  // namespace vek::platform
