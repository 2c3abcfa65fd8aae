// The layer's one replacing write: new content streamed into a fresh temporary file beside the
// target and put over it with one rename, so the target holds its old or its new content whole at
// every moment, also after a crash (both the file and the directory are synced).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include <veksys/export.h>

#include "platform/fs/path_text.h"

namespace vek::platform {

// One replacement, Begin .. Write* .. Commit. The temporary name is the target's name, ".tmp." and
// 16 random hexadecimal digits (getrandom), created with O_CREAT | O_EXCL | O_NOFOLLOW, so a taken
// or planted name is never reused or followed; RemoveStaleReplacements clears those a crash left.
// An unnamed temporary (Temporary::kUnnamed) is an O_TMPFILE file in the directory, linked under
// the target's name at Commit: no name exists until the file is whole, a crash leaves nothing, and
// a new target costs one directory insertion instead of two and a removal. Where the name exists by
// then, the file is linked under a temporary name and renamed over it as above; a file system
// without O_TMPFILE (or no /proc for the link) gets a named temporary from the start.
// A failure at any step, Abandon and the destructor remove the temporary file and leave the target
// as it was. Every failing call sets the Win32 last error and keeps the errno (Errno). Each step
// passes the seam: Open, Write (each Write), Flush (file fsync), Link (an unnamed temporary's
// links), Rename, Flush (directory fsync), Unlink (a removed temporary). Not thread-safe;
// move-only.
class VEK_API ReplacingWriter {
 public:
  static constexpr char kTemporaryInfix[] = ".tmp.";

  // kNamed for callers that open the temporary file again by its name (TemporaryName).
  enum class Temporary { kNamed, kUnnamed };

  ReplacingWriter() = default;
  ReplacingWriter(const ReplacingWriter&) = delete;
  ReplacingWriter& operator=(const ReplacingWriter&) = delete;
  ~ReplacingWriter();

  // Starts replacing target (Windows or Linux form). mode is the new file's mode under the umask:
  // 0666 for documents, as fopen's "wb" makes them; 0600 for private files.
  bool Begin(const PathText& target, mode_t mode = 0666, Temporary temporary = Temporary::kNamed);
  // The same for name (one component) in an open directory, which the caller keeps open until the
  // replacement ends: a renamed or replaced path component cannot redirect the write.
  bool BeginAt(int dirFd, std::string_view name, mode_t mode, Temporary temporary = Temporary::kNamed);

  bool Write(const void* data, size_t size);
  // The temporary file's descriptor, for callers that write or copy into it themselves; -1 when
  // no replacement is under way.
  int Descriptor() const { return fd_; }

  // kSynced: the file and (after the rename) its directory are synced, so the new content also
  // survives a system crash. kUnsynced: no sync, for copies that can be made again (extracted
  // files): a failure of the writer still leaves the old content whole, a system crash may not.
  enum class Durability { kSynced, kUnsynced };
  // (fsync), close, one rename over the target (an unnamed temporary: its link under the target's
  // name), (fsync of the directory). True once the file has the name (a failing directory sync is
  // then only reported through Errno, not undone).
  bool Commit(Durability durability = Durability::kSynced);
  void Abandon();

  int Errno() const { return errno_; }
  // The temporary name in its directory; empty for an unnamed temporary.
  const std::string& TemporaryName() const { return temporary_; }

 private:
  bool Fail(int err);
  void Release();
  bool PickTemporaryName();
  bool LinkUnnamed();
  int LinkAs(const char* name);

  int dirFd_ = -1;
  bool ownDir_ = false;
  int fd_ = -1;
  bool unnamed_ = false;
  std::string name_, temporary_;
  int errno_ = 0;
};

// Puts the finished file source over target in one rename (the layer's only replacing one) and
// syncs target's directory: the replacement for files written by other means than
// ReplacingWriter, which must already be synced. Both in one directory or one file system.
// False with the last error set, target as it was. Passes FsOp::Rename, then FsOp::Flush.
VEK_API bool RenameOver(const PathText& source, const PathText& target);

// Removes the temporary files that replacements of name in dirFd left behind (a crash between
// Begin and Commit).
VEK_API void RemoveStaleReplacements(int dirFd, std::string_view name);

}  // namespace vek::platform
