// QELSysThreadPool: standard worker threads fed from one first-in first-out queue.
#include <veksys/threadwrappers.h>

namespace {
// The pool being destroyed on this thread, from one of its own workers' callbacks.
thread_local const QELSysThreadPool* t_destroyedFromWorker = nullptr;
}  // namespace

QELSysThreadPool::QELSysThreadPool(const Callback& callback, unsigned int count)
    : m_callback(callback), m_wakeMutex(std::make_shared<std::mutex>()) {
  if (count == 0) count = std::thread::hardware_concurrency();
  if (count == 0) count = 1;
  m_workers.reserve(count);
  for (unsigned int i = 0; i < count; ++i) {
    try {
      m_workers.emplace_back(&QELSysThreadPool::DoTheWork, this);
    } catch (...) {
      // The workers already started must not outlive the half-built pool.
      Stop();
      for (std::thread& worker : m_workers) worker.join();
      throw;
    }
  }
}

// The flag is set under the queue mutex, as QueueWork adds items: a worker tests it under that
// mutex and takes the wake mutex before letting go of it, so the wake-up cannot come between its
// test and its wait (it would then sleep through the stop, and the join would never return).
void QELSysThreadPool::Stop() {
  std::lock_guard queueLock(m_queueMutex);
  m_stop.store(true);
  std::lock_guard wakeLock(*m_wakeMutex);
  m_wake.notify_all();
}

QELSysThreadPool::~QELSysThreadPool() {
  Stop();
  for (std::thread& worker : m_workers) {
    if (worker.get_id() == std::this_thread::get_id()) {
      // Joining itself would fail (and throw out of a destructor): the worker ends on its own once
      // the callback that destroys the pool returns, without touching the pool again.
      t_destroyedFromWorker = this;
      worker.detach();
    } else {
      worker.join();
    }
  }
  if (m_callback) {
    for (const Item& item : m_queue) m_callback(true, item.kind, item.first, item.second);
  }
}

void QELSysThreadPool::QueueWork(int kind, void* first, void* second) {
  if (first == nullptr) return;
  std::lock_guard queueLock(m_queueMutex);
  m_queue.push_back({second, first, kind});
  std::lock_guard wakeLock(*m_wakeMutex);
  m_wake.notify_one();
}

void QELSysThreadPool::DoTheWork() {
  if (m_stop.load()) return;
  do {
    std::unique_lock queueLock(m_queueMutex);
    while (m_queue.empty() && !m_stop.load()) {
      // The wake mutex is taken before the queue mutex is let go, so no QueueWork signal is lost.
      std::shared_ptr<std::mutex> wakeMutex = m_wakeMutex;
      std::unique_lock wakeLock(*wakeMutex);
      queueLock.unlock();
      m_wake.wait(wakeLock);
      wakeLock.unlock();
      queueLock.lock();
    }
    Item item{nullptr, nullptr, -1};
    if (!m_stop.load()) {
      item = m_queue.front();
      m_queue.pop_front();
    }
    queueLock.unlock();
    if (m_callback) m_callback(m_stop.load(), item.kind, item.first, item.second);
    if (t_destroyedFromWorker == this) {
      t_destroyedFromWorker = nullptr;
      return;
    }
  } while (!m_stop.load());
}
