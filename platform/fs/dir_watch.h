// A directory-change source over inotify, shaped like ReadDirectoryChangesW on a whole tree: one
// watch per directory, new directories watched and scanned, moves paired by cookie into
// old-name/new-name records, and the records written in the FILE_NOTIFY_INFORMATION layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include "platform/fs/path_text.h"

namespace vek::platform {

// The actions of FILE_NOTIFY_INFORMATION.
inline constexpr DWORD FILE_ACTION_ADDED = 1;
inline constexpr DWORD FILE_ACTION_REMOVED = 2;
inline constexpr DWORD FILE_ACTION_MODIFIED = 3;
inline constexpr DWORD FILE_ACTION_RENAMED_OLD_NAME = 4;
inline constexpr DWORD FILE_ACTION_RENAMED_NEW_NAME = 5;

struct DirectoryWatch;

// Called (from the reading thread) with a line to trace as a warning: a queue overflow of the
// system, or a directory whose watch could not be added.
using DirectoryWatchWarning = void (*)(void* data, const char* text);

// Watches the directory tree of path; null with the Win32 last error set when it is not an
// existing directory or the system refuses the watch of the top directory.
VEK_API DirectoryWatch* OpenDirectoryWatch(const PathText& path, DirectoryWatchWarning warn, void* warnData);

// Blocks until changes arrive, then writes as many whole records as fit into buffer (size bytes),
// names relative to the top directory with '\' separators; records that do not fit wait for the
// next call. *written receives the byte count. false when CancelDirectoryWatchRead ended the wait
// (also one that came before it) or the top directory went away.
VEK_API bool ReadDirectoryWatch(DirectoryWatch* watch, void* buffer, DWORD size, DWORD* written);

// Ends a read in progress, or the next one. Thread-safe.
VEK_API void CancelDirectoryWatchRead(DirectoryWatch* watch);

VEK_API void CloseDirectoryWatch(DirectoryWatch* watch);

}  // namespace vek::platform
