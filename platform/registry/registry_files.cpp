// platform/registry: the registry store, its hives and their files under the registry root.
// Calls POSIX file interfaces, platform/fs, platform/system and platform/text.
// Hive files of the registry store, all opened relative to the root directory's descriptor so a
// renamed or replaced path component cannot redirect a write.
#include "platform/registry/registry_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/system/errors.h"
#include "platform/fs/file_io.h"
#include "platform/registry/registry_store.h"
#include "platform/fs/replacing_writer.h"
#include "platform/fs/temp_files.h"
#include "platform/system/environ.h"
#include "platform/fs/known_folders.h"

namespace vek::platform::registry {
// Gives the registry store its file operations: finding and checking a private root directory,
// holding a hive's lock, reading its file and replacing it whole. A caller gets a directory
// descriptor from OpenRootDirectory and passes it to the calls that follow, which name their files
// relative to it. A reader goes straight to OpenHiveForReading, while a writer first holds a
// HiveLock, then clears leftovers and replaces the file. StoreErrorFromErrno turns errno values
// into the Win32 codes these calls report.
DWORD StoreErrorFromErrno(int err) {
  switch (err) {
    case EPERM:
    case EACCES: return ERROR_ACCESS_DENIED;
    case ELOOP:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    default: break;
  }
  const DWORD mapped = Win32FromErrno(err);
  // E_FAIL is an HRESULT and not a Win32 code, so that answer is replaced by the registry's
  // general I/O error.
  return mapped == static_cast<DWORD>(E_FAIL) ? ERROR_REGISTRY_IO_FAILED : mapped;
}

std::string RootDirectory() {
  std::string configured;
  if (GetEnvironmentValue(kRegistryRootVariable, &configured) && !configured.empty()) {
    return NativeFilePath(configured.c_str());
  }
  std::string xdg;
  // A relative XDG_CONFIG_HOME is passed over, since it would make the store move with the working
  // directory.
  if (GetEnvironmentValue("XDG_CONFIG_HOME", &xdg) && !xdg.empty() && xdg[0] == '/') return xdg + "/veksys";
  const std::string home = NativeHomeDirectory();
  return home.empty() ? std::string() : home + "/.config/veksys";
}

// The caller owns the returned descriptor and must close it. O_NOFOLLOW refuses a link as the last
// component of root; earlier components may still be links.
int OpenRootDirectory(const std::string& root, bool create, DWORD* error) {
  if (root.empty() || root.find('\0') != std::string::npos) {
    *error = ERROR_PATH_NOT_FOUND;
    return -1;
  }
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(root.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && create) {
    // Make each missing component; a component made by another process meanwhile is fine.
    for (size_t slash = root.find('/', 1);; slash = root.find('/', slash + 1)) {
      // For /home/u/.config/veksys the prefixes are /home, /home/u, /home/u/.config and, once
      // slash is npos, the whole path.
      const std::string prefix = root.substr(0, slash);
      if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) break;
      if (slash == std::string::npos) break;
    }
    fd = ::open(root.c_str(), kFlags);
  }
  if (fd < 0) {
    *error = StoreErrorFromErrno(errno);
    return -1;
  }
  struct stat st {};
  // A directory others may write to lets them swap a hive in or plant its lock.
  if (::fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(fd);
    *error = ERROR_ACCESS_DENIED;
    return -1;
  }
  return fd;
}

HiveLock::HiveLock(int dirFd, const std::string& name) {
  const std::string lockName = name + ".lock";
  // The lock has a file of its own because a write renames a new file over the hive: a flock on
  // the hive itself would stay with the replaced file and not hold back the next writer.
  m_fd = ::openat(dirFd, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (m_fd < 0) {
    m_error = StoreErrorFromErrno(errno);
    return;
  }
  while (::flock(m_fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    m_error = StoreErrorFromErrno(errno);
    ::close(m_fd);
    m_fd = -1;
    return;
  }
}

HiveLock::~HiveLock() {
  if (m_fd >= 0) ::close(m_fd);  // closing the last descriptor releases the flock
}

int OpenHiveForReading(int dirFd, const std::string& name, bool* missing, DWORD* error) {
  *missing = false;
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  if (errno == ENOENT)
    *missing = true;
  else
    *error = StoreErrorFromErrno(errno);
  return -1;
}

long ReadPrefix(int fd, uint8_t* buffer, size_t size, DWORD* error) {
  size_t done = 0;
  while (done < size) {
    // An explicit offset leaves the file position alone, so LoadHive can read the header and then
    // the whole file through one descriptor.
    const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = StoreErrorFromErrno(errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

DWORD ReadWhole(int fd, std::vector<uint8_t>& bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return StoreErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_BADDB;
  bytes.resize(static_cast<size_t>(st.st_size));
  DWORD error = 0;
  const long n = ReadPrefix(fd, bytes.data(), bytes.size(), &error);
  if (n < 0) return error;
  bytes.resize(static_cast<size_t>(n));  // the file never changes in place; shorter means cut short
  return ERROR_SUCCESS;
}

DWORD ReplaceAtomically(int dirFd, const std::string& name, const std::vector<uint8_t>& bytes) {
  ReplacingWriter writer;
  if (!writer.BeginAt(dirFd, name, 0600) || !writer.Write(bytes.data(), bytes.size()) || !writer.Commit())
    return StoreErrorFromErrno(writer.Errno());
  return ERROR_SUCCESS;
}

void RemoveStaleTemporaries(int dirFd, const std::string& name) { RemoveStaleReplacements(dirFd, name); }

const std::string& BootId() {
  // Read once, on the first call, because the id stays the same until the next boot. If that read
  // fails, the id stays empty for the life of the process.
  static const std::string id = [] {
    std::string text;
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[64];
    DWORD error = 0;
    const long n = ReadPrefix(fd, reinterpret_cast<uint8_t*>(buffer), sizeof buffer, &error);
    ::close(fd);
    if (n > 0) text.assign(buffer, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }();
  return id;
}

bool RandomU64(uint64_t* value) { return FillRandom(value, sizeof *value); }

}  // namespace vek::platform::registry
