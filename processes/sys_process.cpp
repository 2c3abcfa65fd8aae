// QELSysProcess: starts its child through the shared start path, keeping the child's pidfd
// handle; the watcher waits on that pidfd (and a wake-up event) and the restarter consumer starts
// the child again after it ended.
#include <veksys/sysprocess.h>

#include <veksys/cmdline.h>
#include <veksys/consumer.h>
#include <veksys/locks.h>
#include <veksys/processutils.h>
#include <veksys/startprocess.h>
#include <veksys/threadwrappers.h>
#include <veksys/unicodestring.h>

#include <mutex>
#include <new>
#include <vector>

#include "platform/wait/cancellation.h"
#include "platform/process/child_process.h"
#include "platform/wait/handles.h"
#include "platform/wait/thread_info.h"
#include "processes/start_process.h"

namespace {

constexpr int kStateCreated = 0;
constexpr int kStateInitialised = 1;
constexpr int kStateRunning = 2;
constexpr int kStateEnding = 3;
constexpr int kStateStopped = 4;
constexpr int kRestartKind = 2;
constexpr DWORD kWatchPeriodMs = 800;

// The object whose watcher or restarter callback the calling thread runs: Stop and the
// destructor called from the end callback must not join their own thread, and the thread must
// not touch an object its callback destroyed.
struct CallbackScope {
  const QELSysProcess* owner = nullptr;
  bool onWatcher = false;
  bool onRestarter = false;
  bool destroyed = false;
};
thread_local CallbackScope t_scope;

class ScopeGuard {
 public:
  ScopeGuard(const QELSysProcess* owner, bool watcher) : m_saved(t_scope) {
    t_scope = CallbackScope{owner, watcher, !watcher, false};
  }
  ~ScopeGuard() { t_scope = m_saved; }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  CallbackScope m_saved;
};

bool OnOwnWatcher(const QELSysProcess* self) { return t_scope.owner == self && t_scope.onWatcher; }
bool OnOwnRestarter(const QELSysProcess* self) { return t_scope.owner == self && t_scope.onRestarter; }

// The restarter, which a destructor running on its thread can ask to end without joining itself.
class Restarter : public QELSysConsumer {
 public:
  void Release() {
    m_stop.exchange(-1);
    if (m_event != nullptr) m_event->Set();
  }
};

// Thread objects whose own thread destroyed their owner: they stay reachable here, as their
// threads still return through them.
std::mutex s_orphanMutex;
std::vector<QELSysThread*>* s_orphanWatchers = new std::vector<QELSysThread*>;
std::vector<QELSysConsumer*>* s_orphanRestarters = new std::vector<QELSysConsumer*>;

}  // namespace

struct QELSysProcess::Child {
  std::mutex mutex;  // guards process and stopping
  vek::platform::ChildProcess process;
  bool stopping = false;  // a Stop, StopPrepare or the destructor came: a pending restart is void
  bool restarterRunning = false;
  vek::platform::Handle wake = vek::platform::CreateEventObject(false, false);

  ~Child() {
    if (wake != nullptr) vek::platform::CloseHandleObject(wake);
  }
  vek::platform::ChildProcess Current() {
    std::lock_guard<std::mutex> lock(mutex);
    return process;
  }
  void Halt() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    if (wake != nullptr) vek::platform::SetEventObject(wake);
  }
};

QELSysProcess::QELSysProcess()
    : m_watcher(new (std::nothrow) QELSysThread),
      m_restarter(new (std::nothrow) Restarter),
      m_child(new (std::nothrow) Child) {}

