// Temporary names from getrandom, exclusive creation and the shared mapped file.
#include "platform/fs/temp_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/system/errors.h"
#include "platform/fs/file_io.h"
#include "platform/fs/fs_seam.h"
#include "platform/fs/path_map.h"
#include "platform/system/environ.h"

namespace vek::platform {

// Finds the temporary directory, creates files under unused names in a given directory, and holds
// shared memory mappings of files. CreateTempFile and ReserveTempFileName both run
// CreateUnderFreeName and differ in the numbers they feed it: fresh random ones, or consecutive
// ones from a random start. Each number becomes a name through TempFileName, is mapped to a Linux
// path and opened exclusively until one is free. MappedFile either makes its own file and owns the
// descriptor, or maps one the caller keeps.
std::string TemporaryDirectoryNative() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    std::string value;
    // Only an absolute Linux path counts; an empty, relative or drive-letter value is passed over
    // and the next variable is tried.
    if (GetEnvironmentValue(name, &value) && !value.empty() && value[0] == '/') {
      std::string dir = value;
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      return dir;
    }
  }
  return "/tmp";
}

std::string GetTempPath() {
  std::string path = WindowsFormOfNativePath(TemporaryDirectoryNative());
  // WindowsFormOfNativePath hands back the Linux text when no root holds the directory, so the
  // separator follows the form that came out.
  const char sep = !path.empty() && path[0] == '/' ? '/' : '\\';
  if (path.empty() || path.back() != sep) path += sep;
  return path;
}

bool FillRandom(void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from the bytes already filled.
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::getrandom(p + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

uint32_t RandomUnique() {
  for (;;) {
    uint32_t value = 0;
    if (!FillRandom(&value, sizeof value)) std::abort();  // no random source: no safe name either
    if (value != 0) return value;
  }
}

std::string TempFileName(std::string_view directory, std::string_view prefix, uint32_t unique) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name(directory);
  if (!name.empty() && name.back() != '\\' && name.back() != '/') name += '\\';
  // Three characters, not three bytes: a UTF-8 sequence is never cut.
  size_t end = 0;
  for (int chars = 0; end < prefix.size() && chars < 3; ++chars) {
    ++end;
    while (end < prefix.size() && (static_cast<unsigned char>(prefix[end]) & 0xC0) == 0x80) ++end;
  }
  name.append(prefix.substr(0, end));
  // Only the low 16 bits reach the name, so numbers that differ above them give the same name.
  const unsigned value = unique & 0xFFFF;
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned digit = (value >> shift) & 0xF;
    // Leading zeros are dropped, but the last digit is always written: 0x00A3 gives A3 and 0 gives
    // 0.
    if (digit != 0 || started || shift == 0) {
      name += kHex[digit];
      started = true;
    }
  }
  name += ".TMP";
  return name;
}

namespace {

// Creates a new file under the first free name of tries numbers that next hands out: O_EXCL and
// O_NOFOLLOW, so a taken name (a file or a planted link) is never reused or followed.
template <typename Next>
int CreateUnderFreeName(std::string_view directory, std::string_view prefix, std::string& name, int tries,
                        const Next& next) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    const std::string candidate = TempFileName(directory, prefix, next(attempt));
    NativePath native;
    // MapPath has already set the last error here.
    if (MapPath(candidate, native) != ERROR_SUCCESS) return -1;
    if (const int injected = FsSeamEnter(FsOp::Open)) {
      // An injected EEXIST acts like a taken name and moves on to the next number; other injected
      // errors end the search.
      if (injected == EEXIST) continue;
      SetLastErrorForPath(injected, native.path);
      return -1;
    }
    int fd;
    do {
      fd = ::open(native.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      SetLastErrorForPath(errno, native.path);
      return -1;
    }
    // The caller's name is written only on success, in the form built from directory, not as the
    // mapped Linux path.
    name = candidate;
    SetLastError(ERROR_SUCCESS);
    return fd;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return -1;
}

constexpr int kNameNumbers = 0xFFFF;  // the non-zero 16-bit numbers a name shows

}  // namespace

