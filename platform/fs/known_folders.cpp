// Home, documents and desktop folders from HOME, getpwuid_r and the XDG user-dirs file.
#include "platform/fs/known_folders.h"

#include "platform/system/environ.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/system/errors.h"
#include "platform/fs/path_map.h"
#include "platform/system/user_info.h"

namespace vek::platform {

namespace {

// The password-database record of the effective user: its home (field true) or its name.
std::string PasswordField(bool home) {
  UserAccount account;
  if (!EffectiveUserAccount(account)) return {};
  return home ? account.home : account.name;
}

// A relative value counts as unset, just like an empty one, so callers fall through to their next
// source instead of using a path that depends on the current directory.
std::string EnvironmentPath(const char* name) {
  std::string value;
  return GetEnvironmentValue(name, &value) && !value.empty() && value[0] == '/' ? value : std::string();
}

}  // namespace

std::string NativeHomeDirectory() {
  std::string home = EnvironmentPath("HOME");
  return home.empty() ? PasswordField(true) : home;
}

namespace {

// "$HOME/x" or "/x" from a user-dirs.dirs value (quotes removed).
std::string ExpandUserDir(std::string_view value, const std::string& home) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  // With home "/home/u", "$HOME/Docs" gives "/home/u/Docs".
  if (value.substr(0, 5) == "$HOME") return home + std::string(value.substr(5));
  if (!value.empty() && value[0] == '/') return std::string(value);
  // A value in neither form yields an empty string, which XdgUserDirectory takes as "keep
  // reading".
  return {};
}

// Results of the parent mkdir calls are ignored on purpose: most parents exist already, and a real
// failure shows up in the last mkdir or the stat. An empty argument is how a missing home arrives
// here from XdgUserDirectory.
std::string EnsureDirectory(const std::string& native) {
  if (native.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  // Missing parents first (the home itself normally exists).
  for (size_t slash = native.find('/', 1); slash != std::string::npos; slash = native.find('/', slash + 1))
    ::mkdir(native.substr(0, slash).c_str(), 0777);
  if (::mkdir(native.c_str(), 0777) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return {};
  }
  // EEXIST also covers a plain file of that name, so the type is checked here. stat follows links,
  // so a link to a directory is accepted.
  struct stat st{};
  if (::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  return WindowsFormOfNativePath(native);
}

}  // namespace

// Finds the path without creating anything; EnsureDirectory does that for the documents and
// desktop callers.
std::string XdgUserDirectory(const char* key, const char* fallback) {
  const std::string home = NativeHomeDirectory();
  if (home.empty()) return {};
  if (std::string value = EnvironmentPath(key); !value.empty()) return value;
  std::string config = EnvironmentPath("XDG_CONFIG_HOME");
  if (config.empty()) config = home + "/.config";
  std::ifstream file(config + "/user-dirs.dirs");
  // The "=" is part of the prefix, so a longer key that merely begins with this one does not
  // match.
  const std::string prefix = std::string(key) + "=";
  for (std::string line; std::getline(file, line);) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string dir = ExpandUserDir(std::string_view(line).substr(prefix.size()), home);
    // The first usable line wins; an unusable value for the key does not end the search.
    if (!dir.empty()) return dir;
  }
  return home + "/" + fallback;
}

std::string HomeDirectoryPath() {
  const std::string home = NativeHomeDirectory();
  return home.empty() ? std::string() : WindowsFormOfNativePath(home);
}

std::string DocumentsDirectoryPath() { return EnsureDirectory(XdgUserDirectory("XDG_DOCUMENTS_DIR", "Documents")); }

std::string DesktopDirectoryPath() { return EnsureDirectory(XdgUserDirectory("XDG_DESKTOP_DIR", "Desktop")); }

std::string UserLoginName() { return PasswordField(false); }

}  // namespace vek::platform
