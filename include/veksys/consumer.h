// QELSysConsumer, one worker thread that delivers posted items in order to the posters'
// callbacks, and QELSysProducer, which posts into it from any thread without blocking.
#pragma once

#include <atomic>
#include <cstdint>

#include <veksys/export.h>

class VEKEvent;
class QELSysThread;
struct QELSysRingBuffer;

using QELSysConsumerCallback = void (*)(int kind, int status, void* data, void* user);

class VEK_API QELSysConsumer {
 public:
  QELSysConsumer();
  // Stops and joins the thread; items still queued are discarded without their callbacks: their
  // records are freed, and the data of those without callback.
  virtual ~QELSysConsumer();
  QELSysConsumer(const QELSysConsumer&) = delete;
  QELSysConsumer& operator=(const QELSysConsumer&) = delete;

  // Runs the thread; once idleMs (-1: never) pass after a burst of deliveries without a new item,
  // idle(idleData) is called once. Nothing without event or thread object.
  void Start(int idleMs, void (*idle)(void*), void* idleData);
  // Asks the thread to stop and joins it: items then queued are delivered with status -1. Never
  // from the consumer thread itself.
  void Stop();
  bool IsBusy() const { return m_busy.load() != 0; }

 protected:
  friend class QELSysProducer;
  static int S_fThread(void* consumer);

  std::atomic<int32_t> m_stop{0};
  std::atomic<unsigned char> m_busy{0};
  int m_idleTimeOut = -1;
  void (*m_idle)(void*) = nullptr;
  void* m_idleData = nullptr;
  VEKEvent* m_event = nullptr;
  // True from a producer's Set until the thread resets the event: later posts need no Set.
  mutable std::atomic<bool> m_signalled{false};
  QELSysThread* m_thread = nullptr;
  QELSysRingBuffer* m_ring = nullptr;
};

class VEK_API QELSysProducer {
 public:
  QELSysProducer() = default;
  QELSysProducer(const QELSysConsumer& consumer, int kind, QELSysConsumerCallback callback, void** data, void* user);
  QELSysProducer(const QELSysConsumer& consumer, void** data);
  virtual ~QELSysProducer() = default;

  // Posts one item; *data moves into it (the caller's variable becomes null). Nothing for kind
  // -1, a consumer without event or ring, or when the item cannot be allocated (data stays).
  void Produce(const QELSysConsumer& consumer, int kind, QELSysConsumerCallback callback, void** data, void* user);
  // Posts malloc'ed data of kind 0 that the consumer thread frees; nothing for a null data address.
  void Produce(const QELSysConsumer& consumer, void** data);
};