QELSysProcess::~QELSysProcess() {
  vek::platform::CancellationBarrier barrier;  // stopping and joining wait; never end a thread in here
  const bool ownWatcher = OnOwnWatcher(this);
  const bool ownRestarter = OnOwnRestarter(this);
  if (t_scope.owner == this) t_scope.destroyed = true;
  if (m_lock.try_lock()) {
    m_state.store(kStateEnding);
    if (m_child != nullptr) m_child->Halt();
    if (m_watcher != nullptr && !ownWatcher) m_watcher->Join();
    if (m_restarter != nullptr && !ownRestarter && m_child != nullptr && m_child->restarterRunning) m_restarter->Stop();
    delete[] m_arguments;
    m_arguments = nullptr;
    m_argumentCount = 0;
    m_callback = nullptr;
    m_user = nullptr;
    m_lock.unlock();
  }
  // The watcher or restarter running this destructor is never joined now: let it reap itself.
  if (ownWatcher || ownRestarter) vek::platform::DetachCallingThread();
  {
    std::lock_guard<std::mutex> lock(s_orphanMutex);
    if (ownWatcher) {
      s_orphanWatchers->push_back(m_watcher);
    } else {
      delete m_watcher;
    }
    if (ownRestarter) {
      static_cast<Restarter*>(m_restarter)->Release();
      s_orphanRestarters->push_back(m_restarter);
    }
  }
  if (!ownRestarter) delete m_restarter;
  delete m_child;
}

int QELSysProcess::Initialize(const char** arguments, int count) {
  if (m_state.load() != kStateCreated) return 0;
  if (arguments == nullptr || count <= 0 || m_watcher == nullptr || m_restarter == nullptr || m_child == nullptr) {
    return -1;
  }
  if (!m_lock.try_lock()) return -1;
  std::lock_guard<std::mutex> lock(m_lock, std::adopt_lock);
  auto* stored = new (std::nothrow) VEKUnicodeString[static_cast<size_t>(count)];
  if (stored == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    if (arguments[i] != nullptr) stored[i].BuildFromUTF8(arguments[i], std::char_traits<char>::length(arguments[i]));
  }
  delete[] m_arguments;
  m_arguments = stored;
  m_argumentCount = count;
  if (m_watcher->SetFunction(&QELSysProcess::S_fThreadKeepAlive, this, 0) != 0) return -1;
  m_state.store(kStateInitialised);
  return 0;
}

int QELSysProcess::Initialize(const char* commandLine) {
  char** pieces = nullptr;
  int count = 0;
  if (QELSysEnvironBuildArgumentFromCommandLine(commandLine, &pieces, &count) != 0) return -1;
  const int result = Initialize(const_cast<const char**>(pieces), count);
  QELSysEnvironDeleteArgumentArrayA(&pieces, count);
  return result;
}

int QELSysProcess::StartAndForget(EndCallback callback, void* user) { return Start(false, callback, user); }

int QELSysProcess::StartAndKeepAlive(EndCallback callback, void* user) { return Start(true, callback, user); }

int QELSysProcess::Start(bool keepAlive, EndCallback callback, void* user) {
  if (!m_lock.try_lock()) return -1;
  std::lock_guard<std::mutex> lock(m_lock, std::adopt_lock);
  return StartInternal(keepAlive, false, callback, user);
}

int QELSysProcess::StartAndWait() {
  // The lock is released here too: kept, it would refuse every later start.
  if (!m_lock.try_lock()) return -1;
  std::lock_guard<std::mutex> lock(m_lock, std::adopt_lock);
  return StartInternal(false, true, nullptr, nullptr);
}

int QELSysProcess::StartInternal(bool keepAlive, bool wait, EndCallback callback, void* user) {
  const int state = m_state.load();
  if ((state != kStateInitialised && state != kStateEnding && state != kStateStopped) || m_arguments == nullptr ||
      m_argumentCount < 1 || m_child == nullptr) {
    return -1;
  }
  const bool restart = OnOwnRestarter(this);
  m_callback = callback;
  m_user = user;
  if (!OnOwnWatcher(this)) m_watcher->Join();
  m_wait.store(wait ? 1 : 0);
  m_keepAlive = keepAlive ? 1 : 0;
  if (keepAlive) {
    m_wait.store(0);
    if (!m_child->restarterRunning) {
      m_restarter->Start(-1, nullptr, nullptr);
      m_child->restarterRunning = true;
    }
  }
  const int flags = VEKLibProcessMuteOutput | VEKLibProcessMuteUI | (m_wait.load() != 0 ? VEKLibWaitProcess : 0);
  int pid = 0;
  int status = 0;
  {
    // A Stop between a child's end and its restart wins: the restart starts nothing, or Stop
    // finds the new child under this lock and ends it.
    std::lock_guard<std::mutex> lock(m_child->mutex);
    if (restart && m_child->stopping) return -1;
    if (!restart) m_child->stopping = false;
    vek::platform::ChildProcess child;
    try {
      if (vek::processes::StartProcess(m_arguments[0], m_argumentCount - 1, m_arguments + 1, flags, &pid, &status,
                                       nullptr, &child) != VEKLibSuccess) {
        return -1;
      }
    } catch (const std::bad_alloc&) {
      return -1;
    }
    m_child->process = child;
    m_processId.store(pid);
  }
  // Running before the watcher starts, which ends at once in any other state.
  m_state.store(kStateRunning);
  if (m_keepAlive != 0 && m_watcher->Run() != 0) return -1;
  if (m_wait.load() != 0) Stop();
  return m_wait.load() != 0 && status != 0 ? -1 : 0;
}

