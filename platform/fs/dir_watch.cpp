// inotify behind the directory-change source.
#include "platform/fs/dir_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/system/errors.h"
#include "platform/text/format.h"
#include "platform/fs/fs_seam.h"
#include "platform/fs/path_map.h"

namespace vek::platform {

namespace {

// IN_ONLYDIR makes adding a watch fail with ENOTDIR when the path is no longer a directory, and
// IN_DONT_FOLLOW keeps a symbolic link from pulling its target into the tree. IN_EXCL_UNLINK stops
// events for children that are unlinked but still held open.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                           IN_MOVE_SELF | IN_DONT_FOLLOW | IN_EXCL_UNLINK | IN_ONLYDIR;

// Action 0 is no FILE_ACTION value. It marks an old name whose move is still undecided, and Drain
// or SettleMoves replaces it before ReadDirectoryWatch writes records.
struct Change {
  DWORD action;
  std::string name;  // relative, '/' separated
};

std::string Join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

}  // namespace

// Drain decodes events into pending, and ReadDirectoryWatch empties that queue into the caller's
// buffer. Nothing here takes a lock: one reading thread uses the state, and only the cancel
// descriptor is meant to be written from another thread.
struct DirectoryWatch {
  int inotify = -1;
  int cancel = -1;
  int rootWd = -1;
  bool rootGone = false;
  std::string root;                             // native path of the top directory
  // inotify reports a watch number and a leaf name, so this map supplies the directory part. It
  // must follow renames and removals, or later events come out under an old path.
  std::unordered_map<int, std::string> paths;   // watch -> relative directory ("" for the top)
  std::deque<Change> pending;                   // decoded, not yet handed out
  // Old names of moves whose new name has not been read yet. The two halves of a rename are
  // queued one after the other, and a read may come between them, so they wait across reads.
  struct MovedFrom {
    uint32_t cookie;
    std::string name;
    bool isDir;
  };
  std::vector<MovedFrom> moves;
  DirectoryWatchWarning warn = nullptr;
  void* warnData = nullptr;

  void Warn(const char* format, const std::string& text, int err) {
    if (warn == nullptr) return;
    char line[1024];
    Format(line, sizeof line, format, text.c_str(), err);
    warn(warnData, line);
  }

  // Watches relative directory dir and, with scan, reports what it already holds as added
  // (it may have been filled before its watch was in place).
  void AddTree(const std::string& dir, bool scan) {
    const std::string native = dir.empty() ? root : root + "/" + dir;
    int wd = -1;
    int err = FsSeamEnter(FsOp::Watch);
    if (err == 0) {
      wd = inotify_add_watch(inotify, native.c_str(), kMask);
      if (wd < 0) err = errno;
    }
    if (wd < 0) {
      // ENOSPC is the user's inotify watch limit. A directory that vanished or was replaced before
      // its watch was added (ENOENT, ENOTDIR) is normal in a changing tree and gets no warning.
      if (err == ENOSPC) {
        Warn("Directory change watch limit reached, changes under '%s' are not reported (errno %d)", native, err);
      } else if (err != ENOENT && err != ENOTDIR) {
        Warn("Directory change watch of '%s' could not be added (errno %d)", native, err);
      }
      return;
    }
    // The kernel returns the same number for a directory that is already watched, so a repeated
    // call updates its path instead of adding a second entry.
    paths[wd] = dir;
    DIR* d = opendir(native.c_str());
    if (d == nullptr) return;
    // The entries are collected and the stream is closed before recursing, so a deep tree does not
    // hold one open directory per level.
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      bool isDir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        isDir = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      entries.emplace_back(e->d_name, isDir);
    }
    closedir(d);
    for (auto& [name, isDir] : entries) {
      const std::string relative = Join(dir, name);
      if (scan) pending.push_back({FILE_ACTION_ADDED, relative});
      if (isDir) AddTree(relative, scan);
    }
  }