int CreateTempFile(std::string_view directory, std::string_view prefix, std::string& name, DWORD flags) {
  // As many tries as there are names; an attacker who takes names only makes us try others.
  std::string created;
  const int fd = CreateUnderFreeName(directory, prefix, created, 0x10000, [](int) { return RandomUnique(); });
  if (fd < 0) return -1;
  if ((flags & FILE_FLAG_DELETE_ON_CLOSE) != 0) {
    NativePath native;
    // Unlinking at once leaves the file alive through its open descriptor, and the kernel frees it
    // at the last close. The returned name then no longer leads to it.
    if (MapPath(created, native) == ERROR_SUCCESS) ::unlink(native.path.c_str());
  }
  name = created;
  return fd;
}

bool ReserveTempFileName(std::string_view directory, std::string_view prefix, std::string& name) {
  // From a random number on, each taken one tries the next, so every name is tried once.
  const uint32_t start = RandomUnique() % kNameNumbers;
  const int fd = CreateUnderFreeName(directory, prefix, name, kNameNumbers, [start](int attempt) {
    // Yields 1 to 65535 and wraps without repeating: from start 65534 the first try is 65535, the
    // second 1.
    return (start + static_cast<uint32_t>(attempt)) % kNameNumbers + 1;
  });
  // After the close the empty file stays on disk; its existence is what keeps the name reserved.
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The source is left empty, so its destructor neither unmaps the memory nor closes the descriptor
// that moved here.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), fd_(std::exchange(other.fd_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test a self-move would close the very mapping it is meant to keep.
  if (this != &other) {
    Close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

MappedFile::~MappedFile() { Close(); }

// Any earlier mapping is dropped first, even if the creation then fails. The file must not exist
// yet.
bool MappedFile::Create(const PathText& path, size_t size) {
  Close();
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  NativePath native;
  if (MapPath(path, native) != ERROR_SUCCESS) return false;
  int err = FsSeamEnter(FsOp::Map);
  const int fd = err != 0 ? -1 : ::open(native.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    if (err == 0) err = errno;
    if (err == EEXIST) SetLastError(ERROR_FILE_EXISTS);
    else SetLastErrorForPath(err, native.path);
    return false;
  }
  // posix_fallocate reserves the blocks, so a full disk fails here and not as SIGBUS later.
  err = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  // posix_fallocate returns its error number instead of setting errno, so errno is read below only
  // when mmap was the call that failed.
  void* data = err == 0 ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (data == MAP_FAILED) {
    // Saved before close and unlink, which may change errno. The file is removed because this call
    // created it.
    if (err == 0) err = errno;
    ::close(fd);
    ::unlink(native.path.c_str());
    SetLastErrorFromErrno(err);
    return false;
  }
  data_ = data;
  size_ = size;
  fd_ = fd;
  return true;
}

// The descriptor stays the caller's: fd_ remains -1, so Close only unmaps. The upper limit on
// capacity keeps the cast to off_t from going negative.
bool MappedFile::Map(int fd, size_t capacity, bool writable) {
  if (fd < 0 || capacity == 0 || capacity > size_t(INT64_MAX)) {
    SetLastError(fd < 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return false;
  }
  int err = FsSeamEnter(FsOp::Map);
  // Reserving blocks can lengthen the file and needs a descriptor open for writing, so a read-only
  // mapping skips it.
  if (err == 0 && writable) err = ::posix_fallocate(fd, 0, static_cast<off_t>(capacity));
  void* data = MAP_FAILED;
  if (err == 0) {
    data = ::mmap(nullptr, capacity, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) err = errno;
  }
  if (err != 0) {
    SetLastErrorFromErrno(err);
    return false;
  }
  // The old mapping is given up only once the new one stands; a failed Map leaves it usable.
  Close();
  data_ = data;
  size_ = capacity;
  return true;
}

bool MappedFile::Flush() {
  if (data_ == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // MS_SYNC waits until the changed pages of the whole mapping are written.
  if (::msync(data_, size_, MS_SYNC) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

// Resetting the fields makes a second call do nothing, which the destructor relies on after an
// explicit Close. The file itself is not removed.
void MappedFile::Close() {
  if (data_ != nullptr) ::munmap(data_, size_);
  if (fd_ >= 0) ::close(fd_);
  data_ = nullptr;
  size_ = 0;
  fd_ = -1;
}

}  // namespace vek::platform
