// /proc readers and the stop of a process by identifier.
#include "platform/process/proc_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include "platform/process/pidfd.h"
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/wait/cancellation.h"
#include "platform/process/child_process.h"
#include "platform/system/clock.h"
#include "platform/system/errors.h"

namespace vek::platform {

namespace {

// Answers questions about processes from /proc and stops a process by its identifier. Each reader
// builds its path from the identifier and opens it afresh, so an answer is a snapshot that can be
// out of date on return. Stopping goes through the child registry when it knows the identifier;
// otherwise one pidfd is held from the ended check through the signal to the wait, so all three
// concern the same process.
constexpr uint32_t kNoAuditSession = 0xFFFFFFFFu;

std::string ProcPath(int pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// A small /proc file's text; false (errno kept) when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  text.clear();
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      // A short read does not mean the end; only a read of 0 does, so longer text is gathered in
      // pieces.
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // close may overwrite errno, which ProcessState reads to tell a forbidden process from an
    // absent one.
    const int err = errno;
    ::close(fd);
    errno = err;
    return n == 0;
  }
}

// Waits for a pidfd to become readable (the process ended): 1, 0 on time-out, -1 on failure.
int WaitDescriptor(int fd, DWORD milliseconds) {
  const long long deadline = UtcMillisecondsNow() + milliseconds;
  for (;;) {
    // Recomputed each round so that signals do not stretch the wait: 1000 ms interrupted after 300
    // polls again for 700.
    const long long left = deadline - UtcMillisecondsNow();
    pollfd p{fd, POLLIN, 0};
    int rc;
    {
      CancellationWindow window;
      // A negative time-out would make poll block without limit, so a passed deadline becomes a
      // last immediate check.
      rc = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    }
    if (rc > 0) return 1;
    if (rc == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

bool ListProcessIds(std::vector<int>& ids) {
  ids.clear();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // The whole name must be a number: "123" is kept, "12ab" stops early and "self" consumes no
    // digits.
    if (end != entry->d_name && *end == '\0' && pid > 0) ids.push_back(static_cast<int>(pid));
  }
  ::closedir(proc);
  // readdir promises no order, so ascending identifiers come from this sort.
  std::sort(ids.begin(), ids.end());
  return true;
}

bool ProcessExecutablePath(int pid, std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(ProcPath(pid, "exe").c_str(), buffer, sizeof buffer);
  // readlink cuts a long target silently, so a full buffer cannot be told from a truncated path
  // and is refused.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return false;
  path.assign(buffer, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return true;
}

ProcessRunState ProcessState(int pid) {
  if (pid <= 0) return ProcessRunState::kAbsent;
  std::string stat;
  if (!ReadSmallFile(ProcPath(pid, "stat"), stat)) {
    // Being denied access shows that the process exists, so it counts as running.
    return errno == EACCES || errno == EPERM ? ProcessRunState::kRunning : ProcessRunState::kAbsent;
  }
  // "pid (comm) S ...": the name may hold blanks and parentheses, so the state follows the last ')'.
  const size_t close = stat.rfind(')');
  // In "7 (a b) S 1" the last ')' is at index 6 and the state at 8; text too short to reach it
  // counts as absent.
  if (close == std::string::npos || close + 2 >= stat.size()) return ProcessRunState::kAbsent;
  const char state = stat[close + 2];
  return state == 'Z' || state == 'X' || state == 'x' ? ProcessRunState::kEnded : ProcessRunState::kRunning;
}

bool ProcessSessionId(int pid, uint32_t& session) {
  std::string text;
  if (ReadSmallFile(ProcPath(pid, "sessionid"), text)) {
    const unsigned long audit = std::strtoul(text.c_str(), nullptr, 10);
    // All bits set marks a process without an audit session; it then gets its POSIX session
    // identifier instead.
    if (audit != kNoAuditSession) {
      session = static_cast<uint32_t>(audit);
      return true;
    }
  }
  const pid_t posixSession = ::getsid(pid);
  if (posixSession < 0) return false;
  session = static_cast<uint32_t>(posixSession);
  return true;
}

HRESULT StopProcessById(int pid, DWORD milliseconds) {
  if (pid <= 0) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
  if (const ChildProcess child = FindChild(pid); child.IsValid()) {
    // A child that had already ended returns here with ERROR_ACCESS_DENIED, without waiting.
    if (const DWORD error = child.Terminate(); error != 0) return HRESULT_FROM_WIN32(error);
    const DWORD wait = child.Wait(milliseconds);
    if (wait == WAIT_OBJECT_0) return S_OK;
    return wait == WAIT_TIMEOUT ? HRESULT_FROM_WIN32(WAIT_TIMEOUT) : -1;
  }
  const int fd = ::pidfd_open(pid, 0);
  if (fd < 0) {
    const int err = errno;
    return HRESULT_FROM_WIN32(err == ESRCH || err == EINVAL ? ERROR_INVALID_PARAMETER : Win32FromErrno(err));
  }
  HRESULT result = S_OK;
  pollfd ended{fd, POLLIN, 0};
  // An unreaped zombie still accepts signals, so a zero-time poll is what detects that it has
  // ended.
  if (::poll(&ended, 1, 0) > 0) {
    result = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);  // TerminateProcess of a process that ended
  } else if (::pidfd_send_signal(fd, SIGKILL, nullptr, 0) != 0) {
    const int err = errno;
    // ESRCH means the process went away after the poll above, so it reports the same error as one
    // found ended.
    result = HRESULT_FROM_WIN32(err == EPERM || err == ESRCH ? ERROR_ACCESS_DENIED : Win32FromErrno(err));
  } else {
    // SIGKILL is only queued by the call above; success is reported once the pidfd shows the end.
    const int wait = WaitDescriptor(fd, milliseconds);
    result = wait > 0 ? S_OK : wait == 0 ? HRESULT_FROM_WIN32(WAIT_TIMEOUT) : -1;
  }
  ::close(fd);
  return result;
}

}  // namespace vek::platform
