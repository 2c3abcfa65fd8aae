// VEKThreads: construction, the first-construction steps, identity and the main thread object.
#include <veksys/clocale.h>
#include <veksys/context.h>
#include <veksys/locks.h>
#include <veksys/thrdebug.h>
#include <veksys/threads.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "platform/environ.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/thread_info.h"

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

// Process-wide values. The first construction runs on one thread before any other thread
// object exists, so these are not guarded.
bool g_firstConstruction = true;
int g_multiThreading = 1;  // 1 = not read yet
VEKThreads* g_mainThread = nullptr;

unsigned Low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

struct VEKThreads::Record {
  VEKThreads* owner = nullptr;
  FunctionRecord* function = nullptr;
  DWORD threadId = 0;
  vek::platform::Handle handle = nullptr;
  std::atomic<DWORD> status{0};
  int returnCode = 1;
  DWORD creationFlags = 0;
  VEKMutex mutex{0, 1, 0};
  void* context = nullptr;
};

VEKThreads::VEKThreads(const char* name, void* argument, int, int, int alreadyRunning)
    : m_record(nullptr) {
  if (g_firstConstruction) {
    IsMultiThreadingAllowed();
    g_firstConstruction = false;
    VEKListThreads::Process().CreateMutexW();
    GetMainThread();
    VEKSysRunFirstThreadCalls();
  }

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
    r->threadId = GetCurrentThreadId();
  }
  r->status.fetch_or(kStatusReady);
}

VEKThreads::~VEKThreads() {
  Record* r = m_record;
  if (r == nullptr) return;
  r->mutex.Lock();
  VEKThrDebugPrint("evt=tdel | thr=0x%x\n", Low32(this));
  delete r->function;
  r->function = nullptr;
  m_record = nullptr;
  if (r->handle != nullptr) {
    vek::platform::CloseHandleObject(r->handle);
    r->handle = nullptr;
  }
  VEKListThreads::Process().RemoveThread(this);
  r->mutex.Unlock();
  delete r;
}

int VEKThreads::IsRunning() {
  if (m_record == nullptr) return 0;
  return static_cast<int>(m_record->status.load() & kStatusRunning);
}

DWORD VEKThreads::GetStatus() { return m_record == nullptr ? 0 : m_record->status.load(); }

DWORD VEKThreads::GetThreadId() { return m_record == nullptr ? 0xFFFFFFFFu : m_record->threadId; }

int VEKThreads::CompareThreadId(const DWORD& a, const DWORD& b) { return a == b ? 1 : 0; }

DWORD VEKThreads::GetCurrentThreadId() { return vek::platform::CurrentThreadId(); }

VEKThreads* VEKThreads::GetCurrentThread() {
  VEKListThreadsElem* e = VEKListThreads::Process().FindThread(GetCurrentThreadId());
  return e == nullptr ? nullptr : e->GetThread();
}

VEKThreads* VEKThreads::GetMainThread() {
  if (g_mainThread != nullptr) return g_mainThread;
  auto* main = new (std::nothrow) VEKThreads("MainThread");
  if (main == nullptr) return nullptr;
  g_mainThread = main;
  if (main->m_record != nullptr) {
    main->m_record->status.fetch_or(kStatusRunning);
    main->m_record->threadId = GetCurrentThreadId();
  }
  return main;
}

int VEKThreads::IsMultiThreadingAllowed() {
  if (g_multiThreading != 1) return g_multiThreading;
  g_multiThreading = -1;
  std::string v;
  if (vek::platform::GetEnvironmentValue("VEKSysMultiThreading", &v) && v == "FALSE") g_multiThreading = 0;
  return g_multiThreading;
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
  r->mutex.Lock();
  const DWORD before = r->status.load();
  r->status.fetch_and(~(kStatusEnded | kStatusJoined));
  r->status.fetch_or(kStatusStartRequested);
  if ((before & (kStatusStartRequested | kStatusRunning)) != 0) {
    r->mutex.Unlock();
    return 1;
  }
  r->context = QELSysContextGetCurrentContext();
  vek::platform::Handle handle = nullptr;
  DWORD id = 0;
  // The new thread waits on the mutex before it marks itself running, so the id and handle
  // are in place before it reads them.
  const bool started = vek::platform::StartSystemThread(&VEKThreads::InitThreads, r->function, &handle, &id);
  if (started) {
    // A previous handle that Join did not close is replaced without closing, as documented.
    r->handle = handle;
    r->threadId = id;
  }
  r->mutex.Unlock();
  return started ? 0 : -1;
}

void VEKThreads::InitThreads(void* raw) {
  auto* function = static_cast<FunctionRecord*>(raw);
  if (function == nullptr || function->owner == nullptr || function->owner->m_record == nullptr) return;
  VEKThreads* owner = function->owner;
  Record* r = owner->m_record;
  VEKThrDebugPrint("evt=trun \n");
  r->mutex.Lock();
  r->status.fetch_or(kStatusRunning);
  r->status.fetch_and(~kStatusStartRequested);
  void* context = r->context;
  void* argument = function->argument;
  r->mutex.Unlock();
  if (context != nullptr) QELSysContextSetCurrentContext(context);
  const int result = owner->Begin(argument);
  QELSysContextSetCurrentContext(nullptr);
  owner->End(result);
}

int VEKThreads::Begin(void* argument) {
  Record* r = m_record;
  if (r == nullptr) return -1;
  r->mutex.Lock();
  ThreadFunction function = r->function->function;
  r->mutex.Unlock();
  QELSysCLocaleSetPerThread(true);
  const int result = function != nullptr ? function(argument) : 0;
  QELSysCLocaleSetPerThread(false);
  return result;
}

void VEKThreads::End(int code) {
  Record* r = m_record;
  if (r == nullptr) return;
  r->mutex.Lock();
  if ((r->status.load() & kStatusRunning) == 0) {
    r->mutex.Unlock();
    return;
  }
  const DWORD id = r->threadId;
  r->returnCode = code;
  r->status.fetch_or(kStatusEnded);
  r->status.fetch_and(~kStatusRunning);
  r->mutex.Unlock();
  VEKThrDebugPrint("evt=tend | thr=0x%x | tid=%-d \n", Low32(this), static_cast<int>(id));
  VEKThrDebugPrint("evt=tend_no_bcasr | thr=0x%x \n", Low32(this));
}

int VEKThreads::GetThreadReturnCode() {
  Record* r = m_record;
  if (r == nullptr || IsRunning() != 0) return 1;
  r->mutex.Lock();
  const int code = r->returnCode;
  r->mutex.Unlock();
  return code;
}

void VEKThreads::Join() {
  Record* r = m_record;
  if (r == nullptr) return;
  r->mutex.Lock();
  vek::platform::Handle handle = r->handle;
  const DWORD status = r->status.fetch_or(kStatusJoined);
  r->mutex.Unlock();
  if ((status & (kStatusStartRequested | kStatusRunning)) == 0 && (status & kStatusJoined) != 0) return;
  VEKThrDebugPrint("evt=tjoin | thr=0x%x\n", Low32(this));
  if (handle != nullptr) {
    const DWORD wait = vek::platform::WaitForObject(handle, vek::platform::INFINITE);
    r->mutex.Lock();
    const bool ours = r->handle == handle;
    if (ours) r->handle = nullptr;
    r->mutex.Unlock();
    if (ours) vek::platform::CloseHandleObject(handle);
    if (wait == vek::platform::WAIT_FAILED) {
      const DWORD error = vek::platform::GetLastError();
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
  r->mutex.Lock();
  void* handle = r->handle;
  r->mutex.Unlock();
  return handle;
}
