// VEKThreads: construction, the first-construction steps, identity and the main thread object;
// running, ending and joining the thread.
#include <veksys/clocale.h>
#include <veksys/context.h>
#include <veksys/locks.h>
#include <veksys/thrdebug.h>
#include <veksys/threads.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/wait/cancellation.h"
#include "platform/system/environ.h"
#include "platform/system/errors.h"
#include "platform/wait/handles.h"
#include "platform/wait/thread_info.h"
#include "sync/mutex_lock.h"

namespace {

constexpr DWORD kStatusBuilt = 1;
constexpr DWORD kStatusStartRequested = 2;
constexpr DWORD kStatusRunning = 4;
constexpr DWORD kStatusEnded = 16;
constexpr DWORD kStatusReady = 32;
constexpr DWORD kStatusJoined = 64;

using ThreadFunction = int (*)(void*);

struct FunctionRecord {
  ThreadFunction function;
  void* argument;
  VEKThreads* owner;
};

// Process-wide values. The first-construction steps run once, even when several threads build
// their first objects at the same time; the others wait until they are done.
std::once_flag g_firstConstruction;
thread_local bool t_inFirstConstruction = false;  // the steps build objects themselves
std::atomic<int> g_multiThreading{1};             // 1 = not read yet
std::atomic<VEKThreads*> g_mainThread{nullptr};

// Set on a thread object's thread once its body has returned: an End of its own object then
// records the end without unwinding the thread, which is about to end anyway.
thread_local bool t_bodyReturned = false;
// The record whose thread the calling thread is, while its start routine runs.
thread_local const void* t_ownRecord = nullptr;

unsigned Low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

using RecordLock = vek::locks::MutexLock;

void FirstConstruction() {
  t_inFirstConstruction = true;
  VEKThreads::IsMultiThreadingAllowed();
  VEKListThreads::Process().CreateMutexW();
  VEKThreads::GetMainThread();
  VEKSysRunFirstThreadCalls();
  t_inFirstConstruction = false;
}

void EnsureFirstConstruction() {
  if (!t_inFirstConstruction) std::call_once(g_firstConstruction, FirstConstruction);
}

}  // namespace

// Shared by an object and its copies, and by the thread while it runs: each holds one reference.
struct VEKThreads::Record {
  std::atomic<int> refs{1};
  VEKThreads* owner = nullptr;  // the object whose Begin runs; null once it is gone (mutex)
  FunctionRecord* function = nullptr;
  std::atomic<DWORD> threadId{0};
  vek::platform::Handle handle = nullptr;
  std::atomic<DWORD> status{0};
  int returnCode = 1;
  DWORD creationFlags = 0;
  VEKMutex mutex{0, 1, 0};
  void* context = nullptr;
  vek::platform::SystemThread thread;  // the pthread while it is neither joined nor detached

  void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    delete function;
    if (handle != nullptr) vek::platform::CloseHandleObject(handle);
    vek::platform::DetachSystemThread(thread);  // never waits: the last holder may be the thread
    delete this;
  }
  // Clears the running bit and sets the ended bit; false when it was not running. A thread that
  // Run created but that has not marked itself running yet counts as running: it then never
  // enters its body. Mutex held.
  bool MarkEnded() {
    const DWORD s = status.load();
    if ((s & kStatusRunning) == 0 && ((s & kStatusStartRequested) == 0 || thread.value == 0)) return false;
    status.fetch_or(kStatusEnded);
    status.fetch_and(~(kStatusRunning | kStatusStartRequested));
    return true;
  }
  // The pthread is left to reap itself: End or Kill signalled it while its body still runs.
  void LetGo() {
    vek::platform::DetachSystemThread(thread);
    thread = {};
  }
};

