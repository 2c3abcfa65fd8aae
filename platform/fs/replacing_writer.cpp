// Replacing writes: a temporary file beside the target (named, or unnamed until its link), synced,
// renamed or linked into place.
#include "platform/fs/replacing_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/fs/file_io.h"
#include "platform/fs/fs_seam.h"
#include "platform/fs/path_map.h"
#include "platform/fs/temp_files.h"
#include "platform/system/errors.h"

namespace vek::platform {

namespace {

// fsync of a directory after a rename in it; 0 or the errno.
int SyncDirectory(int dirFd) {
  int err = FsSeamEnter(FsOp::Flush);
  if (err == 0 && ::fsync(dirFd) != 0) err = errno;
  return err;
}

// Whether an O_TMPFILE file can surely be given a name: linkat of its /proc/self/fd link works
// wherever /proc is mounted (AT_EMPTY_PATH may be refused).
bool ProcFdLinks() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

}  // namespace

ReplacingWriter::~ReplacingWriter() { Abandon(); }

bool ReplacingWriter::Fail(int err) {
  errno_ = err;
  Abandon();
  SetLastErrorFromErrno(err);
  return false;
}

bool ReplacingWriter::Begin(const PathText& target, mode_t mode, Temporary temporary) {
  Abandon();
  NativePath mapped;
  if (const DWORD error = MapPath(target, mapped); error != ERROR_SUCCESS) {
    errno_ = ENOENT;
    SetLastError(error);
    return false;
  }
  const std::string& path = mapped.path;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return Fail(EISDIR);
  const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    const int err = errno;
    Fail(err);
    if (err == ENOENT) SetLastError(ERROR_PATH_NOT_FOUND);  // the directory, not the file
    return false;
  }
  if (!BeginAt(dirFd, std::string_view(path).substr(slash + 1), mode, temporary)) {
    ::close(dirFd);
    return false;
  }
  ownDir_ = true;
  return true;
}

