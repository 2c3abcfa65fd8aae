// VEKThreads: construction, the first-construction steps, identity and the main thread object.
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
#include "platform/handles.h"
#include "platform/thread_info.h"

namespace {

constexpr DWORD kStatusBuilt = 1;
constexpr DWORD kStatusRunning = 4;
constexpr DWORD kStatusReady = 32;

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
