// The current user's name in the system's DOMAIN\\user form: the host and the login name.
#include "platform/system/user_info.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/system/errors.h"
#include "platform/fs/known_folders.h"

namespace vek::platform {

namespace {

constexpr DWORD kErrorNoneMapped = 1332;

// "web1.example.org" becomes "WEB1". A failed call, or a name with nothing before its first dot,
// gives "LOCALHOST".
std::string HostName() {
  char host[256] = {};
  // One byte less than the array is offered, so the last byte stays NUL even if a truncated name
  // comes back unterminated.
  if (gethostname(host, sizeof host - 1) != 0) return "LOCALHOST";
  std::string text(host, strnlen(host, sizeof host));
  text = text.substr(0, text.find('.'));
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text.empty() ? "LOCALHOST" : text;
}

}  // namespace

BOOL SamCompatibleUserName(char* buffer, ULONG* size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string user = UserLoginName();
  if (user.empty()) {
    SetLastError(kErrorNoneMapped);
    return 0;
  }
  const std::string full = HostName() + "\\" + user;
  // "WEB1\ann" has 8 characters, so *size must be at least 9 on entry; success then leaves 8 in
  // it.
  if (buffer == nullptr || *size < full.size() + 1) {
    *size = ULONG(full.size() + 1);
    SetLastError(ERROR_MORE_DATA);
    return 0;
  }
  std::memcpy(buffer, full.c_str(), full.size() + 1);
  *size = ULONG(full.size());
  return 1;
}

bool EffectiveUserAccount(UserAccount& account) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives only a hint and may return -1 for no limit; 4096 is then the starting size.
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (;;) {
    struct passwd record{};
    struct passwd* found = nullptr;
    const int err = ::getpwuid_r(::geteuid(), &record, buffer.data(), buffer.size(), &found);
    // ERANGE means the record did not fit. The buffer doubles until it reaches 1 MiB, from 4096
    // after eight rounds; ERANGE at that size is reported as an error.
    if (err == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // getpwuid_r returns 0 with a null result when the user simply has no record, so both have to
    // be tested.
    if (err != 0 || found == nullptr) {
      SetLastError(err != 0 ? LastErrorFromErrno(err) : ERROR_NOT_FOUND);
      return false;
    }
    // The record's pointers lead into buffer, which dies on return, so the strings are copied out
    // here.
    account.name = record.pw_name != nullptr ? record.pw_name : "";
    account.home = record.pw_dir != nullptr ? record.pw_dir : "";
    account.shell = record.pw_shell != nullptr ? record.pw_shell : "";
    return true;
  }
}

namespace {

constexpr const char* kSystemEnvironmentFile = "/etc/environment";
std::mutex s_systemEnvironmentMutex;
// Held by pointer and not deleted, so no static destructor ends its life while the process is
// exiting.
std::string* s_systemEnvironmentFile = new std::string(kSystemEnvironmentFile);

// Returns a copy, so the lock is not held while the file is being read.
std::string SystemEnvironmentFile() {
  std::lock_guard<std::mutex> lock(s_systemEnvironmentMutex);
  return *s_systemEnvironmentFile;
}

// The name of a "NAME=value" entry.
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// A redefined name keeps its position in the list and changes only its value, so entries built
// through here hold each name once.
void Define(std::vector<std::string>& entries, std::string_view name, std::string_view value) {
  for (std::string& entry : entries) {
    if (NameOf(entry) == name) {
      entry.assign(name).append("=").append(value);
      return;
    }
  }
  entries.push_back(std::string(name).append("=").append(value));
}

// pam_env's reading of /etc/environment: NAME=value lines, "export " allowed, '#' comments,
// one pair of surrounding quotes removed.
void ReadSystemEnvironment(const char* path, std::vector<std::string>& entries) {
  // A file that cannot be opened makes the first getline fail: nothing is added and no error is
  // raised.
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::string_view text(line);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (text.starts_with("export ")) text.remove_prefix(7);
    const size_t equals = text.find('=');
    // '#' starts a comment only at the front of the trimmed line; in A=b # c the value is "b # c".
    if (text.empty() || text.front() == '#' || equals == 0 || equals == std::string_view::npos) continue;
    std::string_view value = text.substr(equals + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.remove_suffix(1);
    // Trailing blanks and a CR are already gone, so a closing quote is the last character. The
    // length test keeps a lone quote from counting as a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    Define(entries, text.substr(0, equals), value);
  }
}

}  // namespace

// The list is cleared first, so it is empty when the account lookup fails.
bool DefaultUserEnvironment(std::vector<std::string>& entries) {
  entries.clear();
  UserAccount account;
  if (!EffectiveUserAccount(account)) return false;
  Define(entries, "HOME", account.home);
  Define(entries, "LOGNAME", account.name);
  Define(entries, "USER", account.name);
  Define(entries, "SHELL", account.shell.empty() ? "/bin/sh" : account.shell);
  // login(1)'s default search path for an ordinary user.
  Define(entries, "PATH", "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games");
  // Must come last, so that the file's values replace the account's and the default PATH.
  ReadSystemEnvironment(SystemEnvironmentFile().c_str(), entries);
  return true;
}

void SetSystemEnvironmentFileForTest(const char* path) {
  std::lock_guard<std::mutex> lock(s_systemEnvironmentMutex);
  *s_systemEnvironmentFile = path != nullptr ? path : kSystemEnvironmentFile;
}

uint32_t EffectiveUserId() { return static_cast<uint32_t>(::geteuid()); }

}  // namespace vek::platform
