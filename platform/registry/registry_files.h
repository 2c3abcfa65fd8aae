// The file primitives of the registry store: its root directory, the hive lock, whole-file reads
// and atomic replacement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <veksys/wintypes.h>

namespace vek::platform::registry {

// The root directory of the hive files: VEKRegistryRoot (Windows or Linux form) when set, else
// $XDG_CONFIG_HOME/veksys (when absolute), else $HOME/.config/veksys, else the same under the
// password entry's home. Empty when none can be found.
std::string RootDirectory();

// A descriptor of the root directory (O_DIRECTORY | O_NOFOLLOW), which must be a directory of
// the effective user that neither group nor others may write to (else ERROR_ACCESS_DENIED); with create, missing components are made with mode 0700. -1 with *error
// set (ERROR_FILE_NOT_FOUND when it is missing and create is false).
int OpenRootDirectory(const std::string& root, bool create, DWORD* error);

// An exclusive flock on "<name>.lock" (0600) in the directory, held until destruction.
class HiveLock {
 public:
  HiveLock(int dirFd, const std::string& name);
  ~HiveLock();
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;
  DWORD Error() const { return m_error; }

 private:
  int m_fd = -1;
  DWORD m_error = 0;
};

// Opens the file name of the directory for reading (no links followed): a descriptor, or -1 with
// *missing true when it does not exist, or -1 with *error set.
int OpenHiveForReading(int dirFd, const std::string& name, bool* missing, DWORD* error);
// Reads up to size bytes from the start; the count read, or -1 with *error set.
long ReadPrefix(int fd, uint8_t* buffer, size_t size, DWORD* error);
DWORD ReadWhole(int fd, std::vector<uint8_t>& bytes);

// Writes bytes to a new temporary file (O_CREAT | O_EXCL | O_NOFOLLOW, 0600, random name), syncs
// it, renames it over name and syncs the directory. The caller holds the hive lock.
DWORD ReplaceAtomically(int dirFd, const std::string& name, const std::vector<uint8_t>& bytes);
// Removes temporary files of name that writers killed before their rename left behind; only
// under the hive lock, when no other writer can own one.
void RemoveStaleTemporaries(int dirFd, const std::string& name);

// The kernel's id of this boot ("" when unknown).
const std::string& BootId();
// A random number from the kernel's strong source; false when it cannot be read.
bool RandomU64(uint64_t* value);

// A Win32 code for an errno value of the store's file calls.
DWORD StoreErrorFromErrno(int err);

}  // namespace vek::platform::registry