VEKThreads::VEKThreads(const char* name, void* argument, int, int, int alreadyRunning)
    : m_record(nullptr) {
  EnsureFirstConstruction();

  Record* r = new (std::nothrow) Record;
  if (r == nullptr) return;
  r->function = new (std::nothrow) FunctionRecord{nullptr, argument, this};
  if (r->function == nullptr) {
    delete r;
    return;
  }
  r->owner = this;
  r->status.store(kStatusBuilt);
  m_record = r;

  if (name != nullptr)
    VEKThrDebugPrint("evt=tcreat | thr=0x%x | nam=%s\n", Low32(this), name);
  else
    VEKThrDebugPrint("evt=tcreat | thr=0x%x | nam='anonymous'\n", Low32(this));

  VEKListThreads::Process().AddThread(this);

  if (alreadyRunning != 0) {
    std::printf(
        " Argument IThreadAlreadyRunning in VEKThreads constructor should never be used ! "
        "Please contact VEKThreads responsible.\n");
    r->status.fetch_or(kStatusRunning);
    r->threadId.store(GetCurrentThreadId());
  }
  r->status.fetch_or(kStatusReady);
  r->context = QELSysContextGetCurrentContext();
}

VEKThreads::VEKThreads(const VEKThreads& other) : m_record(other.m_record) {
  if (m_record != nullptr) m_record->AddRef();
  VEKListThreads::Process().AddThread(this);
}

VEKThreads& VEKThreads::operator=(const VEKThreads& other) {
  Record* old = m_record;
  Record* taken = other.m_record;
  if (old == taken) return *this;
  if (taken != nullptr) taken->AddRef();
  m_record = taken;
  if (old != nullptr) {
    {
      RecordLock lock(old->mutex);
      if (old->owner == this) old->owner = nullptr;
    }
    old->Release();
  }
  return *this;
}

VEKThreads::~VEKThreads() {
  // Out of the list first, so that a lookup on another thread never meets a dying object.
  VEKListThreads::Process().RemoveThread(this);
  Record* r = m_record;
  if (r == nullptr) return;
  {
    RecordLock lock(r->mutex);
    VEKThrDebugPrint("evt=tdel | thr=0x%x\n", Low32(this));
    if (r->owner == this) r->owner = nullptr;
    m_record = nullptr;
  }
  r->Release();
}

int VEKThreads::IsRunning() {
  if (m_record == nullptr) return 0;
  return static_cast<int>(m_record->status.load() & kStatusRunning);
}

DWORD VEKThreads::GetStatus() { return m_record == nullptr ? 0 : m_record->status.load(); }

DWORD VEKThreads::GetThreadId() { return m_record == nullptr ? 0xFFFFFFFFu : m_record->threadId.load(); }

int VEKThreads::CompareThreadId(const DWORD& a, const DWORD& b) { return a == b ? 1 : 0; }

DWORD VEKThreads::GetCurrentThreadId() { return vek::platform::CurrentThreadId(); }

VEKThreads* VEKThreads::GetCurrentThread() {
  VEKListThreadsElem* e = VEKListThreads::Process().FindThread(GetCurrentThreadId());
  return e == nullptr ? nullptr : e->GetThread();
}

VEKThreads* VEKThreads::GetMainThread() {
  EnsureFirstConstruction();
  if (VEKThreads* main = g_mainThread.load(std::memory_order_acquire)) return main;
  // Only the first-construction steps get here, once.
  auto* main = new (std::nothrow) VEKThreads("MainThread");
  if (main == nullptr) return nullptr;
  if (main->m_record != nullptr) {
    main->m_record->status.fetch_or(kStatusRunning);
    main->m_record->threadId.store(GetCurrentThreadId());
  }
  g_mainThread.store(main, std::memory_order_release);
  return main;
}

int VEKThreads::IsMultiThreadingAllowed() {
  const int known = g_multiThreading.load(std::memory_order_relaxed);
  if (known != 1) return known;
  std::string v;
  const int value = vek::platform::GetEnvironmentValue("VEKSysMultiThreading", &v) && v == "FALSE" ? 0 : -1;
  g_multiThreading.store(value, std::memory_order_relaxed);
  return value;
}

