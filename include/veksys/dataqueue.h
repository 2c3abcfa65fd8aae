// A first-in, first-out queue of opaque pointers shared by several threads.
#pragma once

#include <veksys/export.h>
#include <veksys/locks.h>
#include <veksys/wintypes.h>

#include <atomic>

class QELSysSemaphore;

// Optionally blocking (readers wait for an element) and bounded (writers wait for a place).
// The queue never owns what it carries: destroying it frees its nodes, never the elements.
class VEK_API QELSysTSDataQueue {
 public:
  // maximumSize 0 = unbounded, above 0 = bounded, below 0 = refused (null).
  static QELSysTSDataQueue* CreateEmptyQueue(bool blocking, int maximumSize);
  virtual ~QELSysTSDataQueue();

  QELSysTSDataQueue(const QELSysTSDataQueue&) = delete;
  QELSysTSDataQueue& operator=(const QELSysTSDataQueue&) = delete;

  // Appends at the tail (the name is historical): 1 appended, 0 timed out waiting for a place,
  // -1 for a null element or a failed wait. -1 waits without limit, 0 only tests.
  int PushFirst(void* element, int milliseconds);
  // Takes the oldest element: 1 taken, 0 timed out (blocking queue), -1 when nothing could be
  // taken or the wait failed. Stores null through element first.
  int PopLast(void** element, int milliseconds);
  int GetCurrentLength();

 protected:
  QELSysTSDataQueue();
  // false for a maximum below 0 or when a semaphore cannot be made.
  bool Init(bool blocking, int maximumSize);

 private:
  struct Segment;
  // Pushes and pops take separate guards (plain kind: never re-entered), so a producer and a
  // consumer never wait for each other; the count, raised after an element is in place, tells a
  // pop that the element at the head is there.
  VEKMutex m_guard{0, 0, 0};     // the tail: PushFirst
  VEKMutex m_popGuard{0, 0, 0};  // the head: PopLast
  QELSysSemaphore* m_readable = nullptr;  // blocking queues: counts queued elements
  QELSysSemaphore* m_capacity = nullptr;  // bounded queues: counts free places
  Segment* m_head = nullptr;  // oldest elements first, in segments of several elements
  int m_headIndex = 0;
  Segment* m_tail = nullptr;
  int m_tailIndex = 0;
  std::atomic<Segment*> m_spare{nullptr};  // one emptied segment kept for the next push
  std::atomic<int> m_count{0};
  int m_maximum = -1;
};
