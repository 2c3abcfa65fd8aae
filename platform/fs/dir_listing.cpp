// Directory listing over getdents64 and the '*'/'?' matcher.
#include "platform/fs/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unicode/uchar.h>

#include <cerrno>
#include <cstring>

#include "platform/system/errors.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/fs_seam.h"
#include "platform/fs/path_map.h"

namespace vek::platform {

namespace {

// Lists a directory by reading kernel entries in blocks and repacking them as a chain of
// FileDirectoryInformation records in the caller's buffer. NextEntry hands out one entry at a time
// from the kernel block, and Query filters and packs them, keeping an entry that does not fit for
// the next call. The listing gives only names, inodes and kinds, so FillRecord and EntryIsFile ask
// for the rest by name, relative to the open descriptor. Open must come first; position, pending
// entry and buffers are shared state, so calls on one object must not overlap.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

char16_t Fold(char16_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<char16_t>(c - 32) : c;
  // Surrogates are left alone, so characters outside the 16-bit range match only in the same case.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  return static_cast<char16_t>(u_toupper(c));
}

std::u16string Folded(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = Fold(c);
  return out;
}

// Greedy match with one back-track point (the last '*'): O(pattern x name) steps, no memory.
bool MatchFolded(std::u16string_view p, std::u16string_view n, bool ignoreCase) {
  // starP and starN remember the last '*' and where its match ends. For "*ab" on "aab", the 'b'
  // fails at the second 'a', the star takes one more unit, and the retry from index 1 succeeds.
  // '?' takes one UTF-16 unit, and "*.*" needs a real dot.
  size_t pi = 0, ni = 0, starP = std::u16string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == u'*') {
      starP = pi++;
      starN = ni;
    } else if (pi < p.size() && (p[pi] == u'?' || (ignoreCase ? Fold(p[pi]) == Fold(n[ni]) : p[pi] == n[ni]))) {
      ++pi;
      ++ni;
    } else if (starP != std::u16string_view::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  return pi == p.size();
}

constexpr uint32_t RecordSize(size_t nameUnits) {
  // Rounds up to a multiple of 8 so the next record's 64-bit fields stay aligned: 70 bytes take
  // 72.
  return static_cast<uint32_t>((offsetof(FileDirectoryInformation, FileName) + nameUnits * 2 + 7) & ~size_t{7});
}

}  // namespace

bool MatchFileName(std::u16string_view pattern, std::u16string_view name, bool ignoreCase) {
  return MatchFolded(pattern, name, ignoreCase);
}

NativeDirectory::~NativeDirectory() { Close(); }

void NativeDirectory::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Without this reset, a reopened object would serve entries left from the former directory.
  kernelUsed_ = kernelPos_ = 0;
  ended_ = pending_ = false;
}