bool ReplacingWriter::BeginAt(int dirFd, std::string_view name, mode_t mode, Temporary temporary) {
  Abandon();
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return Fail(EINVAL);
  name_.assign(name);
  dirFd_ = dirFd;
  if (temporary == Temporary::kUnnamed && ProcFdLinks()) {
    int err = FsSeamEnter(FsOp::Open);
    if (err == 0) {
      fd_ = ::openat(dirFd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
      if (fd_ < 0) err = errno;
    }
    if (err == 0) {
      unnamed_ = true;
      errno_ = 0;
      return true;
    }
    // EOPNOTSUPP: a file system without unnamed files; EISDIR: a kernel without O_TMPFILE.
    if (err != EOPNOTSUPP && err != EISDIR) return Fail(err);
  }
  int err = PickTemporaryName() ? FsSeamEnter(FsOp::Open) : EIO;  // never a guessable temporary name
  if (err == 0) {
    fd_ = ::openat(dirFd, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0) err = errno;
  }
  if (err != 0) {
    temporary_.clear();  // nothing of ours to remove
    return Fail(err);
  }
  errno_ = 0;
  return true;
}

bool ReplacingWriter::PickTemporaryName() {
  uint64_t random = 0;
  if (!FillRandom(&random, sizeof random)) return false;
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
  temporary_ = name_ + kTemporaryInfix + suffix;
  return true;
}

bool ReplacingWriter::Write(const void* data, size_t size) {
  if (fd_ < 0) return Fail(EBADF);
  if (const int err = WriteFully(fd_, data, size, kAtFilePosition, nullptr)) return Fail(err);
  return true;
}

// Gives the unnamed temporary the name: by its descriptor (AT_EMPTY_PATH, which kernels before
// 6.10 refuse with ENOENT without CAP_DAC_READ_SEARCH), else by its /proc/self/fd link. 0 or the
// errno.
int ReplacingWriter::LinkAs(const char* name) {
  int err = FsSeamEnter(FsOp::Link);
  if (err == 0 && ::linkat(fd_, "", dirFd_, name, AT_EMPTY_PATH) != 0) err = errno;
  if (err != ENOENT) return err;
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
  err = FsSeamEnter(FsOp::Link);
  if (err == 0 && ::linkat(AT_FDCWD, self, dirFd_, name, AT_SYMLINK_FOLLOW) != 0) err = errno;
  return err;
}

// The unnamed temporary under the target's name, or (the name taken meanwhile) under a temporary
// name for the rename over it; its descriptor closed.
bool ReplacingWriter::LinkUnnamed() {
  int err = LinkAs(name_.c_str());
  if (err == EEXIST) {
    err = PickTemporaryName() ? LinkAs(temporary_.c_str()) : EIO;
    if (err != 0) temporary_.clear();  // not linked: nothing of ours to remove
  }
  if (err != 0) return Fail(err);
  const int fd = fd_;
  fd_ = -1;
  unnamed_ = false;
  if (::close(fd) != 0) {
    if (!temporary_.empty()) return Fail(errno);  // before the rename: the target stays as it was
    errno_ = errno;  // under the target's name the file stands: only reported
  }
  return true;
}

bool ReplacingWriter::Commit(Durability durability) {
  if (fd_ < 0) return Fail(EBADF);
  const bool durable = durability == Durability::kSynced;
  int err = durable ? FsSeamEnter(FsOp::Flush) : 0;
  if (err == 0 && durable && ::fsync(fd_) != 0) err = errno;
  if (err != 0) return Fail(err);
  errno_ = 0;
  if (unnamed_) {
    if (!LinkUnnamed()) return false;
  } else {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail(errno);
  }
  if (!temporary_.empty()) {
    err = FsSeamEnter(FsOp::Rename);
    if (err == 0 && ::renameat(dirFd_, temporary_.c_str(), dirFd_, name_.c_str()) != 0) err = errno;
    if (err != 0) return Fail(err);
    temporary_.clear();
  }
  // The new name survives a crash only once the directory is synced.
  if (durable) {
    if (const int synced = SyncDirectory(dirFd_)) errno_ = synced;
  }
  Release();
  return true;
}

void ReplacingWriter::Abandon() {
  if (fd_ >= 0) {
    ::close(fd_);  // an unnamed temporary goes with its descriptor
    fd_ = -1;
  }
  unnamed_ = false;
  if (!temporary_.empty() && dirFd_ >= 0 && FsSeamEnter(FsOp::Unlink) == 0) ::unlinkat(dirFd_, temporary_.c_str(), 0);
  temporary_.clear();
  Release();
}

void ReplacingWriter::Release() {
  if (ownDir_ && dirFd_ >= 0) ::close(dirFd_);
  ownDir_ = false;
  dirFd_ = -1;
}

bool RenameOver(const PathText& source, const PathText& target) {
  NativePath from, to;
  if (const DWORD error = MapPath(source, from); error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  if (const DWORD error = MapPath(target, to); error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  int err = FsSeamEnter(FsOp::Rename);
  if (err == 0 && ::rename(from.path.c_str(), to.path.c_str()) != 0) err = errno;
  if (err != 0) {
    SetLastErrorFromErrno(err);
    return false;
  }
  const size_t slash = to.path.rfind('/');
  const std::string dir = slash == 0 || slash == std::string::npos ? std::string("/") : to.path.substr(0, slash);
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    SyncDirectory(dirFd);  // the rename stands; a failed sync only weakens its durability
    ::close(dirFd);
  }
  return true;
}

void RemoveStaleReplacements(int dirFd, std::string_view name) {
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return;
  }
  const std::string prefix = std::string(name) + ReplacingWriter::kTemporaryInfix;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir))
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) stale.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const std::string& s : stale) ::unlinkat(dirFd, s.c_str(), 0);
}

}  // namespace vek::platform
