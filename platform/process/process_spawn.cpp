// posix_spawn of a program with a pidfd handle: muted output through /dev/null file actions, the
// signal mask and dispositions reset for the child, the environment as UTF-8 "NAME=value" texts.
#include "platform/process/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include "platform/process/pidfd.h"
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/environ.h"
#include "platform/system/errors.h"

namespace vek::platform {

namespace {

// Closes a descriptor when the call leaves.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Ends a child that cannot be handed out; it is still ours, so the identifier is exact.
void Discard(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::vector<char*> PointersOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

DWORD FileTypeOfDescriptor(int fd) {
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0) return FILE_TYPE_UNKNOWN;
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

DWORD SpawnProcess(const SpawnRequest& request, ChildProcess& child, SpawnHandleTypes* types) {
  child = ChildProcess();
  if (request.program.empty() || request.arguments.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  // Two descriptors, as the output and the error are two inheritable handles on Windows.
  Descriptor nullOut, nullErr;
  if (request.muteOutput) {
    nullOut.fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullOut.fd >= 0) nullErr.fd = ::fcntl(nullOut.fd, F_DUPFD_CLOEXEC, 3);
    if (nullErr.fd < 0) {
      Descriptor drop{nullOut.fd};
      nullOut.fd = -1;
    }
  }
  if (types != nullptr) {
    types->output = FileTypeOfDescriptor(nullOut.fd >= 0 ? nullOut.fd : STDOUT_FILENO);
    types->error = FileTypeOfDescriptor(nullErr.fd >= 0 ? nullErr.fd : STDERR_FILENO);
    types->input = FileTypeOfDescriptor(STDIN_FILENO);
  }

  std::vector<std::string> arguments = request.arguments;
  std::vector<std::string> environment = request.environment != nullptr ? *request.environment : EnvironmentSnapshot();
  std::vector<char*> argv = PointersOf(arguments);
  std::vector<char*> envp = PointersOf(environment);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return SetLastErrorFromErrno(ENOMEM);
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return SetLastErrorFromErrno(ENOMEM);
  }
  int rc = 0;
  if (nullOut.fd >= 0) {
    rc = posix_spawn_file_actions_adddup2(&actions, nullOut.fd, STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, nullErr.fd, STDERR_FILENO);
  }
  // The child starts as a Windows process does: no blocked signals, default dispositions.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &all);
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return SetLastErrorFromErrno(rc);

  const int pidfd = ::pidfd_open(pid, 0);
  if (pidfd < 0) {
    // Without a handle the child cannot be watched safely.
    const int err = errno;
    Discard(pid);
    return SetLastErrorFromErrno(err);
  }
  child = RegisterChild(pid, pidfd);
  if (!child.IsValid()) {
    Discard(pid);
    return SetLastErrorFromErrno(ENOMEM);
  }
  return 0;
}

}  // namespace vek::platform
