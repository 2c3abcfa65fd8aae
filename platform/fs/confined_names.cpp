// Confined names: text rules, then openat2 with RESOLVE_BENEATH (glibc 2.36 has no wrapper).
#include "platform/fs/confined_names.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fs/fs_seam.h"
#include "platform/fs/path_map.h"
#include "platform/system/errors.h"

namespace vek::platform {

namespace {

// Creates, opens and deletes entries under one open directory while keeping name resolution
// beneath it. A name is first split into components by text rules alone, then joined again with
// '/' and resolved by the kernel, which checks the links on the way. OpenFile, MakeDirectories and
// RemoveFile share that sequence and the descriptor set by ConfinedDirectory::Open; without it, an
// acceptable name gives E_UNEXPECTED. Where FsSeamEnter returns nonzero, the value is taken as an
// errno and the system call it precedes is skipped.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The components of name, "." and empty ones dropped; false when the text rules refuse it.
bool SplitConfined(std::string_view name, std::vector<std::string_view>& parts) {
  // The parts are views into name's characters, so name must outlive them.
  parts.clear();
  if (name.empty()) return true;
  if (IsSeparator(name[0])) return false;  // rooted, UNC, "\\?\"
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return false;  // a drive, relative or not
  if (name.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  // The bound includes name.size(), so a trailing separator gives one last empty part, which is
  // dropped: "a//./b\" yields "a" and "b".
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    // Only a whole ".." component is refused, even in "a/../b", which would stay inside; "..x" is
    // an ordinary name.
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return true;
}

std::string Join(const std::vector<std::string_view>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out.append(parts[i]);
  }
  return out;
}

HRESULT FromErrno(int err) {
  // A link leading out (EXDEV) or a magic link (ELOOP) is the confinement's refusal.
  if (err == EXDEV || err == ELOOP) return E_ACCESSDENIED;
  return HRESULT_FROM_WIN32(Win32FromErrno(err));
}

int OpenBeneath(int dirFd, const std::string& path, int flags, mode_t mode, int* err) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2 fails with EINVAL when a mode comes with flags that create nothing, where open would
  // ignore it.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN means that a rename or mount during the lookup left the beneath check undecided, so
    // the same call is repeated.
    if (errno == EINTR || errno == EAGAIN) continue;
    *err = errno;
    return -1;
  }
}

// Makes the first count components of parts beneath dirFd; 0 or the errno.
int MakeParents(int dirFd, const std::vector<std::string_view>& parts, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Each prefix is resolved from dirFd again: "a/b/c" is walked as "a", "a/b", "a/b/c", so a
    // link at any level meets the beneath check.
    const std::string prefix = Join(parts, i + 1);
    int err = 0;
    int fd = OpenBeneath(dirFd, prefix, O_PATH | O_DIRECTORY, 0, &err);
    if (fd < 0 && err == ENOENT) {
      int parent = dirFd;
      if (i > 0) {
        // mkdirat has no RESOLVE_BENEATH of its own, so the parent is opened confined and mkdirat
        // gets a single component.
        parent = OpenBeneath(dirFd, Join(parts, i), O_PATH | O_DIRECTORY, 0, &err);
        if (parent < 0) return err;
      }
      const std::string component(parts[i]);
      err = FsSeamEnter(FsOp::MakeDirectory);
      // EEXIST is accepted because another process may have made the directory meanwhile. It may
      // also be a file or a dangling link, which the O_DIRECTORY open that follows turns into an
      // error.
      if (err == 0 && ::mkdirat(parent, component.c_str(), 0777) != 0 && errno != EEXIST) err = errno;
      if (parent != dirFd) ::close(parent);
      if (err != 0) return err;
      fd = OpenBeneath(dirFd, prefix, O_PATH | O_DIRECTORY, 0, &err);
    }
    if (fd < 0) return err;
    ::close(fd);
  }
  return 0;
}

}  // namespace

HRESULT CheckConfinedName(std::string_view name) {
  std::vector<std::string_view> parts;
  if (!SplitConfined(name, parts)) return E_ACCESSDENIED;
  // No parts left, as for "" or "./", means the name is the target itself.
  return parts.empty() ? E_INVALIDARG : S_OK;
}

HRESULT CheckConfinedName(std::u16string_view name) { return CheckConfinedName(PathUtf16ToUtf8(name)); }

ConfinedDirectory::~ConfinedDirectory() {
  if (dirFd_ >= 0) ::close(dirFd_);
}

