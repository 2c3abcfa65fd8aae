// The temporary directory, temporary names and exclusively created temporary files, and the
// shared mapped file (the trace ring). Names come from the kernel's random source, never rand().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include "platform/fs/path_text.h"

namespace vek::platform {

// The temporary directory as a Linux path: TMPDIR, TMP or TEMP (the first absolute one), else /tmp.
VEK_API std::string TemporaryDirectoryNative();

// GetTempPath: the temporary directory in Windows form, with a trailing '\'.
VEK_API std::string GetTempPath();

// A random 32-bit value from getrandom, never 0.
VEK_API uint32_t RandomUnique();
// Fills size bytes from the kernel's random source (getrandom); false when it cannot.
bool FillRandom(void* data, size_t size);

// GetTempFileName's name: directory, '\', up to three units of prefix, the low 16 bits of unique
// in upper-case hexadecimal, ".TMP". Creates nothing.
VEK_API std::string TempFileName(std::string_view directory, std::string_view prefix, uint32_t unique);

// Creates a new empty file under a TempFileName with random unique values (O_CREAT | O_EXCL |
// O_NOFOLLOW | O_CLOEXEC, mode 0600, read and write); a taken name is never reused or followed.
// With FILE_FLAG_DELETE_ON_CLOSE in flags the name is unlinked at once. Returns the descriptor and
// the name (Windows form) in name, or -1 with the last error set.
VEK_API int CreateTempFile(std::string_view directory, std::string_view prefix, std::string& name, DWORD flags = 0);

// GetTempFileName with no number given: reserves a free TempFileName by creating it, empty, as
// CreateTempFile does, and closes it. The numbers are tried in turn from a random one, each of
// the 65,535 once; the name (Windows form) into name, or false with the last error set
// (ERROR_FILE_EXISTS once every name is taken).
VEK_API bool ReserveTempFileName(std::string_view directory, std::string_view prefix, std::string& name);

// A file mapped shared: either a new file of a given size that the object owns (Create), or an
// open descriptor of the caller's at a chosen capacity (Map). The mapping, and a descriptor of
// Create's, are released by Close or the destructor (the file stays). Move-only.
class VEK_API MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Creates path (which must not exist: ERROR_FILE_EXISTS) as a size-byte file, mode 0600, and
  // maps it; false with the last error set.
  bool Create(const PathText& path, size_t size);
  // Maps capacity bytes of fd, which stays the caller's: read and write, the file first grown to
  // capacity with posix_fallocate (a full disk fails here, ERROR_DISK_FULL, never as SIGBUS on a
  // store; a longer file is left as it is), or read only, the file untouched (bytes past its end
  // must not be touched then). An earlier mapping is released only once the new one stands, so a
  // failure leaves it in place. Passes FsOp::Map once. False with the last error set.
  bool Map(int fd, size_t capacity, bool writable);
  // Writes the mapped pages back (msync); false with the last error set.
  bool Flush();
  void Close();

  void* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;  // Create's own descriptor; -1 for a mapping of the caller's
};

}  // namespace vek::platform
