// QELSysTSDataQueue: a queue of element segments under a push guard and a pop guard, with
// semaphores for blocking and bounds.
#include <veksys/dataqueue.h>
#include <veksys/semaphore.h>

#include <climits>
#include <new>

namespace {

// Elements per segment: one allocation serves this many pushes.
constexpr int kSegmentSize = 126;

}  // namespace

struct QELSysTSDataQueue::Segment {
  std::atomic<Segment*> next{nullptr};
  void* elements[kSegmentSize];
};

QELSysTSDataQueue::QELSysTSDataQueue() = default;

QELSysTSDataQueue::~QELSysTSDataQueue() {
  // The elements left belong to their owners: only the segments go.
  delete m_readable;
  delete m_capacity;
  for (Segment* s = m_head; s != nullptr;) {
    Segment* next = s->next.load(std::memory_order_relaxed);
    delete s;
    s = next;
  }
  delete m_spare.load(std::memory_order_relaxed);
}

QELSysTSDataQueue* QELSysTSDataQueue::CreateEmptyQueue(bool blocking, int maximumSize) {
  auto* q = new (std::nothrow) QELSysTSDataQueue;
  if (q != nullptr && !q->Init(blocking, maximumSize)) {
    delete q;
    return nullptr;
  }
  return q;
}

bool QELSysTSDataQueue::Init(bool blocking, int maximumSize) {
  if (maximumSize < 0) return false;
  if (m_head == nullptr) {
    m_head = m_tail = new (std::nothrow) Segment;
    if (m_head == nullptr) return false;
  }
  if (blocking) {
    m_readable = QELSysSemaphore::QELSysCreateSemaphore(maximumSize == 0 ? INT_MAX : maximumSize, 0, 0);
    if (m_readable == nullptr) return false;
  }
  if (maximumSize > 0) {
    m_maximum = maximumSize;
    m_capacity = QELSysSemaphore::QELSysCreateSemaphore(maximumSize, maximumSize, 0);
    if (m_capacity == nullptr) return false;
  }
  return true;
}

int QELSysTSDataQueue::PushFirst(void* element, int milliseconds) {
  if (element == nullptr) return -1;
  if (m_capacity != nullptr) {
    // A non-blocking queue never waits for a place, whatever the time-out.
    const HRESULT hr = m_capacity->AcquireWithTimeOut(m_readable != nullptr ? milliseconds : 0);
    if (hr == S_FALSE) return 0;
    if (hr != S_OK) return -1;
  }
  m_guard.Lock();
  if (m_tail == nullptr || (m_maximum > 0 && m_count.load() >= m_maximum)) {  // no Init, or full
    m_guard.Unlock();
    return -1;
  }
  if (m_tailIndex == kSegmentSize) {
    Segment* fresh = m_spare.exchange(nullptr, std::memory_order_acquire);
    if (fresh != nullptr) {
      fresh->next.store(nullptr, std::memory_order_relaxed);
    } else {
      fresh = new (std::nothrow) Segment;
    }
    if (fresh == nullptr) {
      m_guard.Unlock();
      // Give back the place taken above, or the bound would shrink by one.
      if (m_capacity != nullptr) m_capacity->Release();
      return -1;
    }
    // Linked before the element in it is counted, so a pop that sees the count finds it.
    m_tail->next.store(fresh, std::memory_order_release);
    m_tail = fresh;
    m_tailIndex = 0;
  }
  m_tail->elements[m_tailIndex++] = element;
  m_count.fetch_add(1, std::memory_order_release);
  m_guard.Unlock();
  if (m_readable != nullptr) m_readable->Release();
  return 1;
}

int QELSysTSDataQueue::PopLast(void** element, int milliseconds) {
  if (element == nullptr) return -1;
  *element = nullptr;
  if (m_readable != nullptr) {
    const HRESULT hr = m_readable->AcquireWithTimeOut(milliseconds);
    if (hr == S_FALSE) return 0;
    if (hr != S_OK) return -1;
  }
  void* taken = nullptr;
  Segment* emptied = nullptr;
  m_popGuard.Lock();
  if (m_head != nullptr && m_count.load(std::memory_order_acquire) > 0) {
    if (m_headIndex == kSegmentSize) {
      // The pusher moved on from this segment before it counted the element that follows.
      emptied = m_head;
      m_head = m_head->next.load(std::memory_order_acquire);
      m_headIndex = 0;
    }
    taken = m_head->elements[m_headIndex++];
    m_count.fetch_sub(1, std::memory_order_relaxed);
  }
  m_popGuard.Unlock();
  // Acquire as well: the segment taken out may have been emptied by another popper, whose reads of
  // it must come before it is freed here.
  if (emptied != nullptr) delete m_spare.exchange(emptied, std::memory_order_acq_rel);
  if (taken == nullptr) return -1;
  // Only a taken element frees a place: releasing on an empty pop would let the bound drift up.
  // The element is handed out even if the release fails, so it is never lost.
  if (m_capacity != nullptr) m_capacity->Release();
  *element = taken;
  return 1;
}

int QELSysTSDataQueue::GetCurrentLength() { return m_count.load(); }