int VEKThreads::GetProcessorsNumber() {
  if (IsMultiThreadingAllowed() == 0) return 1;
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

// ---- running and joining ---------------------------------------------------------------------

int VEKThreads::SetFunction(int (*function)(void*), void* argument) {
  Record* r = m_record;
  if (r == nullptr) return -1;
  r->mutex.Lock();
  r->function->function = function;
  r->function->argument = argument;
  r->mutex.Unlock();
  return 0;
}

int VEKThreads::SetFunction(int (*function)(void*)) {
  Record* r = m_record;
  if (r == nullptr) return -1;
  r->mutex.Lock();
  r->function->function = function;
  r->mutex.Unlock();
  return 0;
}

int VEKThreads::Run(unsigned long long) {
  Record* r = m_record;
  if (r == nullptr) return 1;
  RecordLock lock(r->mutex);
  const DWORD before = r->status.load();
  r->status.fetch_and(~(kStatusEnded | kStatusJoined));
  r->status.fetch_or(kStatusStartRequested);
  if ((before & (kStatusStartRequested | kStatusRunning)) != 0) return 1;
  // A copy whose original is gone runs its own Begin.
  if (r->owner == nullptr) r->owner = r->function->owner = this;
  // The previous thread has recorded its end and no longer needs the mutex: reap it, and close
  // the handle that no Join closed.
  vek::platform::JoinSystemThread(r->thread);
  r->thread = {};
  if (r->handle != nullptr) {
    vek::platform::CloseHandleObject(r->handle);
    r->handle = nullptr;
  }
  vek::platform::Handle handle = nullptr;
  DWORD id = 0;
  vek::platform::SystemThread thread;
  r->AddRef();  // the thread's own, dropped when it ends
  // The new thread's id is known before Run returns; the thread waits on the mutex before it
  // marks itself running, so handle and pthread are in place before End can look for them.
  if (!vek::platform::StartSystemThread(&VEKThreads::InitThreads, r, &handle, &id, &thread)) {
    r->refs.fetch_sub(1, std::memory_order_relaxed);  // the object still holds one
    return -1;
  }
  r->handle = handle;
  r->threadId.store(id);
  r->thread = thread;
  return 0;
}

void VEKThreads::InitThreads(void* raw) {
  auto* r = static_cast<Record*>(raw);
  if (r == nullptr) return;
  struct Finish {
    Record* r;
    bool returned = false;
    ~Finish() {
      // Unwound by pthread_exit or a cancellation: End or Kill recorded the end, unless the body
      // left through pthread_exit itself.
      if (!returned) {
        RecordLock lock(r->mutex);
        r->MarkEnded();
      }
      QELSysContextSetCurrentContext(nullptr);
      t_bodyReturned = false;
      t_ownRecord = nullptr;
      r->Release();
    }
  } finish{r};
  t_ownRecord = r;
  r->threadId.store(GetCurrentThreadId());  // the same id Run stores, there before the body runs
  VEKThrDebugPrint("evt=trun \n");
  VEKThreads* owner;
  void* argument;
  {
    RecordLock lock(r->mutex);
    if ((r->status.load() & kStatusStartRequested) == 0) {
      finish.returned = true;  // ended before it started: End or Kill recorded it
      return;
    }
    r->status.fetch_or(kStatusRunning);
    r->status.fetch_and(~kStatusStartRequested);
    owner = r->owner;
    argument = r->function->argument;
    if (r->context != nullptr) QELSysContextSetCurrentContext(r->context);
  }
  int result = 0;
  if (owner != nullptr) {
    vek::platform::CancellableBody body;  // End and Kill from outside act in the body's waits only
    result = owner->Begin(argument);
  }
  finish.returned = true;
  t_bodyReturned = true;
  RecordLock lock(r->mutex);
  // The owner cannot go away while the mutex is held; End from outside already recorded its end.
  if ((r->status.load() & kStatusRunning) == 0) return;
  if (r->owner == owner && owner != nullptr) {
    owner->End(result);
  } else if (r->MarkEnded()) {
    r->returnCode = result;
  }
}

int VEKThreads::Begin(void* argument) {
  Record* r = m_record;
  if (r == nullptr) return -1;
  ThreadFunction function;
  {
    RecordLock lock(r->mutex);
    function = r->function->function;
  }
  // Restored on unwind too: the thread's own locale object is freed with it.
  struct PerThreadLocale {
    PerThreadLocale() { QELSysCLocaleSetPerThread(true); }
    ~PerThreadLocale() { QELSysCLocaleSetPerThread(false); }
  } locale;
  return function != nullptr ? function(argument) : 0;
}

void VEKThreads::End(int code) {
  Record* r = m_record;
  if (r == nullptr) return;
  bool exitSelf = false;
  DWORD id;
  {
    RecordLock lock(r->mutex);
    if (!r->MarkEnded()) return;
    id = r->threadId.load();
    r->returnCode = code;
    if (t_ownRecord == r) {
      exitSelf = !t_bodyReturned;
      if (exitSelf) r->LetGo();
    } else if (r->thread.value != 0) {
      vek::platform::SetSignalObject(r->handle);
      vek::platform::CancelSystemThread(r->thread);
      r->LetGo();
    }
  }
  VEKThrDebugPrint("evt=tend | thr=0x%x | tid=%-d \n", Low32(this), static_cast<int>(id));
  VEKThrDebugPrint("evt=tend_no_bcasr | thr=0x%x \n", Low32(this));
  if (exitSelf) vek::platform::ExitSystemThread();
}

void VEKThreads::Kill(int code) {
  (void)code;  // the return code stays; a thread's exit code is not kept apart from it here
  Record* r = m_record;
  if (r == nullptr) return;
  vek::platform::Handle taken = nullptr;
  bool exitSelf = false;
  {
    RecordLock lock(r->mutex);
    if (!r->MarkEnded()) return;
    if (t_ownRecord == r) {
      if (t_bodyReturned) return;
      exitSelf = true;
      r->LetGo();
    } else {
      if (r->thread.value == 0) return;
      taken = r->handle;
      r->handle = nullptr;
      if (taken != nullptr) vek::platform::SetSignalObject(taken);
      vek::platform::CancelSystemThread(r->thread);
      r->LetGo();
    }
  }
  if (exitSelf) vek::platform::ExitSystemThread();
  if (taken != nullptr) vek::platform::CloseHandleObject(taken);
}

int VEKThreads::GetThreadReturnCode() {
  Record* r = m_record;
  if (r == nullptr || IsRunning() != 0) return 1;
  RecordLock lock(r->mutex);
  return r->returnCode;
}

void VEKThreads::EmitTrace(char* message) {
  VEKThrDebugPrint("evt=msg | thr=0x%x | msg=%s\n", Low32(this), message != nullptr ? message : "");
}

void VEKThreads::Join() {
  Record* r = m_record;
  if (r == nullptr) return;
  vek::platform::Handle handle;
  vek::platform::Handle waited = nullptr;  // our own reference: a Kill may close the field's meanwhile
  DWORD status;
  {
    RecordLock lock(r->mutex);
    // The thread itself would wait for ever.
    if (t_ownRecord == r) return;
    handle = r->handle;
    status = r->status.fetch_or(kStatusJoined);
    if (handle != nullptr) waited = vek::platform::DuplicateHandleObject(handle);
  }
  if ((status & (kStatusStartRequested | kStatusRunning)) == 0 && (status & kStatusJoined) != 0) {
    if (waited != nullptr) vek::platform::CloseHandleObject(waited);
    return;
  }
  VEKThrDebugPrint("evt=tjoin | thr=0x%x\n", Low32(this));
  if (waited != nullptr) {
    // Closed also when a cancellation of the joining thread unwinds from the wait.
    struct Reference {
      vek::platform::Handle h;
      ~Reference() { vek::platform::CloseHandleObject(h); }
    } reference{waited};
    const DWORD wait = vek::platform::WaitForObject(waited, vek::platform::INFINITE);
    const DWORD error = vek::platform::GetLastError();
    vek::platform::SystemThread ended;
    {
      RecordLock lock(r->mutex);
      if (r->handle == handle) {
        // Signalled at the very end of the start routine (End and Kill let the thread go before
        // they signal): reap it.
        r->handle = nullptr;
        if (wait != vek::platform::WAIT_FAILED) {
          ended = r->thread;
          r->thread = {};
        }
        vek::platform::CloseHandleObject(handle);
      }
    }
    vek::platform::JoinSystemThread(ended);
    if (wait == vek::platform::WAIT_FAILED) {
      VEKThrDebugPrintAlways("status = WAIT FAILED\n");
      VEKThrDebugPrintAlways("ERROR = 0x%x %d\n", error, static_cast<int>(error));
    }
  } else {
    VEKThrDebugPrintAlways("null thread handle in Join \n");
  }
  VEKThrDebugPrint("evt=ejoin | thr=0x%x\n", Low32(this));
}

void* QELSysGetThreadHandle(const VEKThreads& thread) {
  VEKThreads::Record* r = thread.m_record;
  if (r == nullptr) return nullptr;
  RecordLock lock(r->mutex);
  return r->handle;
}
