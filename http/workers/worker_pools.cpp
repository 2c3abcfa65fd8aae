// The pools of the HTTP stack: a first-in, first-out queue filled at creation, the download
// queues of body records, and the process-wide pools of download and callback threads.
#include <veksys/httpworkers.h>

#include <cstdlib>
#include <mutex>
#include <new>

#include <veksys/httpdriver.h>

#include "http/client/user_agent.h"  // GetVEKHttpPoolSize, ReadRangedSetting

// ---- download queues ---------------------------------------------------------------------------

VEKHttpBodyQueue* VEKHttpBodyQueue::Create(int maximumRecords) {
  auto* queue = new (std::nothrow) VEKHttpBodyQueue();
  if (queue == nullptr) return nullptr;
  // A queue whose Init fails is deleted here, so a caller gets either an initialised queue or
  // null.
  if (!queue->Init(true, maximumRecords)) {
    delete queue;
    return nullptr;
  }
  return queue;
}

// The count drops under m_releaseGuard so that a thread in WaitSoleReference cannot see the new
// count, and perhaps release the queue itself, before notify_all has run on it.
int32_t VEKHttpBodyQueue::Release() {
  int32_t left;
  {
    std::lock_guard<std::mutex> lock(m_releaseGuard);
    left = m_references.fetch_sub(1) - 1;
    if (left != 0) m_released.notify_all();
  }
  // Runs after the lock's scope has ended, because the mutex is a member and must not be destroyed
  // while held.
  if (left == 0) delete this;
  return left;
}

void VEKHttpBodyQueue::WaitSoleReference() {
  std::unique_lock<std::mutex> lock(m_releaseGuard);
  // The caller's own reference is the one that may remain. From 3, the release to 2 wakes this
  // wait, which sleeps again, and the release to 1 ends it.
  m_released.wait(lock, [this] { return m_references.load() <= 1; });
}

bool VEKHttpBodyQueue::ClearIfSoleReference() {
  // Nobody else holds the queue, so nobody else can push to it, pop from it or take a reference.
  if (m_references.load() != 1) return false;
  FreeRecords();
  return true;
}

void VEKHttpBodyQueue::FreeRecords() {
  void* element = nullptr;
  while (PopLast(&element, 0) == 1 && element != nullptr) {
    auto* record = static_cast<VEKHttpBodyRecord*>(element);
    // The data goes first, since its pointer lives in the record. Both are given to free, so
    // whoever fills a record must allocate both with malloc.
    std::free(record->data);
    std::free(record);
  }
}

// The queue itself never owns its elements; a download queue does.
VEKHttpBodyQueue::~VEKHttpBodyQueue() { FreeRecords(); }

int VEKHttpDownloadQueueSize() {
  // Read at the first call and kept, so a later change of the setting has no effect.
  static const int size = vek::http::ReadRangedSetting("QELSysHTTPDownloadQueueSize", 1, 4096, 64);
  return size;
}

// ---- pools -------------------------------------------------------------------------------------

VEKHttpPoolFactory::~VEKHttpPoolFactory() = default;

// Takes ownership of factory. Objects that cannot be created are skipped: with size 4 and one
// failure the pool starts with 3.
VEKHttpPool::VEKHttpPool(VEKHttpPoolFactory* factory, int size) : m_factory(factory) {
  m_queue = QELSysTSDataQueue::CreateEmptyQueue(true, 0);
  if (m_queue == nullptr || m_factory == nullptr) return;
  for (int i = 0; i < size; ++i)
    if (void* object = m_factory->Create(this)) m_queue->PushFirst(object, -1);
}

VEKHttpPool::~VEKHttpPool() {
  if (m_queue != nullptr) {
    // Only objects now in the queue are destroyed; one handed out by Get and not put back is not
    // waited for.
    for (int count = m_queue->GetCurrentLength(); count > 0; --count) {
      void* object = nullptr;
      if (m_queue->PopLast(&object, -1) == 1 && m_factory != nullptr) m_factory->Destroy(object);
    }
    delete m_queue;
  }
  // Last, because Destroy above still needs the factory.
  delete m_factory;
}

