// The native directory listing: getdents64 blocks turned into FILE_DIRECTORY_INFORMATION
// records (the layout of the system's directory query), filtered by a '*'/'?' name pattern.
// A listing is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include "platform/fs/path_text.h"

namespace vek::platform {

// FILE_DIRECTORY_INFORMATION: times are FILETIMEs, the name is FileNameLength bytes of UTF-16
// without a NUL; records are 8-byte aligned and chained by NextEntryOffset (0 on the last).
struct FileDirectoryInformation {
  uint32_t NextEntryOffset;
  uint32_t FileIndex;
  int64_t CreationTime;
  int64_t LastAccessTime;
  int64_t LastWriteTime;
  int64_t ChangeTime;
  int64_t EndOfFile;
  int64_t AllocationSize;
  uint32_t FileAttributes;
  uint32_t FileNameLength;
  char16_t FileName[1];
};
static_assert(offsetof(FileDirectoryInformation, FileName) == 64);

inline constexpr uint32_t kDirectoryBlockSize = 32384;  // the first block of a listing

// The file-name matcher of the listing: '*' any run of units, '?' one unit, everything else
// itself; ignoreCase folds by simple upper-casing (the system's filter), otherwise exact (the
// re-check). Linear in memory, at most O(pattern x name) steps.
VEK_API bool MatchFileName(std::u16string_view pattern, std::u16string_view name, bool ignoreCase);

class VEK_API NativeDirectory {
 public:
  NativeDirectory() = default;
  NativeDirectory(const NativeDirectory&) = delete;
  NativeDirectory& operator=(const NativeDirectory&) = delete;
  ~NativeDirectory();

  // Opens a directory for listing; false with the last error: ERROR_FILE_NOT_FOUND (2),
  // ERROR_PATH_NOT_FOUND (3), ERROR_ACCESS_DENIED (5), ERROR_DIRECTORY (267) for a file.
  bool Open(const PathText& directory);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Writes the records of the next entries whose names match pattern (case-insensitive; empty:
  // every entry, "." and ".." included) into buffer, at most one with singleEntry; restart starts
  // from the first entry again. Answers ERROR_SUCCESS with bytesReturned, ERROR_NO_MORE_FILES (18)
  // at the end, ERROR_MORE_DATA when the next record does not fit size (nothing is consumed), or
  // the error. Names, FileIndex and the kind are filled (FILE_ATTRIBUTE_DIRECTORY, _REPARSE_POINT
  // for a link, _NORMAL for any other kind, 0 where the file system gives none); FillRecord adds
  // the rest.
  DWORD Query(void* buffer, uint32_t size, std::u16string_view pattern, bool restart, bool singleEntry,
              uint32_t& bytesReturned);

  // Fills attributes, times and sizes of a record Query wrote (fstatat on its name); ERROR_SUCCESS
  // or the error (the entry may have gone since).
  DWORD FillRecord(FileDirectoryInformation& record) const;

  // Whether the entry of a record is a file as its status record counts one: anything but a
  // directory, a link by its target (a dangling link is a file). Answered from the kind Query
  // wrote where it says enough, else from fstatat on the name (the error if the entry is gone).
  DWORD EntryIsFile(const FileDirectoryInformation& record, bool& file) const;

  // Query into block, doubling block while the next record does not fit it.
  DWORD QueryGrowing(std::vector<std::byte>& block, std::u16string_view pattern, bool restart, bool singleEntry,
                     uint32_t& bytesReturned);

 private:
  struct Entry {
    std::u16string name;
    uint64_t inode = 0;
    unsigned char type = 0;
  };
  DWORD NextEntry(Entry& entry, bool& end);

  int fd_ = -1;
  std::vector<char> kernel_;  // getdents64 block
  size_t kernelUsed_ = 0, kernelPos_ = 0;
  bool ended_ = false;
  bool pending_ = false;  // entry_ was read but not yet delivered
  Entry entry_;
  std::u16string foldedPattern_;
};

}  // namespace vek::platform
