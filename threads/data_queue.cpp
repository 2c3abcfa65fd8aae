// QELSysTSDataQueue: a guarded singly linked list with semaphores for blocking and bounds.
#include <veksys/dataqueue.h>
#include <veksys/semaphore.h>

#include <climits>
#include <new>

struct QELSysTSDataQueue::Node {
  void* element;
  Node* next;
};

QELSysTSDataQueue::QELSysTSDataQueue() = default;

QELSysTSDataQueue::~QELSysTSDataQueue() {
  delete m_readable;
  delete m_capacity;
  for (Node* n = m_head; n != nullptr;) {
    Node* next = n->next;
    delete n;
    n = next;
  }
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
  auto* node = new (std::nothrow) Node{element, nullptr};
  m_guard.Lock();
  if (node == nullptr || (m_maximum > 0 && m_count.load() >= m_maximum)) {
    m_guard.Unlock();
    delete node;
    // Give back the place taken above, or the bound would shrink by one.
    if (node == nullptr && m_capacity != nullptr) m_capacity->Release();
    return -1;
  }
  if (m_tail != nullptr)
    m_tail->next = node;
  else
    m_head = node;
  m_tail = node;
  m_count.fetch_add(1);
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
  m_guard.Lock();
  Node* node = m_head;
  if (node != nullptr) {
    m_head = node->next;
    if (m_head == nullptr) m_tail = nullptr;
    m_count.fetch_sub(1);
  }
  m_guard.Unlock();
  if (node == nullptr) return -1;
  // Only a taken node frees a place: releasing on an empty pop would let the bound drift up.
  // The element is handed out even if the release fails, so it is never lost.
  if (m_capacity != nullptr) m_capacity->Release();
  *element = node->element;
  delete node;
  return 1;
}

int QELSysTSDataQueue::GetCurrentLength() { return m_count.load(); }
