// The drive and UNC tables, the forward map of Windows-form texts and the reverse map at intake.
#include "platform/fs/path_map.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/system/errors.h"
#include "platform/system/module_path.h"
#include "platform/system/environ.h"

namespace vek::platform {

namespace {

constexpr size_t kNameMax = 255;      // bytes of one Linux name
constexpr size_t kPathMax = PATH_MAX;  // bytes of a Linux path with its NUL

// File system type numbers that statfs reports for network mounts; DriveTypeOfPath answers
// DRIVE_REMOTE for them.
constexpr long kNfsMagic = 0x6969, kSmbMagic = 0x517B, kCifsMagic = 0xFF534D42, kSmb2Magic = 0xFE534D42,
               kCephMagic = 0x00C36400, kAfsMagic = 0x5346414F;

// DRIVE_UNKNOWN means no type was given, so DriveTypeOfPath asks the file system behind dir
// instead.
struct DriveEntry {
  std::string dir;  // empty: unmapped
  UINT type = DRIVE_UNKNOWN;
};

struct UncEntry {
  std::string server, share, dir;
};

bool IsSep(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Folds ASCII letters only; other UTF-8 bytes must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// An absolute Linux directory without trailing '/' (the root stays "/"); empty when not absolute.
std::string CleanRoot(std::string_view dir) {
  if (dir.empty() || dir[0] != '/') return {};
  std::string out(dir);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Lookups take the lock shared and changes take it exclusively. Answers are copied out, so no
// caller holds a reference into a table that another thread may change.
class Tables {
 public:
  Tables() { Reset(); }

  // Everything is rebuilt under one exclusive lock, so no reader sees a half-filled table. C: gets
  // "/" before the environment is read, which lets VEKDriveMap override it. The loaders must not
  // lock again, because the mutex is not recursive.
  void Reset() {
    std::unique_lock guard(lock_);
    drives_ = {};
    unc_.clear();
    drives_['C' - 'A'].dir = "/";
    std::string setting;
    if (GetEnvironmentValue("VEKDriveMap", &setting)) LoadDrives(setting.c_str());
    if (GetEnvironmentValue("VEKUNCMap", &setting)) LoadUnc(setting.c_str());
  }

  // The letter check guards the array index. A directory that is not absolute unmaps the drive,
  // and its type falls back to unknown.
  void SetDrive(char letter, std::string_view dir, UINT type) {
    if (!IsLetter(letter)) return;
    std::unique_lock guard(lock_);
    DriveEntry& e = drives_[Upper(letter) - 'A'];
    e.dir = CleanRoot(dir);
    e.type = e.dir.empty() ? DRIVE_UNKNOWN : type;
  }

  void SetUnc(std::string_view server, std::string_view share, std::string_view dir) {
    std::unique_lock guard(lock_);
    SetUncLocked(server, share, dir);
  }

  // The letter must already be known to be A to Z in either case, since it indexes the array
  // unchecked. False means the drive is unmapped.
  bool Drive(char letter, DriveEntry& out) const {
    std::shared_lock guard(lock_);
    out = drives_[Upper(letter) - 'A'];
    return !out.dir.empty();
  }

  bool Unc(std::string_view server, std::string_view share, std::string& dir) const {
    std::shared_lock guard(lock_);
    for (const UncEntry& e : unc_) {
      if (EqualNoCase(e.server, server) && EqualNoCase(e.share, share)) {
        dir = e.dir;
        return true;
      }
    }
    return false;
  }

  // The Windows root of the longest table directory that holds native, and that directory's length.
  bool Reverse(std::string_view native, std::string& root, size_t& rootLength) const {
    std::shared_lock guard(lock_);
    bool found = false;
    // Only a strictly longer directory replaces the current best, so on a tie the lower drive
    // letter wins, and drives win over shares. With C: on "/" and D: on "/mnt/d", the path
    // "/mnt/d/x" yields "D:" and length 6.
    auto consider = [&](const std::string& dir, auto makeRoot) {
      if (!Holds(dir, native) || (found && dir.size() <= rootLength)) return;
      found = true;
      rootLength = dir.size();
      root = makeRoot();
    };
    for (size_t i = 0; i < drives_.size(); ++i)
      consider(drives_[i].dir, [&] { return std::string{static_cast<char>('A' + i), ':'}; });
    for (const UncEntry& e : unc_) consider(e.dir, [&] { return "\\\\" + e.server + "\\" + e.share; });
    return found;
  }

 private:
  // A match must end at a component boundary: "/mnt/d" holds "/mnt/d" and "/mnt/d/x" but not
  // "/mnt/data". A directory of length 1 is "/", which holds every absolute path.
  static bool Holds(const std::string& dir, std::string_view native) {
    if (dir.empty() || native.substr(0, dir.size()) != dir) return false;
    return dir.size() == 1 || native.size() == dir.size() || native[dir.size()] == '/';
  }

  // Pairs separated by ';', each "name=dir".
  template <typename Add>
  static void ForEachPair(std::string_view text, Add add) {
    // The first "=" splits a pair, so a directory may itself contain "=". Pieces without one, such
    // as the empty piece after a final ";", are skipped.
    while (!text.empty()) {
      const size_t end = text.find(';');
      const std::string_view pair = text.substr(0, end);
      const size_t eq = pair.find('=');
      if (eq != std::string_view::npos) add(pair.substr(0, eq), pair.substr(eq + 1));
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }

  void LoadDrives(std::string_view text) {
    ForEachPair(text, [&](std::string_view name, std::string_view dir) {
      // "D" and "D:" are both accepted as names.
      if (name.size() == 2 && name[1] == ':') name.remove_suffix(1);
      if (name.size() != 1 || !IsLetter(name[0])) return;
      DriveEntry& e = drives_[Upper(name[0]) - 'A'];
      // An empty or relative directory clears the entry, so "C:=" removes the default mapping of
      // C:.
      e.dir = CleanRoot(dir);
      e.type = DRIVE_UNKNOWN;
    });
  }

  void LoadUnc(std::string_view text) {
    ForEachPair(text, [&](std::string_view name, std::string_view dir) {
      while (!name.empty() && IsSep(name.front())) name.remove_prefix(1);
      // From "\\srv\share", with the leading separators gone, the first separator left splits
      // "srv" from "share". A name without one has no share and is dropped.
      size_t sep = 0;
      while (sep < name.size() && !IsSep(name[sep])) ++sep;
      if (sep == name.size()) return;
      SetUncLocked(name.substr(0, sep), name.substr(sep + 1), dir);
    });
  }

  // The caller holds lock_ exclusively. The old entry is erased before the new one is validated,
  // so an empty or relative directory removes the mapping. This also keeps at most one entry per
  // server and share, whatever their case.
  void SetUncLocked(std::string_view server, std::string_view share, std::string_view dir) {
    for (auto it = unc_.begin(); it != unc_.end(); ++it) {
      if (EqualNoCase(it->server, server) && EqualNoCase(it->share, share)) {
        unc_.erase(it);
        break;
      }
    }
    std::string clean = CleanRoot(dir);
    if (server.empty() || share.empty() || clean.empty()) return;
    unc_.push_back(UncEntry{std::string(server), std::string(share), std::move(clean)});
  }

  mutable std::shared_mutex lock_;
  std::array<DriveEntry, 26> drives_{};
  std::vector<UncEntry> unc_;
};

// Built on first use, which is when the environment is read; later changes to the variables take
// effect only through Reset.
Tables& TheTables() {
  static Tables tables;
  return tables;
}

DWORD Fail(DWORD error) {
  SetLastError(error);
  return error;
}

// A name Windows would refuse: too long for Linux, or holding a unit Windows forbids.
DWORD CheckName(std::string_view name) {
  // The limit counts UTF-8 bytes, not characters, so a name with non-ASCII letters reaches it
  // sooner.
  if (name.size() > kNameMax) return ERROR_FILENAME_EXCED_RANGE;
  for (const char c : name) {
    // Without the unsigned conversion, UTF-8 bytes from 0x80 up could be negative as plain char
    // and be refused as control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|')
      return ERROR_INVALID_NAME;
  }
  return ERROR_SUCCESS;
}

// Appends the components of rest to path (a Linux directory), resolving "." and "..", never
// above that directory, and keeping a trailing separator (a directory is meant).
DWORD AppendComponents(std::string& path, std::string_view rest) {
  // The length on entry is the floor for "..": nothing below cuts the path shorter than this.
  const size_t rootLength = path.size();
  const bool trailing = !rest.empty() && IsSep(rest.back());
  while (!rest.empty()) {
    size_t n = 0;
    while (n < rest.size() && !IsSep(rest[n])) ++n;
    const std::string_view name = rest.substr(0, n);
    rest.remove_prefix(n < rest.size() ? n + 1 : n);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // With root "/mnt/d" (length 6), ".." turns "/mnt/d/a" into "/mnt/d" by erasing from index
      // 6. With root "/" the last slash of "/a" is at 0, and the maximum with 1 keeps the "/".
      if (path.size() > rootLength) path.erase(std::max(path.rfind('/'), rootLength));
      if (path.empty()) path = "/";
      continue;
    }
    if (const DWORD error = CheckName(name); error != ERROR_SUCCESS) return error;
    // The root "/" already ends in a separator; a second one would give "//a".
    if (path.back() != '/') path += '/';
    path.append(name);
  }
  // The separator is kept only when a component was added, so "D:\" maps to "/mnt/d" but "D:\a\"
  // to "/mnt/d/a/".
  if (trailing && path.size() > rootLength && path.back() != '/') path += '/';
  return ERROR_SUCCESS;
}

// No current directory is kept per drive: "D:foo" and "D:\foo" map alike, both from the drive's
// root.
DWORD MapDrive(char letter, std::string_view rest, NativePath& out) {
  DriveEntry drive;
  if (!TheTables().Drive(letter, drive)) return ERROR_PATH_NOT_FOUND;
  out.path = drive.dir;
  out.root = PathRoot::Drive;
  out.drive = Upper(letter);
  return AppendComponents(out.path, rest);
}

// rest: "srv\share\more".
DWORD MapUnc(std::string_view rest, NativePath& out) {
  size_t n = 0;
  while (n < rest.size() && !IsSep(rest[n])) ++n;
  const std::string_view server = rest.substr(0, n);
  // Steps over the separator if there is one; at the end of the text it just leaves rest empty, so
  // a missing share is caught by the check below.
  rest.remove_prefix(n < rest.size() ? n + 1 : n);
  n = 0;
  while (n < rest.size() && !IsSep(rest[n])) ++n;
  const std::string_view share = rest.substr(0, n);
  rest.remove_prefix(n < rest.size() ? n + 1 : n);
  if (server.empty() || share.empty() || !TheTables().Unc(server, share, out.path)) return ERROR_BAD_NETPATH;
  out.root = PathRoot::Unc;
  out.drive = 0;
  return AppendComponents(out.path, rest);
}

// Doubles the buffer while getcwd reports ERANGE and gives up once it has grown past 1 MiB. On an
// empty answer the callers read errno for the reason.
std::string NativeCurrentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE || buffer.size() > 1u << 20) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// The order of the tests matters: the four-character prefixes come before the plain UNC form,
// since "\\?\" also starts with two separators, and UNC comes before the Linux form, so
// "//srv/share" is read as a share. MapPath sets the last error from the returned code.
DWORD MapText(std::string_view t, NativePath& out) {
  if (t.empty()) return ERROR_PATH_NOT_FOUND;
  // The long and NT prefixes (\\?\ \??\ \\.\), then their UNC\ form.
  if (t.size() >= 4 && IsSep(t[3]) &&
      ((IsSep(t[0]) && IsSep(t[1]) && (t[2] == '?' || t[2] == '.')) || (IsSep(t[0]) && t[1] == '?' && t[2] == '?'))) {
    std::string_view rest = t.substr(4);
    if (rest.size() >= 4 && EqualNoCase(rest.substr(0, 3), "UNC") && IsSep(rest[3])) return MapUnc(rest.substr(4), out);
    // After a prefix the drive must be followed by a separator or the end, so "\\?\C:foo" is
    // refused, unlike plain "C:foo".
    if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == ':' && (rest.size() == 2 || IsSep(rest[2])))
      return MapDrive(rest[0], rest.substr(2), out);
    return ERROR_PATH_NOT_FOUND;  // devices and volume names have no Linux counterpart
  }
  if (t.size() >= 2 && IsSep(t[0]) && IsSep(t[1])) return MapUnc(t.substr(2), out);
  if (t.size() >= 2 && IsLetter(t[0]) && t[1] == ':') return MapDrive(t[0], t.substr(2), out);
  if (t[0] == '/') {
    // A Linux text is used as it is (".." keeps its meaning across symbolic links); only its
    // separators are made one.
    out.path.clear();
    out.root = PathRoot::Linux;
    out.drive = 0;
    for (const char c : t) {
      const char d = IsSep(c) ? '/' : c;
      // Drops a separator that follows another, so "/a//b\c" becomes "/a/b/c".
      if (d != '/' || out.path.empty() || out.path.back() != '/') out.path += d;
    }
    // Checks each component between slashes, starting after the leading one. A trailing slash puts
    // start at the end of the text and ends the loop without an empty name.
    for (size_t start = 1; start < out.path.size();) {
      size_t end = out.path.find('/', start);
      if (end == std::string::npos) end = out.path.size();
      if (const DWORD error = CheckName(std::string_view(out.path).substr(start, end - start)); error != ERROR_SUCCESS)
        return error;
      start = end + 1;
    }
    return ERROR_SUCCESS;
  }
  // Rooted and relative texts take the drive (or share) of the current directory.
  const std::string cwd = NativeCurrentDirectory();
  if (cwd.empty()) return SetLastErrorFromErrno(errno);
  std::string base = WindowsFormOfNativePath(cwd);
  // No table entry holds the current directory, so there is no drive or share to borrow. The text
  // is resolved as a Linux path, from "/" when it starts with a backslash, else from the current
  // directory.
  if (base.empty() || base[0] == '/') {
    out.path = t[0] == '\\' ? "/" : cwd;
    out.root = PathRoot::Linux;
    out.drive = 0;
    return AppendComponents(out.path, t);
  }
  if (t[0] == '\\') {
    // Keep the root of the current directory: "X:" or "\\srv\share".
    size_t rootEnd = 2;
    // In "\\srv\share\a" the search finds the separator at 5 and the next at 11, and the first 11
    // characters, "\\srv\share", remain. For a drive the two characters of "X:" are kept.
    if (base[0] == '\\') {
      const size_t shareSep = base.find('\\', 2);
      rootEnd = shareSep == std::string::npos ? base.size() : base.find('\\', shareSep + 1);
      if (rootEnd == std::string::npos) rootEnd = base.size();
    }
    base.resize(rootEnd);
  }
  // A doubled separator, as in "D:" plus "\" plus "\y", does no harm because empty components are
  // skipped. The joined text starts with a drive or a share, so the recursion goes one level deep.
  base += '\\';
  base.append(t);
  return MapText(base, out);
}

}  // namespace

DWORD MapPath(const PathText& text, NativePath& out) {
  const std::string_view t = text.Utf8();
  DWORD error = MapText(t, out);
  // The limit includes the terminating NUL, so a path of exactly kPathMax bytes is already too
  // long.
  if (error == ERROR_SUCCESS && out.path.size() >= kPathMax) error = ERROR_FILENAME_EXCED_RANGE;
  if (error != ERROR_SUCCESS) {
    // A failed mapping can leave a partly built path behind; clearing it keeps callers from using
    // it.
    out.path.clear();
    return Fail(error);
  }
  return ERROR_SUCCESS;
}

// Relative texts and paths that no table directory holds come back unchanged. MapText relies on
// this: a result that still starts with "/" tells it there is no Windows root.
std::string WindowsFormOfNativePath(std::string_view native) {
  if (native.empty() || native[0] != '/') return std::string(native);
  std::string root;
  size_t rootLength = 0;
  if (!TheTables().Reverse(native, root, rootLength)) return std::string(native);
  std::string_view rest = native.substr(rootLength == 1 ? 0 : rootLength);
  std::string out = root;
  for (const char c : rest) {
    if (c == '/' && !out.empty() && out.back() == '\\') continue;
    out += c == '/' ? '\\' : c;
  }
  if (out.size() == 2 && out[1] == ':') out += '\\';  // "X:" alone is drive-relative
  // The length test spares "C:\", whose final separator belongs to the root.
  if (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

void SetDriveMapping(char letter, std::string_view dir, UINT type) { TheTables().SetDrive(letter, dir, type); }

void SetUncMapping(std::string_view server, std::string_view share, std::string_view dir) {
  TheTables().SetUnc(server, share, dir);
}

void ResetPathMappings() { TheTables().Reset(); }

// Judges the root a path hangs from, not the path itself, so the file need not exist. Shares are
// remote without asking the file system, and Linux paths are judged by "/".
UINT DriveTypeOfPath(const PathText& text) {
  NativePath native;
  if (MapPath(text, native) != ERROR_SUCCESS) return DRIVE_NO_ROOT_DIR;
  if (native.root == PathRoot::Unc) return DRIVE_REMOTE;
  std::string rootDir = "/";
  if (native.root == PathRoot::Drive) {
    DriveEntry drive;
    if (!TheTables().Drive(native.drive, drive)) return DRIVE_NO_ROOT_DIR;
    // A type given through SetDriveMapping wins over what statfs would say.
    if (drive.type != DRIVE_UNKNOWN) return drive.type;
    rootDir = drive.dir;
  }
  struct statfs fs{};
  if (::statfs(rootDir.c_str(), &fs) != 0) return DRIVE_NO_ROOT_DIR;
  switch (static_cast<long>(fs.f_type)) {
    case kNfsMagic: case kSmbMagic: case kCifsMagic: case kSmb2Magic: case kCephMagic: case kAfsMagic:
      return DRIVE_REMOTE;
    default:
      return DRIVE_FIXED;
  }
}

std::string CurrentDirectoryPath() {
  const std::string cwd = NativeCurrentDirectory();
  if (cwd.empty()) {
    SetLastErrorFromErrno(errno);
    return {};
  }
  return WindowsFormOfNativePath(cwd);
}

std::string ExecutablePath() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink neither adds a NUL nor reports truncation, so a result that fills the whole buffer
  // may be cut off and is treated as too long.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) {
    SetLastErrorFromErrno(n < 0 ? errno : ENAMETOOLONG);
    return {};
  }
  buffer.resize(static_cast<size_t>(n));
  return WindowsFormOfNativePath(buffer);
}

std::string ModuleDirectoryPath() {
  std::string file = OwnModuleFileName();
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return {};
  }
  // For a module directly under the root, the slash itself is kept, giving "/" and not an empty
  // path.
  file.erase(slash == 0 ? 1 : slash);
  return WindowsFormOfNativePath(file);
}

// Splits ENOENT the way Win32 does: file not found when the parent is an existing directory, path
// not found otherwise. Other errno values take the general translation. The caller passes err by
// value, so the stat call here cannot disturb it.
DWORD SetLastErrorForPath(int err, const std::string& native) {
  if (err == ENOENT) {
    std::string parent = native;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const size_t slash = parent.rfind('/');
    // "/a/b" leaves "/a", and "/b" leaves "/". A name without a slash leaves nothing, which counts
    // as a missing parent.
    parent.erase(slash == 0 ? 1 : slash == std::string::npos ? 0 : slash);
    struct stat st{};
    const bool parentIsDirectory = !parent.empty() && ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return Fail(parentIsDirectory ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  }
  return SetLastErrorFromErrno(err);
}

}  // namespace vek::platform