void QELSysProcess::Stop() {
  const int state = m_state.load();
  if (state != kStateRunning && state != kStateEnding) return;
  m_state.store(kStateEnding);
  if (m_child != nullptr) m_child->Halt();
  if (m_watcher != nullptr && !OnOwnWatcher(this)) m_watcher->Join();
  if (m_wait.load() == 0) {
    const int pid = m_processId.load();
    // While this object holds the child's record, its identifier names that child alone.
    const vek::platform::ChildProcess child = m_child != nullptr ? m_child->Current() : vek::platform::ChildProcess();
    if (pid != 0 && child.IsValid() && child.Id() == pid && QELSysStopProcess(pid) == S_OK && child.HasEnded()) {
      m_processId.store(0);
    }
  } else {
    m_processId.store(0);
  }
  if (m_restarter != nullptr && m_child != nullptr && m_child->restarterRunning && !OnOwnRestarter(this)) {
    m_restarter->Stop();
    m_child->restarterRunning = false;
  }
  m_state.store(kStateStopped);
}

void QELSysProcess::StopPrepare() {
  int running = kStateRunning;
  if (m_state.compare_exchange_strong(running, kStateEnding) && m_child != nullptr) m_child->Halt();
}

int QELSysProcess::GetId() { return m_processId.load(); }

int QELSysProcess::Restart() {
  if (m_state.load() != kStateEnding || m_restarter == nullptr) return -1;
  void* data = nullptr;
  QELSysProducer producer;
  producer.Produce(*m_restarter, kRestartKind, &QELSysProcess::S_fThreadRestart, &data, this);
  return 0;
}

int QELSysProcess::S_fThreadKeepAlive(void* object) {
  auto* self = static_cast<QELSysProcess*>(object);
  if (self == nullptr || self->m_child == nullptr) return -1;
  const vek::platform::ChildProcess child = self->m_child->Current();
  if (!child.IsValid()) return -1;
  if (self->m_state.load() != kStateRunning) return 0;
  ScopeGuard scope(self, true);
  const vek::platform::Handle wake = self->m_child->wake;
  const int fd = child.Descriptor();
  for (;;) {
    vek::platform::WaitForObjectsOrDescriptors(wake != nullptr ? 1 : 0, &wake, 1, &fd, kWatchPeriodMs);
    if (self->m_state.load() != kStateRunning) return 0;
    if (child.HasEnded()) break;
  }
  self->m_state.store(kStateEnding);
  const int code = static_cast<int>(child.ExitCode());
  if (EndCallback callback = self->m_callback) {
    callback(kStateEnding, code, self->m_user);
    if (t_scope.destroyed) return 0;
  }
  self->Restart();
  return 0;
}

void QELSysProcess::S_fThreadRestart(int kind, int stopping, void* /*data*/, void* object) {
  auto* self = static_cast<QELSysProcess*>(object);
  if (self == nullptr || stopping != 0 || kind != kRestartKind) return;
  ScopeGuard scope(self, false);
  if (self->Start(true, self->m_callback, self->m_user) != 0) return;
  if (EndCallback callback = self->m_callback) callback(self->m_state.load(), -1, self->m_user);
}

void QELSysProcess::S_StopAlert(int /*kind*/, int /*code*/, void* object) {
  auto* self = static_cast<QELSysProcess*>(object);
  if (self != nullptr && QELSysProcessUtilIsRunning(self->m_processId.load()) == -1) self->m_processId.store(0);
}
