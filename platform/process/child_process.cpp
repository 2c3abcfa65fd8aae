// platform/process: starting children with posix_spawn, their pidfds, arguments and the process list.
// Calls POSIX, Linux and /proc; of platform/ only platform/system and platform/wait.
// The child registry: a record per started child (pid, pidfd, exit code, a handle-layer signal),
// and one reaper thread that waits on every unreaped pidfd with epoll, so that no ended child
// stays a zombie whether or not anyone waits for it.
#include "platform/process/child_process.h"

#include <poll.h>
#include <sys/epoll.h>
#include "platform/process/pidfd.h"
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>

#include "platform/wait/cancellation.h"
#include "platform/system/clock.h"
#include "platform/system/errors.h"
#include "platform/wait/thread_info.h"

namespace vek::platform {

struct ChildRecord {
  int pid = 0;
  int fd = -1;
  Handle signal = nullptr;
  std::mutex mutex;
  bool reaped = false;
  bool terminated = false;  // our own SIGKILL: the exit code reads 0, as after TerminateProcess(0)
  DWORD code = kStillActive;

  ~ChildRecord() {
    if (fd >= 0) ::close(fd);
    if (signal != nullptr) CloseHandleObject(signal);
  }

  // Collects the exit status once the child has ended; true when it is known. Under mutex.
  bool TryReap() {
    if (reaped) return true;
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED | WNOHANG);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0 && info.si_pid == 0) return false;
    if (rc == 0 && info.si_code == CLD_EXITED) {
      code = static_cast<DWORD>(info.si_status);
    } else if (rc == 0) {
      code = terminated && info.si_status == SIGKILL ? 0 : static_cast<DWORD>(128 + info.si_status);
    } else {
      // ECHILD: reaped elsewhere (a host that ignores SIGCHLD or waits for any child); the
      // status is lost.
      code = 0;
    }
    reaped = true;
    SetSignalObject(signal);
    return true;
  }

  bool Ended() {
    if (reaped) return true;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
};

namespace {

class Registry {
 public:
  static Registry& Get() {
    static Registry* registry = new Registry;  // lives as long as the reaper thread
    return *registry;
  }

  ChildProcess Add(int pid, int fd) {
    auto record = std::make_shared<ChildRecord>();
    record->pid = pid;
    record->fd = fd;
    record->signal = CreateSignalObject();
    if (record->signal == nullptr) return {};
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!EnsureReaper()) return {};
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) return {};
    m_pending[fd] = record;
    SweepExpired();
    m_byPid[pid] = record;
    return ChildProcess(record);
  }

  ChildProcess Find(int pid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_byPid.find(pid);
    if (it == m_byPid.end()) return {};
    std::shared_ptr<ChildRecord> record = it->second.lock();
    if (record == nullptr) m_byPid.erase(it);
    return ChildProcess(std::move(record));
  }

  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    SweepExpired();
    return m_byPid.size();
  }

  void Hold(bool held) {
    std::lock_guard<std::mutex> lock(m_holdMutex);
    m_held = held;
    m_holdChanged.notify_all();
  }

 private:
  // Under m_mutex.
  bool EnsureReaper() {
    if (m_epoll >= 0) return true;
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) return false;
    Handle thread = nullptr;
    DWORD id = 0;
    if (!StartSystemThread(&Registry::Reap, this, &thread, &id)) {
      ::close(m_epoll);
      m_epoll = -1;
      return false;
    }
    CloseHandleObject(thread);
    return true;
  }

  void SweepExpired() {
    for (auto it = m_byPid.begin(); it != m_byPid.end();) it = it->second.expired() ? m_byPid.erase(it) : ++it;
  }

  static void Reap(void* raw) {
    auto* self = static_cast<Registry*>(raw);
    epoll_event events[16];
    for (;;) {
      const int n = ::epoll_wait(self->m_epoll, events, 16, -1);
      {
        std::unique_lock<std::mutex> lock(self->m_holdMutex);
        self->m_holdChanged.wait(lock, [self] { return !self->m_held; });
      }
      for (int i = 0; i < n; ++i) {
        std::shared_ptr<ChildRecord> record;
        {
          std::lock_guard<std::mutex> lock(self->m_mutex);
          const auto it = self->m_pending.find(events[i].data.fd);
          if (it == self->m_pending.end()) continue;
          record = it->second;
        }
        bool reaped;
        {
          std::lock_guard<std::mutex> lock(record->mutex);
          reaped = record->TryReap();
        }
        if (!reaped) continue;
        std::lock_guard<std::mutex> lock(self->m_mutex);
        // Removed before the record can close its descriptor, which a new child may then reuse.
        ::epoll_ctl(self->m_epoll, EPOLL_CTL_DEL, record->fd, nullptr);
        self->m_pending.erase(record->fd);
      }
    }
  }

  std::mutex m_mutex;
  int m_epoll = -1;
  std::map<int, std::shared_ptr<ChildRecord>> m_pending;  // by pidfd: unreaped
  std::map<int, std::weak_ptr<ChildRecord>> m_byPid;
  std::mutex m_holdMutex;
  std::condition_variable m_holdChanged;
  bool m_held = false;
};

}  // namespace

int ChildProcess::Id() const { return m_record ? m_record->pid : 0; }

bool ChildProcess::HasEnded() const {
  if (!m_record) return true;
  std::lock_guard<std::mutex> lock(m_record->mutex);
  return m_record->Ended();
}

DWORD ChildProcess::ExitCode() const {
  if (!m_record) return 0;
  std::lock_guard<std::mutex> lock(m_record->mutex);
  return m_record->TryReap() ? m_record->code : kStillActive;
}

DWORD ChildProcess::Wait(DWORD milliseconds) const {
  if (!m_record) return WAIT_FAILED;
  const long long deadline = milliseconds == INFINITE ? 0 : UtcMillisecondsNow() + milliseconds;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_record->mutex);
      if (m_record->TryReap()) return WAIT_OBJECT_0;
    }
    int timeout = -1;
    if (milliseconds != INFINITE) {
      const long long left = deadline - UtcMillisecondsNow();
      if (left <= 0) return WAIT_TIMEOUT;
      timeout = static_cast<int>(left);
    }
    pollfd p{m_record->fd, POLLIN, 0};
    int rc;
    {
      CancellationWindow window;
      rc = ::poll(&p, 1, timeout);
    }
    if (rc < 0 && errno != EINTR) {
      SetLastErrorFromErrno(errno);
      return WAIT_FAILED;
    }
  }
}

int ChildProcess::Descriptor() const { return m_record ? m_record->fd : -1; }

Handle ChildProcess::ExitSignal() const { return m_record ? m_record->signal : nullptr; }

DWORD ChildProcess::Terminate() const {
  if (!m_record) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(m_record->mutex);
  if (m_record->Ended()) return ERROR_ACCESS_DENIED;
  m_record->terminated = true;
  if (::pidfd_send_signal(m_record->fd, SIGKILL, nullptr, 0) == 0) return 0;
  const int err = errno;
  m_record->terminated = false;
  return err == ESRCH ? ERROR_ACCESS_DENIED : Win32FromErrno(err);
}

ChildProcess RegisterChild(int pid, int pidfd) {
  return Registry::Get().Add(pid, pidfd);
}

ChildProcess FindChild(int pid) { return Registry::Get().Find(pid); }

size_t RegisteredChildCount() { return Registry::Get().Count(); }

void HoldChildReaper(bool held) { Registry::Get().Hold(held); }

}  // namespace vek::platform