HRESULT ConfinedDirectory::Open(const PathText& target) {
  // The old target is closed first, so a failed Open leaves the object without a directory instead
  // of on the previous one.
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = -1;
  NativePath mapped;
  if (const DWORD error = MapPath(target, mapped); error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  if (const int injected = FsSeamEnter(FsOp::OpenDirectory)) return FromErrno(injected);
  dirFd_ = ::open(mapped.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return dirFd_ >= 0 ? S_OK : FromErrno(errno);
}

int ConfinedDirectory::OpenFile(std::string_view name, int flags, mode_t mode, bool makeParents, HRESULT* result) {
  std::vector<std::string_view> parts;
  HRESULT hr = S_OK;
  int fd = -1;
  if (!SplitConfined(name, parts)) {
    hr = E_ACCESSDENIED;
  } else if (parts.empty()) {
    hr = E_INVALIDARG;
  } else if (dirFd_ < 0) {
    hr = E_UNEXPECTED;
  } else {
    // The last component is left to the open below, and parts is not empty here, so the
    // subtraction cannot wrap. Directories already made stay when a later step fails.
    int err = makeParents ? MakeParents(dirFd_, parts, parts.size() - 1) : 0;
    if (err == 0) err = FsSeamEnter(FsOp::Open);
    if (err == 0) fd = OpenBeneath(dirFd_, Join(parts, parts.size()), flags, mode, &err);
    if (fd < 0) hr = FromErrno(err);
  }
  if (result != nullptr) *result = hr;
  return fd;
}

int ConfinedDirectory::OpenFile(std::u16string_view name, int flags, mode_t mode, bool makeParents,
                                HRESULT* result) {
  // The converted text is a temporary that lives until the call returns, long enough for the views
  // taken of it.
  return OpenFile(std::string_view(PathUtf16ToUtf8(name)), flags, mode, makeParents, result);
}

HRESULT ConfinedDirectory::MakeDirectories(std::string_view name) {
  std::vector<std::string_view> parts;
  if (!SplitConfined(name, parts)) return E_ACCESSDENIED;
  if (parts.empty()) return E_INVALIDARG;
  if (dirFd_ < 0) return E_UNEXPECTED;
  const int err = MakeParents(dirFd_, parts, parts.size());
  return err == 0 ? S_OK : FromErrno(err);
}

HRESULT ConfinedDirectory::RemoveFile(std::string_view name) {
  std::vector<std::string_view> parts;
  if (!SplitConfined(name, parts)) return E_ACCESSDENIED;
  if (parts.empty()) return E_INVALIDARG;
  if (dirFd_ < 0) return E_UNEXPECTED;
  int err = 0;
  int parent = dirFd_;
  if (parts.size() > 1) {
    parent = OpenBeneath(dirFd_, Join(parts, parts.size() - 1), O_PATH | O_DIRECTORY, 0, &err);
    // A missing parent, or a file in a parent's place, means that nothing has this name.
    if (parent < 0) return err == ENOENT || err == ENOTDIR ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : FromErrno(err);
  }
  const std::string leaf(parts.back());
  HRESULT hr = S_OK;
  struct stat st{};
  err = FsSeamEnter(FsOp::Stat);
  // Not following links makes a link to a directory count as a link, which is unlinked, rather
  // than as a directory giving S_FALSE.
  if (err == 0 && ::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) err = errno;
  if (err == ENOENT || err == ENOTDIR) {
    hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  } else if (err != 0) {
    hr = FromErrno(err);
  } else if (S_ISDIR(st.st_mode)) {
    hr = S_FALSE;
  } else {
    // A file nobody may write: made writable first, as a Windows read-only file must be.
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
      // Only the owner's write bit decides this. fchmodat follows links, so the regular-file test
      // above keeps a link's target from being changed.
      err = FsSeamEnter(FsOp::Chmod);
      if (err == 0 && ::fchmodat(parent, leaf.c_str(), 0744, 0) != 0) err = errno;
    }
    if (err == 0) err = FsSeamEnter(FsOp::Unlink);
    if (err == 0 && ::unlinkat(parent, leaf.c_str(), 0) != 0) err = errno;
    if (err != 0) hr = FromErrno(err);
  }
  // parent may be dirFd_ itself, which the object still owns and must keep open.
  if (parent != dirFd_) ::close(parent);
  return hr;
}

HRESULT ConfinedDirectory::RemoveFile(std::u16string_view name) {
  return RemoveFile(std::string_view(PathUtf16ToUtf8(name)));
}

}  // namespace vek::platform