bool NativeDirectory::Open(const PathText& directory) {
  Close();
  NativePath native;
  if (MapPath(directory, native) != ERROR_SUCCESS) return false;
  int fd = -1;
  int err = FsSeamEnter(FsOp::OpenDirectory);
  if (err == 0) {
    do {
      fd = ::open(native.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) err = errno;
  }
  if (fd < 0) {
    struct stat st{};
    // "f/" fails with ENOTDIR itself; the file is "f".
    std::string named = native.path;
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    // When an earlier component is the file, as in "f/x", stat fails too and the general path
    // error is used.
    if (err == ENOTDIR && ::stat(named.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      SetLastError(ERROR_DIRECTORY);
    else
      SetLastErrorForPath(err, native.path);
    return false;
  }
  fd_ = fd;
  if (kernel_.empty()) kernel_.resize(kDirectoryBlockSize);
  return true;
}

DWORD NativeDirectory::NextEntry(Entry& entry, bool& end) {
  end = false;
  while (kernelPos_ >= kernelUsed_) {
    // Remembered from the read that returned 0, so later calls report the end without asking the
    // kernel again.
    if (ended_) {
      end = true;
      return ERROR_SUCCESS;
    }
    if (const int injected = FsSeamEnter(FsOp::ReadDirectory)) return LastErrorFromErrno(injected);
    const long n = ::syscall(SYS_getdents64, fd_, kernel_.data(), kernel_.size());
    if (n < 0) {
      // EINVAL: the block holds not even one record; try again with twice the room.
      if (errno == EINVAL && kernel_.size() < (size_t{1} << 24)) {
        // The block is read again only once all its entries are used, so resizing loses none.
        // Doubling stops once it has reached 16 MiB.
        kernel_.resize(kernel_.size() * 2);
        continue;
      }
      if (errno == EINTR) continue;
      return LastErrorFromErrno(errno);
    }
    kernelUsed_ = static_cast<size_t>(n);
    kernelPos_ = 0;
    if (n == 0) ended_ = true;
  }
  const auto* d = reinterpret_cast<const LinuxDirent64*>(kernel_.data() + kernelPos_);
  kernelPos_ += d->d_reclen;
  // The kernel's "." and ".." entries come through here like any other name.
  entry.name = PathUtf8ToUtf16(d->d_name);
  entry.inode = d->d_ino;
  entry.type = d->d_type;
  return ERROR_SUCCESS;
}

DWORD NativeDirectory::Query(void* buffer, uint32_t size, std::u16string_view pattern, bool restart,
                             bool singleEntry, uint32_t& bytesReturned) {
  bytesReturned = 0;
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  // The kernel offset, the buffered block and the pending entry must be reset together, or old
  // entries would precede the restarted listing.
  if (restart) {
    ::lseek(fd_, 0, SEEK_SET);
    kernelUsed_ = kernelPos_ = 0;
    ended_ = pending_ = false;
  }
  foldedPattern_ = Folded(pattern);
  auto* out = static_cast<std::byte*>(buffer);
  FileDirectoryInformation* last = nullptr;
  uint32_t used = 0;
  for (;;) {
    if (!pending_) {
      bool end = false;
      if (const DWORD error = NextEntry(entry_, end); error != ERROR_SUCCESS) {
        if (used > 0) break;  // deliver what we have; the error comes again on the next query
        return error;
      }
      if (end) break;
      if (!foldedPattern_.empty() && !MatchFolded(foldedPattern_, entry_.name, true)) continue;
      // The entry stays pending until it is written. On a later call it is not matched again, even
      // if the pattern has changed.
      pending_ = true;
    }
    const uint32_t need = RecordSize(entry_.name.size());
    if (need > size - used) {
      // Not even one record fits. The entry stays pending, so a call with a larger buffer and no
      // restart continues with it.
      if (used == 0) return ERROR_MORE_DATA;
      break;
    }
    auto* record = reinterpret_cast<FileDirectoryInformation*>(out + used);
    std::memset(record, 0, need);
    record->FileIndex = static_cast<uint32_t>(entry_.inode);
    // An unknown kind is stored as 0, which EntryIsFile takes as a request to look the entry up.
    record->FileAttributes = entry_.type == DT_DIR       ? FILE_ATTRIBUTE_DIRECTORY
                             : entry_.type == DT_LNK     ? FILE_ATTRIBUTE_REPARSE_POINT
                             : entry_.type == DT_UNKNOWN ? 0
                                                         : FILE_ATTRIBUTE_NORMAL;
    record->FileNameLength = static_cast<uint32_t>(entry_.name.size() * 2);
    std::memcpy(record->FileName, entry_.name.data(), entry_.name.size() * 2);
    // The previous record is linked only once its successor exists, so the last one keeps the 0
    // that ends the chain. With a first record of 80 bytes, its offset becomes 80.
    if (last != nullptr) last->NextEntryOffset = static_cast<uint32_t>(reinterpret_cast<std::byte*>(record) - reinterpret_cast<std::byte*>(last));
    last = record;
    used += need;
    pending_ = false;
    if (singleEntry) break;
  }
  if (used == 0) return ERROR_NO_MORE_FILES;
  bytesReturned = used;
  return ERROR_SUCCESS;
}

DWORD NativeDirectory::FillRecord(FileDirectoryInformation& record) const {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  const std::string name = PathUtf16ToUtf8(std::u16string_view(record.FileName, record.FileNameLength / 2));
  FileInformation info;
  // The record is changed only after this succeeds, so a failure leaves it as the listing gave it.
  if (const int err = GetFileInformationAt(fd_, name.c_str(), info)) return LastErrorFromErrno(err);
  record.CreationTime = static_cast<int64_t>(info.creationTime);
  record.LastAccessTime = static_cast<int64_t>(info.lastAccessTime);
  record.LastWriteTime = static_cast<int64_t>(info.lastWriteTime);
  record.ChangeTime = static_cast<int64_t>(info.changeTime);
  record.EndOfFile = static_cast<int64_t>(info.size);
  // Derived from the size in 4096-byte steps, not from the blocks in use: 5000 gives 8192 and 0
  // stays 0.
  record.AllocationSize = static_cast<int64_t>((info.size + 4095) & ~uint64_t{4095});
  record.FileAttributes = info.attributes;
  return ERROR_SUCCESS;
}

DWORD NativeDirectory::EntryIsFile(const FileDirectoryInformation& record, bool& file) const {
  file = false;
  const DWORD attributes = record.FileAttributes;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_SUCCESS;
  // A plain kind from the listing is enough, which saves a system call for ordinary files.
  if (attributes != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    file = true;
    return ERROR_SUCCESS;
  }
  // A kind the listing did not give, or a link, whose target decides.
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  const std::string name = PathUtf16ToUtf8(std::u16string_view(record.FileName, record.FileNameLength / 2));
  struct stat st{};
  if (const int injected = FsSeamEnter(FsOp::Stat)) return LastErrorFromErrno(injected);
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastErrorFromErrno(errno);
  if (S_ISLNK(st.st_mode)) {
    // A dangling link is a file, as its status record says.
    struct stat target{};
    // The second call follows the link: only a link that reaches a directory is not a file.
    file = !(::fstatat(fd_, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode));
    return ERROR_SUCCESS;
  }
  file = !S_ISDIR(st.st_mode);
  return ERROR_SUCCESS;
}

DWORD NativeDirectory::QueryGrowing(std::vector<std::byte>& block, std::u16string_view pattern, bool restart,
                                    bool singleEntry, uint32_t& bytesReturned) {
  if (block.empty()) block.resize(kDirectoryBlockSize);
  for (;;) {
    const DWORD error = Query(block.data(), static_cast<uint32_t>(block.size()), pattern, restart, singleEntry,
                              bytesReturned);
    if (error != ERROR_MORE_DATA) return error;
    restart = false;  // the pending entry is kept; a restart would lose the place
    // The block keeps its larger size for the caller's next queries.
    block.resize(block.size() * 2);
  }
}

}  // namespace vek::platform
