// The plain semaphore over the platform's counting semaphore, and the resizable semaphore
// that swaps in a larger or smaller plain one while threads wait.
#include <veksys/locks.h>
#include <veksys/semaphore.h>
#include <veksys/timer.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <new>

#include "platform/wait/counting_semaphore.h"
#include "platform/system/errors.h"
#include "platform/wait/handles.h"
#include "sync/mutex_lock.h"

namespace {

HRESULT LastErrorResult() {
  const DWORD e = vek::platform::GetLastError();
  return e == 0 ? S_OK : HRESULT_FROM_WIN32(e);
}

// Never part of a wait on several objects, so it need not be a handle-layer object: the
// counting semaphore's atomic count spares both threads of a hand-off the dispatcher lock.
class QELSysSemaphoreImpl : public QELSysSemaphore {
 public:
  QELSysSemaphoreImpl(int maximum, int initial)
      : m_maximum(maximum), m_semaphore(maximum > 0 ? new (std::nothrow) vek::platform::CountingSemaphore(initial, maximum) : nullptr) {}
  ~QELSysSemaphoreImpl() override { delete m_semaphore; }
  bool IsCreated() const { return m_semaphore != nullptr; }

  HRESULT Acquire() override { return Wait(vek::platform::INFINITE); }

  HRESULT AcquireWithTimeOut(int milliseconds) override {
    if (milliseconds == -1) return Acquire();
    if (milliseconds < -1) return E_INVALIDARG;
    return Wait(static_cast<DWORD>(milliseconds));
  }

  HRESULT Release() override { return m_semaphore->Release() ? S_OK : LastErrorResult(); }

  HRESULT GetMaxCount(int& maximum) override {
    maximum = m_maximum;
    return S_OK;
  }

 private:
  HRESULT Wait(DWORD milliseconds) {
    return m_semaphore->Wait(milliseconds) == vek::platform::WAIT_OBJECT_0 ? S_OK : S_FALSE;
  }

  int m_maximum;
  vek::platform::CountingSemaphore* m_semaphore;
};

// The second interface of a shared semaphore: deletes the object it is part of.
class SelfDeleting {
 public:
  virtual void DeleteSelf() = 0;

 protected:
  ~SelfDeleting() = default;
};

// A plain semaphore with an atomic reference count: the resizable semaphore holds one on its
// current inner semaphore, and each waiter one on the semaphore it waits on.
class QELSysSharedSemaphore final : public QELSysSemaphoreImpl, public SelfDeleting {
 public:
  using QELSysSemaphoreImpl::QELSysSemaphoreImpl;

  static QELSysSharedSemaphore* Create(int maximum, int initial) {
    auto* s = new (std::nothrow) QELSysSharedSemaphore(maximum, initial);
    if (s != nullptr && !s->IsCreated()) {
      s->Drop();
      return nullptr;
    }
    return s;
  }
  void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void Drop() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) < 2) static_cast<SelfDeleting*>(this)->DeleteSelf();
  }
  void DeleteSelf() override { delete this; }

 private:
  std::atomic<int> m_refs{1};
};

// Adopts one reference on a shared semaphore and drops it on scope exit (a cancelled wait
// included).
class SharedReference {
 public:
  explicit SharedReference(QELSysSharedSemaphore* s) : m_s(s) {}
  ~SharedReference() { m_s->Drop(); }
  SharedReference(const SharedReference&) = delete;
  SharedReference& operator=(const SharedReference&) = delete;
  QELSysSharedSemaphore* get() const { return m_s; }

 private:
  QELSysSharedSemaphore* m_s;
};

using SemaphoreLock = vek::locks::MutexLock;

// The tracked count decides who gets a unit; the inner semaphore only wakes waiters. A resize
// swaps in a new inner semaphore and wakes every waiter of the old one, who then look again.
class QELSysResizableSemaphore final : public QELSysSemaphore {
 public:
  QELSysResizableSemaphore(int initial, QELSysSharedSemaphore* inner) : m_inner(inner), m_count(initial) {}
  ~QELSysResizableSemaphore() override {
    if (m_inner != nullptr) m_inner->Drop();
  }

  HRESULT Acquire() override { return AcquireWithTimeOut(-1); }