  // Drops the watches of relative directory dir and below (a directory moved out of the tree).
  void DropTree(const std::string& dir) {
    for (auto it = paths.begin(); it != paths.end();) {
      const std::string& p = it->second;
      // The slash test keeps siblings apart: dropping "a" takes "a" and "a/b" but leaves "ab".
      if (p == dir || (p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/')) {
        inotify_rm_watch(inotify, it->first);
        it = paths.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A watch follows the directory itself, not its path, so after a move only the stored paths
  // change: with "a" renamed to "x", "a/b" becomes "x/b" under the same watch number.
  void RenameTree(const std::string& from, const std::string& to) {
    for (auto& [wd, p] : paths) {
      if (p == from) {
        p = to;
      } else if (p.size() > from.size() && p.compare(0, from.size(), from) == 0 && p[from.size()] == '/') {
        p = to + p.substr(from.size());
      }
    }
  }

  // Reads what inotify holds now; false when nothing could be read.
  bool Drain() {
    alignas(inotify_event) char buffer[65536];
    ssize_t n = ::read(inotify, buffer, sizeof buffer);
    // The descriptor is non-blocking, so an empty queue ends here with EAGAIN instead of a wait.
    if (n <= 0) return false;
    for (ssize_t offset = 0; offset < n;) {
      auto* e = reinterpret_cast<inotify_event*>(buffer + offset);
      offset += sizeof(inotify_event) + e->len;
      // The overflow event carries watch number -1, so it must be handled before the map lookup,
      // which would drop it without a warning.
      if ((e->mask & IN_Q_OVERFLOW) != 0) {
        Warn("Directory change queue overflow under '%s', changes were lost (%d)", root, 0);
        continue;
      }
      auto where = paths.find(e->wd);
      if ((e->mask & IN_IGNORED) != 0) {
        if (e->wd == rootWd) rootGone = true;
        if (where != paths.end()) paths.erase(where);
        continue;
      }
      if (where == paths.end()) continue;
      // For a subdirectory the parent's watch reports the same deletion or move with a name. Only
      // the top directory has no watched parent, so only its loss is recorded here.
      if ((e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        if (e->wd == rootWd) rootGone = true;
        continue;
      }
      if (e->len == 0) continue;
      const std::string name = Join(where->second, e->name);
      const bool isDir = (e->mask & IN_ISDIR) != 0;
      if ((e->mask & IN_MOVED_FROM) != 0) {
        moves.push_back({e->cookie, name, isDir});
        pending.push_back({0, name});  // placeholder, settled by the matching IN_MOVED_TO
        continue;
      }
      if ((e->mask & IN_MOVED_TO) != 0) {
        bool paired = false;
        for (auto it = moves.begin(); it != moves.end(); ++it) {
          if (it->cookie != e->cookie) continue;
          for (auto& c : pending) {
            if (c.action == 0 && c.name == it->name) {
              c.action = FILE_ACTION_RENAMED_OLD_NAME;
              break;
            }
          }
          // The new name must follow the old one directly.
          auto old = pending.end();
          // The loop keeps the last match because a name can be moved away twice in one batch: "a"
          // to "b", a new "a", then "a" to "c" gives two old-name records for "a", and "c" belongs
          // after the second.
          for (auto c = pending.begin(); c != pending.end(); ++c)
            if (c->action == FILE_ACTION_RENAMED_OLD_NAME && c->name == it->name) old = c;
          pending.insert(old == pending.end() ? pending.end() : old + 1, {FILE_ACTION_RENAMED_NEW_NAME, name});
          if (isDir) RenameTree(it->name, name);
          moves.erase(it);
          paired = true;
          break;
        }
        // No waiting old name has this cookie, so the entry came from outside the tree. It counts
        // as added, and a directory is scanned because its contents cause no events of their own.
        if (!paired) {
          pending.push_back({FILE_ACTION_ADDED, name});
          if (isDir) AddTree(name, true);
        }
        continue;
      }
      if ((e->mask & IN_CREATE) != 0) {
        pending.push_back({FILE_ACTION_ADDED, name});
        if (isDir) AddTree(name, true);
      } else if ((e->mask & IN_DELETE) != 0) {
        pending.push_back({FILE_ACTION_REMOVED, name});
      } else if ((e->mask & IN_MODIFY) != 0) {
        pending.push_back({FILE_ACTION_MODIFIED, name});
      }
    }
    return true;
  }

  // Moves whose new name never came: their other half left the tree, so they were removals.
  void SettleMoves() {
    // This must run after the last Drain of a batch and before records are written. A directory
    // that was moved out still has live watches, which would go on reporting changes from outside
    // the tree, so DropTree ends them.
    for (const MovedFrom& m : moves) {
      for (auto& c : pending) {
        if (c.action == 0 && c.name == m.name) c.action = FILE_ACTION_REMOVED;
      }
      if (m.isDir) DropTree(m.name);
    }
    moves.clear();
  }
};

DirectoryWatch* OpenDirectoryWatch(const PathText& path, DirectoryWatchWarning warn, void* warnData) {
  NativePath native;
  if (MapPath(path, native) != ERROR_SUCCESS) return nullptr;
  while (native.path.size() > 1 && native.path.back() == '/') native.path.pop_back();
  struct stat st;
  if (::stat(native.path.c_str(), &st) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return nullptr;
  }
  auto* watch = new (std::nothrow) DirectoryWatch;
  if (watch == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  watch->root = native.path;
  watch->warn = warn;
  watch->warnData = warnData;
  watch->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  watch->cancel = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (watch->inotify >= 0 && watch->cancel >= 0) {
    watch->AddTree("", false);
    // AddTree stores a path only when its watch was added, so without an empty path the top
    // directory is unwatched and the open fails. A subdirectory that could not be watched does not
    // fail it.
    for (auto& [wd, p] : watch->paths)
      if (p.empty()) watch->rootWd = wd;
  }
  if (watch->rootWd < 0) {
    SetLastError(watch->inotify < 0 || watch->cancel < 0 ? ERROR_TOO_MANY_OPEN_FILES : ERROR_ACCESS_DENIED);
    CloseDirectoryWatch(watch);
    return nullptr;
  }
  return watch;
}

bool ReadDirectoryWatch(DirectoryWatch* watch, void* buffer, DWORD size, DWORD* written) {
  if (written != nullptr) *written = 0;
  if (watch == nullptr || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  for (;;) {
    uint64_t cancelled = 0;
    // Reading an eventfd resets its count to zero, so several cancels before this point end only
    // one read. The test comes before the one on pending, so queued changes stay for the next
    // call.
    if (::read(watch->cancel, &cancelled, sizeof cancelled) == sizeof cancelled) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return false;
    }
    if (!watch->pending.empty()) break;
    // This is reached only with pending empty, so changes queued before the top directory went
    // away are delivered first.
    if (watch->rootGone) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    pollfd fds[2] = {{watch->inotify, POLLIN, 0}, {watch->cancel, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      watch->Drain();
      // The second half of a move may still be on its way; take what follows at once, waiting
      // longer while an old name still waits for its new one.
      pollfd more = {watch->inotify, POLLIN, 0};
      while (::poll(&more, 1, watch->moves.empty() ? 5 : 100) > 0 && watch->Drain()) {
      }
      watch->SettleMoves();
    }
  }
  auto* out = static_cast<unsigned char*>(buffer);
  DWORD used = 0;
  unsigned char* previous = nullptr;
  while (!watch->pending.empty()) {
    const Change& c = watch->pending.front();
    std::string windows = c.name;
    for (char& ch : windows)
      if (ch == '/') ch = '\\';
    const std::u16string name = PathUtf8ToUtf16(windows);
    const DWORD nameBytes = static_cast<DWORD>(name.size() * 2);
    // The name starts at byte 12 and records are padded to 4 bytes: "a.txt" has 10 name bytes, so
    // 12 + 10 + 3 = 25 is rounded down to 24.
    const DWORD length = (12 + nameBytes + 3) & ~DWORD{3};
    // A pair of names is handed out together.
    DWORD needed = length;
    if (c.action == FILE_ACTION_RENAMED_OLD_NAME && watch->pending.size() > 1) {
      std::string other = watch->pending[1].name;
      needed += (12 + static_cast<DWORD>(PathUtf8ToUtf16(other).size() * 2) + 3) & ~DWORD{3};
    }
    // A record that does not fit behind others ends the call and stays queued. In an empty buffer,
    // an old name that fits without its new name is still written, alone.
    if (used + needed > size) {
      if (used != 0) break;
      if (length > size) {  // can never fit
        watch->pending.pop_front();
        continue;
      }
    }
    unsigned char* record = out + used;
    const DWORD zero = 0;
    // The offset to the next record stays 0 until another one follows, so the last record ends the
    // chain. memcpy is used because the buffer's alignment is up to the caller.
    std::memcpy(record, &zero, 4);
    std::memcpy(record + 4, &c.action, 4);
    std::memcpy(record + 8, &nameBytes, 4);
    std::memcpy(record + 12, name.data(), nameBytes);
    if (previous != nullptr) {
      const DWORD next = static_cast<DWORD>(record - previous);
      std::memcpy(previous, &next, 4);
    }
    previous = record;
    used += length;
    watch->pending.pop_front();
  }
  if (written != nullptr) *written = used;
  return true;
}

void CancelDirectoryWatchRead(DirectoryWatch* watch) {
  if (watch == nullptr || watch->cancel < 0) return;
  const uint64_t one = 1;
  ssize_t ignored = ::write(watch->cancel, &one, sizeof one);
  (void)ignored;
}

// Closing the inotify descriptor releases its watches. No read may still be running, since the
// object is freed here. A partly opened watch is accepted, because OpenDirectoryWatch passes one
// when it fails.
void CloseDirectoryWatch(DirectoryWatch* watch) {
  if (watch == nullptr) return;
  if (watch->inotify >= 0) ::close(watch->inotify);
  if (watch->cancel >= 0) ::close(watch->cancel);
  delete watch;
}

}  // namespace vek::platform