void* VEKHttpPool::Get() {
  if (m_queue == nullptr) return nullptr;
  void* object = nullptr;
  if (m_queue->PopLast(&object, -1) == 1 && object != nullptr) return object;
  // An empty queue leads to a new object, so size is a starting number and no cap: with size 2, a
  // third Get creates one, and after three Puts the pool holds 3.
  return m_factory != nullptr ? m_factory->Create(this) : nullptr;
}

long VEKHttpPool::Put(void* object) {
  if (m_queue == nullptr) return E_POINTER;
  // Null is skipped and still reports 0. Nothing checks for an object that is already queued, so
  // put each one back once.
  if (object != nullptr) m_queue->PushFirst(object, -1);
  return 0;
}

int VEKHttpPool::Available() { return m_queue != nullptr ? m_queue->GetCurrentLength() : 0; }

// ---- thread factories --------------------------------------------------------------------------

namespace {

template <class Thread>
void* StartThread(VEKHttpPool* pool) {
  auto* thread = new (std::nothrow) Thread(pool);
  if (thread == nullptr) return nullptr;
  // A thread that did not start is deleted, so the pool never queues one that has no running loop.
  if (thread->Run(0) != 0) {
    delete thread;
    return nullptr;
  }
  return thread;
}

template <class Thread>
void StopThread(void* object) {
  auto* thread = static_cast<Thread*>(object);
  if (thread == nullptr) return;
  thread->End();  // clears alive and wakes the loop
  // The loop may be using the object's members until it ends, so the delete has to wait for it.
  thread->Join();
  delete thread;
}

}  // namespace

void* VEKHttpDownloadThreadFactory::Create(VEKHttpPool* pool) { return StartThread<VEKThreadHttpDownload>(pool); }
void VEKHttpDownloadThreadFactory::Destroy(void* object) { StopThread<VEKThreadHttpDownload>(object); }
void* VEKHttpCallbackThreadFactory::Create(VEKHttpPool* pool) { return StartThread<VEKThreadHttpCallback>(pool); }
void VEKHttpCallbackThreadFactory::Destroy(void* object) { StopThread<VEKThreadHttpCallback>(object); }

// ---- the pool manager --------------------------------------------------------------------------

namespace {

// Made once; a pool that cannot be made stays null for the life of the process.
template <class Factory>
VEKHttpPool* ThreadPool() {
  // Each factory type has its own static, which keeps the download and callback pools apart though
  // both use the same size.
  static VEKHttpPool* pool = [] {
    const int size = GetVEKHttpPoolSize();
    auto* factory = new (std::nothrow) Factory();
    if (factory == nullptr) return static_cast<VEKHttpPool*>(nullptr);
    auto* made = new (std::nothrow) VEKHttpPool(factory, size);
    // The pool's destructor deletes the factory, but without a pool that falls to this code.
    if (made == nullptr) delete factory;
    return made;
  }();
  return pool;
}

}  // namespace

VEKHttpPoolManager* VEKHttpPoolManager::GetInstance() {
  static VEKHttpPoolManager* manager = new (std::nothrow) VEKHttpPoolManager();
  return manager;
}

VEKHttpPool* VEKHttpPoolManager::DownloadPool() { return ThreadPool<VEKHttpDownloadThreadFactory>(); }
VEKHttpPool* VEKHttpPoolManager::CallbackPool() { return ThreadPool<VEKHttpCallbackThreadFactory>(); }

VEKThreadHttpDownload* VEKHttpPoolManager::GetDownloadThread() {
  VEKHttpPool* pool = DownloadPool();
  // The cast holds because this pool's factory makes only download threads and PutDownloadThread
  // accepts no other type.
  return pool != nullptr ? static_cast<VEKThreadHttpDownload*>(pool->Get()) : nullptr;
}

long VEKHttpPoolManager::PutDownloadThread(VEKThreadHttpDownload* thread) {
  VEKHttpPool* pool = DownloadPool();
  return pool != nullptr ? pool->Put(thread) : E_POINTER;
}

VEKThreadHttpCallback* VEKHttpPoolManager::GetCallbackThread() {
  VEKHttpPool* pool = CallbackPool();
  return pool != nullptr ? static_cast<VEKThreadHttpCallback*>(pool->Get()) : nullptr;
}

long VEKHttpPoolManager::PutCallbackThread(VEKThreadHttpCallback* thread) {
  VEKHttpPool* pool = CallbackPool();
  return pool != nullptr ? pool->Put(thread) : E_POINTER;
}
