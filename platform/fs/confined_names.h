// Names kept under a target directory: what extraction from zip files, bundles and archives may
// create. A name is relative to the target, '/' and '\' both separating; it is refused
// (E_ACCESSDENIED) when it holds a ".." component, starts with a separator (so also a UNC or a
// "\\?\" form), starts with a drive ("C:x", "C:\x") or holds a NUL, and, when it is opened, when
// a link on its way leads out of the target (openat2 with RESOLVE_BENEATH). Callers stop at the
// first refused name and return the refusal; nothing after it is written.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include "platform/fs/path_text.h"

namespace vek::platform {

// The text rules alone: S_OK, E_ACCESSDENIED, or E_INVALIDARG for an empty name (or one of
// separators and "." only, which names the target itself).
VEK_API HRESULT CheckConfinedName(std::string_view name);
VEK_API HRESULT CheckConfinedName(std::u16string_view name);

// An open target directory that confined names are created and opened under. Move-only.
class VEK_API ConfinedDirectory {
 public:
  ConfinedDirectory() = default;
  ConfinedDirectory(const ConfinedDirectory&) = delete;
  ConfinedDirectory& operator=(const ConfinedDirectory&) = delete;
  ~ConfinedDirectory();

  // Opens the target (Windows or Linux form; it must exist and be a directory); an HRESULT.
  HRESULT Open(const PathText& target);

  // Opens name beneath the target with open(2)'s flags (O_CLOEXEC added) and mode, first making
  // the directories on its way (0777 under the umask) when makeParents. Returns the descriptor,
  // or -1 with *result the refusal or the HRESULT of the failure. Passes FsOp::MakeDirectory for
  // each directory made and FsOp::Open for the file.
  int OpenFile(std::string_view name, int flags, mode_t mode, bool makeParents, HRESULT* result);
  int OpenFile(std::u16string_view name, int flags, mode_t mode, bool makeParents, HRESULT* result);
  // Makes name and the directories on its way (existing ones are taken); an HRESULT.
  HRESULT MakeDirectories(std::string_view name);
  // Deletes the file or link name beneath the target, the link itself and never what it leads
  // to; a read-only file is first given mode 0744 (only a regular file's mode is changed). S_OK;
  // S_FALSE for a directory, which stays; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when nothing
  // has the name; the refusal of the text rules or of a link on the way; else the failure.
  // Passes FsOp::Stat, FsOp::Chmod and FsOp::Unlink.
  HRESULT RemoveFile(std::string_view name);
  HRESULT RemoveFile(std::u16string_view name);

  int Descriptor() const { return dirFd_; }

 private:
  int dirFd_ = -1;
};

}  // namespace vek::platform