  HRESULT AcquireWithTimeOut(int milliseconds) override {
    if (milliseconds < -1) return E_INVALIDARG;
    // A timer per call: bounded waits of several threads at once must not share one.
    QELSysTimer timer;
    int64_t elapsedMicroseconds = 0;
    for (;;) {
      QELSysSharedSemaphore* current;
      {
        SemaphoreLock lock(m_mutex);
        current = m_inner;
        if (current == nullptr) return E_FAIL;
        current->AddRef();
        ++m_waiters;
      }
      SharedReference held(current);
      HRESULT hr;
      if (milliseconds == -1) {
        hr = current->Acquire();
      } else {
        int64_t lap = 0;
        timer.GetTime(&lap, nullptr);
        elapsedMicroseconds += lap;
        const int64_t left = milliseconds - elapsedMicroseconds / 1000;
        hr = current->AcquireWithTimeOut(left > 0 ? static_cast<int>(left) : 0);
      }
      if (hr != S_OK) return hr;
      SemaphoreLock lock(m_mutex);
      if (m_count > 0) {
        --m_count;
        if (current == m_inner) --m_waiters;
        return hr;
      }
      // Woken by a resize, or a surplus wake-up of the inner semaphore, with no unit free.
    }
  }

  HRESULT Release() override {
    SemaphoreLock lock(m_mutex);
    int maximum = 0;
    if (m_inner == nullptr) return E_FAIL;
    m_inner->GetMaxCount(maximum);
    if (m_count >= maximum) return E_FAIL;
    ++m_count;
    // The inner semaphore may already hold a surplus wake-up left by a resize and refuse one
    // more; the unit is counted all the same, and a waiter finds it through the tracked count.
    m_inner->Release();
    return S_OK;
  }

  HRESULT GetMaxCount(int& maximum) override {
    SemaphoreLock lock(m_mutex);
    if (m_inner == nullptr) return E_FAIL;
    return m_inner->GetMaxCount(maximum);
  }

  HRESULT IncreaseCount(int delta, int available) override {
    return delta > 0 ? Resize(delta, available) : E_FAIL;
  }
  HRESULT DecreaseCount(int delta) override { return delta < 0 ? Resize(delta, delta) : E_FAIL; }

  HRESULT GetCurrentCount(int& count) override {
    SemaphoreLock lock(m_mutex);
    count = m_count;
    return S_OK;
  }

 private:
  HRESULT Resize(int delta, int available) {
    if (delta == INT_MIN || available == INT_MIN) return E_FAIL;
    const int size = std::abs(delta);
    const int units = std::abs(available);
    if (units > size) return E_FAIL;
    if (delta == 0) return S_FALSE;
    QELSysSharedSemaphore* old;
    int waiters;
    {
      SemaphoreLock lock(m_mutex);
      if (m_inner == nullptr) return E_FAIL;
      int maximum = 0;
      m_inner->GetMaxCount(maximum);
      int count = m_count;
      if (delta > 0) {
        if (maximum > INT_MAX - size || count > INT_MAX - units) return E_FAIL;
        count += units;
      } else {
        if (maximum + delta < 1 || size > count) return E_FAIL;
        if (available != 0) count += delta;
      }
      QELSysSharedSemaphore* replacement = QELSysSharedSemaphore::Create(maximum + delta, count);
      if (replacement == nullptr) return E_FAIL;  // nothing changed
      m_count = count;
      old = m_inner;
      m_inner = replacement;
      waiters = m_waiters;
      m_waiters = 0;
    }
    for (int i = 0; i < waiters; ++i) old->Release();
    old->Drop();
    return S_OK;
  }

  QELSysSharedSemaphore* m_inner;
  int m_waiters = 0;
  int m_count;
  VEKMutex m_mutex{0, 1, 0};
};

}  // namespace

QELSysSemaphore::~QELSysSemaphore() = default;
HRESULT QELSysSemaphore::IncreaseCount(int, int) { return E_NOTIMPL; }
HRESULT QELSysSemaphore::DecreaseCount(int) { return E_NOTIMPL; }
HRESULT QELSysSemaphore::GetCurrentCount(int&) { return E_NOTIMPL; }

QELSysSemaphore* QELSysSemaphore::QELSysCreateSemaphore(int maximum, int initial, char kind) {
  if (initial < 0 || maximum < -1 || (maximum >= 0 && initial > maximum)) return nullptr;
  if (maximum == -1) maximum = INT_MAX;
  if (kind == 0) {
    auto* s = new (std::nothrow) QELSysSemaphoreImpl(maximum, initial);
    if (s != nullptr && !s->IsCreated()) {
      delete s;
      return nullptr;
    }
    return s;
  }
  if (kind == 1) {
    QELSysSharedSemaphore* inner = QELSysSharedSemaphore::Create(maximum, initial);
    if (inner == nullptr) return nullptr;
    auto* s = new (std::nothrow) QELSysResizableSemaphore(initial, inner);
    if (s == nullptr) inner->Drop();
    return s;
  }
  return nullptr;
}
