// The consumer thread and its producers.
#include <veksys/blockpool.h>
#include <veksys/consumer.h>
#include <veksys/locks.h>
#include <veksys/ringbuffer.h>
#include <veksys/threadwrappers.h>

#include <cstdlib>
#include <new>

#include "platform/wait/cancellation.h"

namespace {

struct Item {
  int kind;
  void* data;
  void* user;
  QELSysConsumerCallback callback;
};

constexpr int kWaitSignalled = 0;
constexpr int kWaitTimedOut = 1001;

}  // namespace

QELSysConsumer::QELSysConsumer() {
  m_event = CreateVEKEvent(0);
  if (m_event == nullptr) return;
  QELSysRingBufferAlloc(&m_ring, 512);
  if (m_ring == nullptr) return;
  m_thread = new (std::nothrow) QELSysThread;
  if (m_thread != nullptr) m_thread->SetFunction(&QELSysConsumer::S_fThread, this, 0);
}

QELSysConsumer::~QELSysConsumer() {
  // The join below must not act on a cancellation of the calling thread: that would unwind out
  // of this destructor.
  vek::platform::CancellationBarrier barrier;
  m_stop.exchange(-1);
  if (m_event != nullptr) m_event->Set();
  if (m_thread != nullptr) {
    m_thread->Join();
    delete m_thread;
  }
  delete m_event;
  // Items left here never reach their callbacks. Their records are freed, and so is the data of
  // those without callback, which is the consumer's to free; callback data stays with its poster.
  if (m_ring != nullptr) {
    void* value = nullptr;
    while (QELSysRingBufferPop(m_ring, &value) == 0 && value != nullptr) {
      auto* item = static_cast<Item*>(value);
      if (item->callback == nullptr) std::free(item->data);
      vek::FreePoolBlock(item, sizeof(Item));
      value = nullptr;
    }
    QELSysRingBufferFree(&m_ring);
  }
}

void QELSysConsumer::Start(int idleMs, void (*idle)(void*), void* idleData) {
  if (m_thread == nullptr || m_event == nullptr) return;
  m_stop.exchange(0);
  m_idleTimeOut = idleMs;
  m_idle = idle;
  m_idleData = idleData;
  m_event->Reset();
  m_signalled.exchange(false);
  m_thread->Run();
}

void QELSysConsumer::Stop() {
  m_stop.exchange(-1);
  if (m_event != nullptr) m_event->Set();
  // On the consumer thread itself (from a callback) the join returns at once; the loop ends after
  // this pass.
  if (m_thread != nullptr) m_thread->Join();
}

int QELSysConsumer::S_fThread(void* raw) {
  auto* self = static_cast<QELSysConsumer*>(raw);
  if (self == nullptr || self->m_event == nullptr || self->m_ring == nullptr) return -1;
  // No early return on a stop that came first: Stop set the event after the flag, so the first
  // wait returns at once and what was queued is delivered with the cancel status, not lost.
  int limit = -1;
  do {
    const int result = WaitForSingleEvent(self->m_event, limit);
    if (result == kWaitTimedOut) {
      // No reset here: the event was clear at the time-out, and a post since then must still wake
      // the next wait rather than wait for the post after it.
      if (self->m_idle != nullptr) self->m_idle(self->m_idleData);
      limit = -1;
    } else if (result == kWaitSignalled) {
      // Reset before draining: an item pushed during the drain is taken now or sets it again. The
      // flag is cleared after the reset (a Set the reset undid is then followed by a fresh one), and
      // its exchange reads the flag of the last producer that skipped its Set, so its push is seen.
      self->m_event->Reset();
      self->m_signalled.exchange(false, std::memory_order_acq_rel);
      self->m_busy.exchange(1);
      void* value = nullptr;
      while (QELSysRingBufferPop(self->m_ring, &value) == 0 && value != nullptr) {
        auto* item = static_cast<Item*>(value);
        if (item->callback != nullptr) {
          item->callback(item->kind, self->m_stop.load() != 0 ? -1 : 0, item->data, item->user);
        } else {
          std::free(item->data);
        }
        vek::FreePoolBlock(item, sizeof(Item));
        value = nullptr;
      }
      self->m_busy.exchange(0);
      limit = self->m_idleTimeOut;
    } else {
      break;
    }
  } while (self->m_stop.load() == 0);
  return 0;
}

QELSysProducer::QELSysProducer(const QELSysConsumer& consumer, int kind, QELSysConsumerCallback callback,
                               void** data, void* user) {
  Produce(consumer, kind, callback, data, user);
}

QELSysProducer::QELSysProducer(const QELSysConsumer& consumer, void** data) { Produce(consumer, data); }

void QELSysProducer::Produce(const QELSysConsumer& consumer, int kind, QELSysConsumerCallback callback, void** data,
                             void* user) {
  if (consumer.m_event == nullptr || consumer.m_ring == nullptr || kind == -1) return;
  Item* item = nullptr;
  try {
    item = static_cast<Item*>(vek::AllocatePoolBlock(sizeof(Item)));
  } catch (const std::bad_alloc&) {
    return;
  }
  item->kind = kind;
  item->user = user;
  item->callback = callback;
  item->data = data != nullptr ? std::atomic_ref<void*>(*data).exchange(nullptr) : nullptr;
  if (QELSysRingBufferPush(consumer.m_ring, item) == 0) {
    // The event is still set from an earlier post the thread has not taken yet: no Set needed.
    if (!consumer.m_signalled.exchange(true, std::memory_order_acq_rel)) consumer.m_event->Set();
  } else {
    // A full ring: the data goes back to the caller instead of being lost with the item.
    if (data != nullptr) std::atomic_ref<void*>(*data).store(item->data);
    vek::FreePoolBlock(item, sizeof(Item));
  }
}

void QELSysProducer::Produce(const QELSysConsumer& consumer, void** data) {
  if (data == nullptr) return;
  Produce(consumer, 0, nullptr, data, nullptr);
}
