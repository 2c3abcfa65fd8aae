// Opening files by Linux-form or Windows-form path texts: descriptors, probes and streams.
#include "platform/fs/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>

#include "platform/system/errors.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/fs_seam.h"
#include "platform/fs/path_map.h"

namespace vek::platform {

namespace {

// FsSeamEnter is asked once per open, however often an interrupted open is retried. An injected
// error looks like a failed open to callers, errno included.
int OpenCounted(const std::string& native, int flags, mode_t mode = 0) {
  if (const int injected = FsSeamEnter(FsOp::Open)) {
    errno = injected;
    return -1;
  }
  int fd;
  do {
    fd = ::open(native.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void SetOpenError(int err, const std::string& native) {
  if (err == EEXIST) SetLastError(ERROR_FILE_EXISTS);
  else if (err == EISDIR) SetLastError(ERROR_ACCESS_DENIED);  // Windows opens no directory for writing
  else SetLastErrorForPath(err, native);
}

}  // namespace

// An empty result means failure. Callers add no error code of their own then, so they depend on
// what MapPath left.
std::string NativeFilePath(const PathText& path) {
  NativePath native;
  if (MapPath(path, native) != ERROR_SUCCESS) return {};
  return std::move(native.path);
}

int OpenFileForReading(const PathText& path, uint64_t* size) {
  const std::string_view text = path.Utf8();
  // The system call would end the path at an embedded NUL and so open a shorter name than the
  // caller gave.
  if (text.empty() || text.find('\0') != std::string_view::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const std::string native = NativeFilePath(path);
  if (native.empty()) return -1;
  // Non-blocking only for the open itself: a FIFO where a file is expected must not hang it.
  const int fd = OpenCounted(native, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    SetLastErrorForPath(errno, native);
    return -1;
  }
  // Windows does not open a directory as a file; neither do we, so a search goes on past one.
  struct stat st{};
  // The check is made on the descriptor, not on the path, so the file checked is the file
  // returned. Pipes and devices are refused just like directories.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

FILE* OpenFileStreamForReading(const PathText& path) {
  const int fd = OpenFileForReading(path);
  if (fd < 0) return nullptr;
  FILE* stream = ::fdopen(fd, "r");
  // On success the stream owns the descriptor and fclose closes it; only after a failed fdopen is
  // it still ours to close.
  if (stream == nullptr) {
    SetLastErrorFromErrno(errno);
    ::close(fd);
  }
  return stream;
}

bool CloseFileHandle(int fd) {
  // A negative descriptor counts as closed, so the result of a failed open can be passed in.
  if (fd < 0) return true;
  // Linux closes the descriptor even when close is interrupted: retrying could close another's.
  if (::close(fd) == 0 || errno == EINTR) return true;
  SetLastErrorFromErrno(errno);
  return false;
}

// The last error carries news on success too: ERROR_ALREADY_EXISTS when CREATE_ALWAYS or
// OPEN_ALWAYS met an existing file, otherwise ERROR_SUCCESS. Failure is told by -1 alone.
int OpenFileHandle(const PathText& path, DWORD access, DWORD disposition, DWORD flags) {
  const std::string native = NativeFilePath(path);
  if (native.empty()) return -1;
  const bool read = (access & GENERIC_READ) != 0, write = (access & GENERIC_WRITE) != 0;
  int oflags = O_CLOEXEC | O_NOCTTY | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  switch (disposition) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL | O_NOFOLLOW; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING: oflags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return -1;
  }
  if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0) oflags |= O_NOFOLLOW;
  // POSIX leaves O_TRUNC on a read-only open undefined, and Linux may still empty the file, so
  // CREATE_ALWAYS and TRUNCATE_EXISTING need GENERIC_WRITE.
  if ((oflags & O_TRUNC) != 0 && !write) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // open does not tell whether O_CREAT made the file, so its existence is looked up first. The
  // answer only chooses the last error at the end.
  bool existed = false;
  if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) {
    struct stat st{};
    existed = ::stat(native.c_str(), &st) == 0;
  }
  const int fd = OpenCounted(native, oflags, 0666);
  if (fd < 0) {
    SetOpenError(errno, native);
    return -1;
  }
  struct stat st{};
  // Linux opens a directory read-only without complaint, so the refusal that Windows gives without
  // FILE_FLAG_BACKUP_SEMANTICS has to be made here.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && (flags & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  // The name goes at once, while the data lives on until the last descriptor closes. errno is
  // saved because the close may change it.
  if ((flags & FILE_FLAG_DELETE_ON_CLOSE) != 0 && !S_ISDIR(st.st_mode) && ::unlink(native.c_str()) != 0) {
    const int err = errno;
    ::close(fd);
    SetLastErrorFromErrno(err);
    return -1;
  }
  // Windows' scan hints are read-ahead advice here; a file system that takes none is no failure.
  if ((flags & FILE_FLAG_SEQUENTIAL_SCAN) != 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  else if ((flags & FILE_FLAG_RANDOM_ACCESS) != 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return fd;
}

bool CanOpenForReading(const PathText& path) {
  // With backup semantics a readable directory passes this probe as well.
  const int fd = OpenFileHandle(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool CanOpenForWriting(const PathText& path) {
  // OPEN_EXISTING neither creates nor truncates, so the probe leaves the file's contents alone. A
  // directory answers false, since it cannot be opened for writing.
  const int fd = OpenFileHandle(path, GENERIC_WRITE, OPEN_EXISTING);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

namespace {

// The stdio mode of a runtime mode's letters; the hints and 'b'/'t' mean nothing to glibc.
const char* StdioMode(char kind, bool plus) {
  return kind == 'r' ? (plus ? "r+" : "r") : kind == 'w' ? (plus ? "w+" : "w") : (plus ? "a+" : "a");
}

}  // namespace

// The mode letters are turned into open flags first and the descriptor is wrapped afterwards,
// because creation, truncation and link handling are decided by open; fdopen neither creates nor
// truncates.
FILE* OpenCrtStream(const PathText& path, std::string_view mode, bool privateFile) {
  const size_t ccs = mode.find(',');
  std::string_view letters = mode.substr(0, ccs);
  if (ccs != std::string_view::npos) {
    std::string_view rest = mode.substr(ccs + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // An encoding suffix is accepted but has no effect: "rb, ccs=UTF-8" opens just as "rb" does.
    if (rest.substr(0, 4) != "ccs=") {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  if (letters.empty() || (letters[0] != 'r' && letters[0] != 'w' && letters[0] != 'a')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool plus = false, exclusive = false, closeOnExec = false, deleteOnClose = false;
  for (const char c : letters.substr(1)) {
    switch (c) {
      case '+': plus = true; break;
      case 'x': exclusive = true; break;
      case 'N': closeOnExec = true; break;
      case 'D': deleteOnClose = true; break;
      // These letters are accepted and change nothing. A second kind letter, as in "rw", falls
      // through to the default and is refused.
      case 't': case 'b': case 'T': case 'R': case 'S': case 'c': case 'n': break;
      default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
  }
  // "wx" passes, while "rx" and "ax" are refused here, before a file is touched.
  if (exclusive && letters[0] != 'w') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string native = NativeFilePath(path);
  if (native.empty()) return nullptr;
  int oflags = O_NOCTTY | (plus ? O_RDWR : letters[0] == 'r' ? O_RDONLY : O_WRONLY);
  if (letters[0] == 'w') oflags |= O_CREAT | O_TRUNC;
  if (letters[0] == 'a') oflags |= O_CREAT | O_APPEND;
  if (exclusive) oflags |= O_EXCL | O_NOFOLLOW;
  if (closeOnExec) oflags |= O_CLOEXEC;
  if (privateFile) oflags |= O_NOFOLLOW;
  const int fd = OpenCounted(native, oflags, privateFile ? 0600 : 0666);
  if (fd < 0) {
    SetOpenError(errno, native);
    return nullptr;
  }
  struct stat st{};
  // Mode "r" can open a directory, and the failure would then show only at the first read, so it
  // is refused here.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The open descriptor keeps the data until the stream is closed. A failed unlink is ignored: the
  // caller still gets its stream, and the file stays.
  if (deleteOnClose) ::unlink(native.c_str());
  FILE* stream = ::fdopen(fd, StdioMode(letters[0], plus));
  if (stream == nullptr) {
    SetLastErrorFromErrno(errno);
    ::close(fd);
  }
  return stream;
}

namespace {

// Writes size bytes to fd through the one write loop and closes it: true when all went (the
// close included).
bool WriteAllAndClose(int fd, const void* data, size_t size) {
  size_t written = 0;
  // Bytes written before an error stay in the file. The first error wins: the one from close
  // counts only when the write itself succeeded. The descriptor is closed either way, so callers
  // must not close it again.
  int err = WriteFully(fd, data, size, kAtFilePosition, &written);
  // A close that fails reports data that never reached the file (NFS, quotas).
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0) return true;
  SetLastErrorFromErrno(err);
  return false;
}

// With O_APPEND the kernel moves to the current end of the file for each write, so several
// appenders do not write over one another.
constexpr int kPrivateAppend = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

}  // namespace

bool AppendToPrivateFile(const PathText& path, const void* data, size_t size) {
  const std::string native = NativeFilePath(path);
  if (native.empty()) return false;
  const int fd = OpenCounted(native, kPrivateAppend, 0600);
  if (fd < 0) {
    SetOpenError(errno, native);
    return false;
  }
  return WriteAllAndClose(fd, data, size);
}

namespace {

// Opens (creating it 0600) the file named by one component, no more, in an open directory, never
// through a link: the descriptor, or -1 with the last error and errno set.
int OpenPrivateAt(int directory, std::string_view name, int flags) {
  // openat ignores the directory when given an absolute path, and a slash or ".." could lead out
  // of it, so just a plain leaf name passes.
  if (directory < 0 || name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    SetLastError(ERROR_INVALID_NAME);
    errno = EINVAL;
    return -1;
  }
  // openat needs a NUL-terminated name, which a string_view does not promise.
  const std::string leaf(name);
  int fd = -1;
  if (const int injected = FsSeamEnter(FsOp::Open)) {
    errno = injected;
  } else {
    do {
      fd = ::openat(directory, leaf.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    // Setting the last error may change errno, so it is put back for the caller.
    const int err = errno;
    SetOpenError(err, leaf);
    errno = err;
  }
  return fd;
}

}  // namespace

bool AppendToPrivateFileAt(int directory, std::string_view name, const void* data, size_t size) {
  const int fd = OpenPrivateAt(directory, name, kPrivateAppend);
  return fd >= 0 && WriteAllAndClose(fd, data, size);
}

FILE* AppendPrivateStreamAt(int directory, std::string_view name) {
  // "a+" reads as well as appends, so the descriptor needs O_RDWR; fdopen would refuse a
  // write-only one.
  const int fd = OpenPrivateAt(directory, name, O_RDWR | O_APPEND);
  if (fd < 0) return nullptr;
  FILE* stream = OpenCrtStreamOnDescriptor(fd, "a+");
  if (stream == nullptr) ::close(fd);
  return stream;
}

// On success the stream owns fd. On failure fd stays open and remains the caller's, which lets
// OpenStandardStreamDuplicate try another mode on the same descriptor.
FILE* OpenCrtStreamOnDescriptor(int fd, std::string_view mode, int* err) {
  bool plus = false, valid = !mode.empty() && (mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a');
  for (size_t i = 1; valid && i < mode.size(); ++i) {
    if (mode[i] == '+') plus = true;
    else valid = mode[i] == 'b' || mode[i] == 't' || mode[i] == 'N' || mode[i] == 'T' || mode[i] == 'R' || mode[i] == 'S';
  }
  if (!valid || fd < 0) {
    if (err != nullptr) *err = EINVAL;
    SetLastError(fd < 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // glibc's fdopen sets O_APPEND itself for "a" modes and refuses a mode the descriptor's access
  // does not allow (EINVAL), which the standard-stream fallbacks rely on.
  FILE* stream = ::fdopen(fd, StdioMode(mode[0], plus));
  if (stream == nullptr) {
    // errno is handed out first, before setting the last error can change it.
    if (err != nullptr) *err = errno;
    SetLastErrorFromErrno(errno);
  }
  return stream;
}

FILE* ReopenReadStreamAt(FILE* source) {
  const int fd = source != nullptr ? ::fileno(source) : -1;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // ftello counts what the reader has consumed, not what stdio has read ahead. After 10 bytes of a
  // buffered read the descriptor's offset may already be 4096, yet this gives 10, and the new
  // stream starts there.
  const off_t position = ::ftello(source);
  if (position < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  if (const int injected = FsSeamEnter(FsOp::Open)) {
    SetLastErrorFromErrno(injected);
    return nullptr;
  }
  // The descriptor's own link opens a new description of the file, with an offset of its own; a
  // dup would share the offset.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const int copy = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
  if (copy < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  FILE* stream = OpenCrtStreamOnDescriptor(copy, "rb");
  if (stream == nullptr) {
    // The cleanup must not replace the error that explains the failure, so it is kept across the
    // close.
    const DWORD error = GetLastError();
    ::close(copy);
    SetLastError(error);
    return nullptr;
  }
  if (::fseeko(stream, position, SEEK_SET) != 0) {
    const int error = errno;
    ::fclose(stream);
    SetLastErrorFromErrno(error);
    return nullptr;
  }
  return stream;
}

int DuplicateDescriptor(int fd) {
  if (const int injected = FsSeamEnter(FsOp::Open)) {
    SetLastErrorFromErrno(injected);
    return -1;
  }
  // The copy shares the file offset and status flags with fd; only its close-on-exec flag is its
  // own.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) SetLastErrorFromErrno(errno);
  return copy;
}

FILE* OpenStandardStreamDuplicate(int fd) {
  if (const int injected = FsSeamEnter(FsOp::Open)) {
    SetLastErrorFromErrno(injected);
    return nullptr;
  }
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  // A write-only descriptor fails "a+" and "w+" with EINVAL and succeeds with "w"; a read-only one
  // fails all three. "w+" and "w" do not empty the file here, since fdopen does not truncate.
  for (const char* mode : {"a+", "w+", "w"}) {
    if (FILE* stream = OpenCrtStreamOnDescriptor(copy, mode)) return stream;
  }
  const DWORD error = GetLastError();
  ::close(copy);
  SetLastError(error);
  return nullptr;
}

int CrtStreamDescriptor(FILE* stream) { return stream != nullptr ? ::fileno(stream) : -1; }

bool GetCrtStreamFileSize(FILE* stream, uint64_t& size) {
  const int fd = CrtStreamDescriptor(stream);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The size is taken from the descriptor, so output still waiting in the stream's buffer is not
  // counted.
  FileInformation info;
  if (const int err = GetFileInformationOfDescriptor(fd, info)) {
    SetLastErrorFromErrno(err);
    return false;
  }
  size = info.size;
  return true;
}

bool SetCrtStreamEndOfFile(FILE* stream, uint64_t size) {
  const int fd = CrtStreamDescriptor(stream);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // This works on the descriptor, beneath the stream's buffer. A caller with unwritten output has
  // to flush it first if it is to land before the resize.
  return ResizeFile(fd, size);
}

namespace {

// The seam's verdict, else op() retried while interrupted: 0 or the errno.
template <class Op>
int Counted(FsOp seamOp, Op op) {
  // The seam is asked once per operation, so retries after EINTR do not count again. op has to
  // return 0 on success and leave the reason in errno otherwise.
  if (const int injected = FsSeamEnter(seamOp)) return injected;
  for (;;) {
    if (op() == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

bool Failed(int err) {
  // The fixed false lets callers write err == 0 || Failed(err), which touches the last error only
  // on failure.
  SetLastErrorFromErrno(err);
  return false;
}

}  // namespace

int ReadFully(int fd, void* data, size_t size, int64_t offset, size_t* done) {
  // A result of 0 with a short count means that the file ended first, so callers must look at done
  // as well as at the result.
  size_t total = 0;
  int err = FsSeamEnter(FsOp::Read);
  auto* p = static_cast<char*>(data);
  while (err == 0 && total < size) {
    // One call moves at most what a signed size can report.
    const size_t chunk = std::min<size_t>(size - total, SSIZE_MAX);
    // A negative offset reads at the descriptor's position and moves it; otherwise pread leaves
    // the position alone. With offset 100 and 30 bytes already read, the next call starts at 130.
    const ssize_t n = offset < 0 ? ::read(fd, p + total, chunk) : ::pread(fd, p + total, chunk, offset + int64_t(total));
    if (n > 0) {
      total += size_t(n);
    } else if (n == 0) {
      break;  // the end of the file
    } else if (errno != EINTR) {
      err = errno;
    }
  }
  if (done != nullptr) *done = total;
  if (err != 0) SetLastErrorFromErrno(err);
  return err;
}

int WriteFully(int fd, const void* data, size_t size, int64_t offset, size_t* done) {
  size_t total = 0;
  int err = FsSeamEnter(FsOp::Write);
  const auto* p = static_cast<const char*>(data);
  while (err == 0 && total < size) {
    const size_t chunk = std::min<size_t>(size - total, SSIZE_MAX);
    const ssize_t n =
        offset < 0 ? ::write(fd, p + total, chunk) : ::pwrite(fd, p + total, chunk, offset + int64_t(total));
    // A write that takes nothing from a non-empty chunk would repeat without end, so it is
    // reported as a full device. Interrupted writes go round again with total unchanged.
    if (n > 0) total += size_t(n);
    else if (n == 0) err = ENOSPC;
    else if (errno != EINTR) err = errno;
  }
  // The count is given on failure too, so the caller can tell how much went out before the error.
  if (done != nullptr) *done = total;
  if (err != 0) SetLastErrorFromErrno(err);
  return err;
}

int64_t SeekFile(int fd, int64_t distance, int whence) {
  const off_t position = ::lseek(fd, off_t(distance), whence);
  if (position >= 0) return position;
  const int err = errno;
  // Windows names a move before the start apart from other bad arguments; finding out must not
  // move the position, which a failed move leaves where it was.
  bool beforeStart = false;
  // EINVAL also stands for a bad whence, so the target is worked out again: in a 10-byte file,
  // SEEK_END with -11 has base 10, and -11 < -10 means before the start. Seeking by 0 from the
  // current position only queries it.
  if (err == EINVAL) {
    struct stat st{};
    const off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? ::lseek(fd, 0, SEEK_CUR)
                                                                   : (::fstat(fd, &st) == 0 ? st.st_size : -1);
    beforeStart = base >= 0 && distance < -int64_t(base);
  }
  if (beforeStart)
    SetLastError(ERROR_NEGATIVE_SEEK);
  else
    SetLastErrorFromErrno(err);
  return -1;
}

bool FlushFile(int fd) {
  // fsync covers what the kernel holds for the file, not output still in a stdio buffer above the
  // descriptor.
  const int err = Counted(FsOp::Flush, [fd] { return ::fsync(fd); });
  return err == 0 || Failed(err);
}

bool ResizeFile(int fd, uint64_t size) {
  // off_t is signed, so a larger size would turn negative. Growing a file fills it with zeros, and
  // the descriptor's position does not move.
  if (size > uint64_t(INT64_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const int err = Counted(FsOp::Resize, [fd, size] { return ::ftruncate(fd, off_t(size)); });
  return err == 0 || Failed(err);
}

namespace {

bool SetRangeLock(int fd, short type, uint64_t offset, uint64_t length) {
  // The end of the range must stay within INT64_MAX. Subtracting offset, already known to be in
  // range, avoids the overflow that offset + length could have.
  if (offset > uint64_t(INT64_MAX) || length > uint64_t(INT64_MAX) - offset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Zeroing matters beyond tidiness: open-file-description locks require l_pid to be 0.
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t(offset);
  lock.l_len = off_t(length);
  // The lock belongs to the open file description, not to the process. Two separate opens in one
  // process conflict, duplicated descriptors share the lock, and it ends when the last of them
  // closes. F_OFD_SETLK does not wait.
  const int err = Counted(FsOp::Lock, [fd, &lock] { return ::fcntl(fd, F_OFD_SETLK, &lock); });
  if (err == 0) return true;
  // Another open holds the range: LockFileEx's refusal when it is not to wait.
  if (err == EAGAIN || err == EACCES) {
    SetLastError(ERROR_LOCK_VIOLATION);
    return false;
  }
  return Failed(err);
}

}  // namespace

// An exclusive lock needs a descriptor open for writing, a shared one a descriptor open for
// reading. A length of 0 reaches to the end of the file, however far it grows.
bool LockFileRange(int fd, uint64_t offset, uint64_t length, bool exclusive) {
  return SetRangeLock(fd, exclusive ? F_WRLCK : F_RDLCK, offset, length);
}

bool UnlockFileRange(int fd, uint64_t offset, uint64_t length) { return SetRangeLock(fd, F_UNLCK, offset, length); }

int CreateHeldLockFile(const PathText& path) {
  const std::string native = NativeFilePath(path);
  if (native.empty()) return -1;
  // With O_EXCL an existing file makes this fail with ERROR_FILE_EXISTS. O_RDWR is needed because
  // the exclusive lock below requires write access.
  const int fd = OpenCounted(native, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetOpenError(errno, native);
    return -1;
  }
  // Offset 0 and length 0 lock the whole file. If that fails, the file just created is removed
  // again and the lock's error is kept for the caller.
  if (!LockFileRange(fd, 0, 0, true)) {
    const DWORD error = GetLastError();
    ::unlink(native.c_str());
    ::close(fd);
    SetLastError(error);
    return -1;
  }
  return fd;
}

bool LockFileIsHeld(const PathText& path) {
  const std::string native = NativeFilePath(path);
  if (native.empty()) return false;
  const int fd = OpenCounted(native, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno != ENOENT;  // present but not ours to open (a link, no rights): held
  struct flock probe{};
  // A write lock conflicts with every other lock, so asking about one finds shared holders too.
  // The query sets no lock and changes l_type to F_UNLCK when the range is free. Because the probe
  // has its own open, it also sees a lock held by this process.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const int err = Counted(FsOp::Lock, [fd, &probe] { return ::fcntl(fd, F_OFD_GETLK, &probe); });
  ::close(fd);
  // A query that fails counts as held, which keeps the file from being removed below.
  if (err != 0) return true;
  if (probe.l_type != F_UNLCK) return true;
  // Its holder is gone (a crash): the file names no one.
  if (FsSeamEnter(FsOp::Unlink) == 0) ::unlink(native.c_str());
  return false;
}

void ReleaseLockFile(const PathText& path, int fd) {
  // A caller that never got the lock has a negative fd, and the file may then belong to another
  // holder, so it is left alone.
  if (fd < 0) return;
  const std::string native = NativeFilePath(path);
  // The name is removed while the lock is still held. After the close, another process could
  // already have put its own lock file there, and the unlink would take that one away.
  if (!native.empty() && FsSeamEnter(FsOp::Unlink) == 0) ::unlink(native.c_str());
  ::close(fd);
}

bool ReadFileTimes(int fd, FileTimes& out) {
  struct stat st{};
  const int err = Counted(FsOp::Stat, [fd, &st] { return ::fstat(fd, &st); });
  if (err != 0) return Failed(err);
  out.accessNanoseconds = int64_t{st.st_atim.tv_sec} * 1000000000 + st.st_atim.tv_nsec;
  out.modificationNanoseconds = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

bool WriteFileTimes(int fd, const FileTimes& times) {
  auto split = [](int64_t ns) {
    // Division rounds toward zero, but tv_nsec must lie between 0 and 999999999. A time of -1 ns
    // first splits into 0 s and -1 ns, then becomes -1 s and 999999999 ns.
    int64_t sec = ns / 1000000000, rest = ns % 1000000000;
    if (rest < 0) rest += 1000000000, --sec;
    return timespec{static_cast<time_t>(sec), static_cast<long>(rest)};
  };
  // futimens expects the access time first and the modification time second.
  const struct timespec both[2] = {split(times.accessNanoseconds), split(times.modificationNanoseconds)};
  const int err = Counted(FsOp::SetTimes, [fd, &both] { return ::futimens(fd, both); });
  return err == 0 || Failed(err);
}

bool AddFileModeBits(int fd, uint32_t bits) {
  // Permission bits already set stay set: mode 0644 with bits 0111 becomes 0755.
  struct stat st{};
  int err = Counted(FsOp::Stat, [fd, &st] { return ::fstat(fd, &st); });
  if (err != 0) return Failed(err);
  // Only the permission bits: set-id and sticky bits are dropped, never added.
  const mode_t mode = (st.st_mode & 0777) | mode_t(bits & 0777);
  err = Counted(FsOp::Chmod, [fd, mode] { return ::fchmod(fd, mode); });
  return err == 0 || Failed(err);
}

bool CopyFileTimes(int fromFd, int toFd) {
  FileTimes times;
  return ReadFileTimes(fromFd, times) && WriteFileTimes(toFd, times);
}

namespace {

constexpr const char kAccessAclName[] = "system.posix_acl_access";

// The ACL's bytes from getxattr: 0 with acl empty when the file or its file system has none.
template <class Get>
int ReadAcl(std::string& acl, Get get) {
  acl.clear();
  if (const int injected = FsSeamEnter(FsOp::Xattr)) return injected;
  for (;;) {
    // A size of zero asks only for the length. The value may change before the second call: a
    // longer one gives ERANGE and another round, a shorter one is cut to the bytes received, and a
    // removed one counts as none.
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
    acl.resize(size_t(size));
    const ssize_t got = get(acl.data(), acl.size());
    if (got >= 0) {
      acl.resize(size_t(got));
      return 0;
    }
    if (errno != ERANGE) return errno == ENODATA ? (acl.clear(), 0) : errno;  // grown meanwhile: ask again
  }
}

}  // namespace

bool GetFileRights(const PathText& path, FileRights& out) {
  const std::string native = NativeFilePath(path);
  if (native.empty()) return false;
  struct stat st{};
  // Both stat and getxattr follow symbolic links, so the mode and the ACL are those of the link's
  // target.
  int err = Counted(FsOp::Stat, [&] { return ::stat(native.c_str(), &st); });
  if (err != 0) {
    SetLastErrorForPath(err, native);
    return false;
  }
  // The result is gathered in a local, so out changes only when everything could be read.
  FileRights rights;
  rights.user = st.st_uid;
  rights.group = st.st_gid;
  rights.mode = st.st_mode & 07777;
  err = ReadAcl(rights.acl, [&](char* buffer, size_t size) {
    return ::getxattr(native.c_str(), kAccessAclName, buffer, size);
  });
  if (err != 0) return Failed(err);
  out = std::move(rights);
  return true;
}

bool SetFileRights(const PathText& path, const FileRights& rights) {
  const std::string native = NativeFilePath(path);
  if (native.empty()) return false;
  // Read access is not needed to change rights; a file the owner may only write opens that way.
  int fd = OpenCounted(native, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = OpenCounted(native, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorForPath(errno, native);
    return false;
  }
  struct stat st{};
  int err = ::fstat(fd, &st) == 0 ? 0 : errno;
  // The order of the steps matters. Changing the owner can clear the set-id bits, so it comes
  // before fchmod; fchmod rewrites the mask of an existing ACL, so the ACL comes last.
  if (err == 0 && (st.st_uid != rights.user || st.st_gid != rights.group)) {
    // Only a privileged process gives a file away; without the privilege the owner stays and
    // the group, which the owner may set to one of its own groups, is tried alone.
    if (::fchown(fd, rights.user, rights.group) != 0) {
      err = errno;
      if (err == EPERM && st.st_gid != rights.group) err = ::fchown(fd, uid_t(-1), rights.group) == 0 ? 0 : errno;
      // A refusal for lack of privilege is tolerated, and mode and ACL are still applied. Other
      // errors end the work here.
      if (err == EPERM) err = 0;
    }
  }
  if (err == 0) err = Counted(FsOp::Chmod, [&] { return ::fchmod(fd, mode_t(rights.mode & 07777)); });
  if (err == 0) {
    err = FsSeamEnter(FsOp::Xattr);
    if (err == 0 && !rights.acl.empty() &&
        ::fsetxattr(fd, kAccessAclName, rights.acl.data(), rights.acl.size(), 0) != 0)
      err = errno;
    // An empty acl means that the file is to end up without one, so finding none, or a file system
    // that has no ACLs, is already the wanted state.
    if (err == 0 && rights.acl.empty() && ::fremovexattr(fd, kAccessAclName) != 0 && errno != ENODATA &&
        errno != ENOTSUP)
      err = errno;
  }
  ::close(fd);
  return err == 0 || Failed(err);
}

}  // namespace vek::platform
