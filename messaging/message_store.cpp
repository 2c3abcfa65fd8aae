// The message store: a ring of message references under one lock.
#include <veksys/thrmessagequeue.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/wait_condition.h"

namespace vek::messaging {

struct StoreState {
  vek::platform::AdaptiveMutex lock;
  VEKThrMessage** slots = nullptr;
  uint32_t capacity = 0;
  // Changed under the lock; Count reads it without. Sequentially consistent, so that a queue's
  // waiter that counts itself asleep and then reads it, and a put that stores it and then looks
  // for sleepers, cannot both miss each other.
  std::atomic<uint32_t> count{0};
  uint32_t head = 0;  // index of the oldest message

  VEKThrMessage*& At(uint32_t i) { return slots[(head + i) % capacity]; }

  // Room for one more; doubles (at least 10 slots more) so a backlog costs amortised constant time.
  bool Grow() {
    if (count < capacity) return true;
    const uint64_t wanted = capacity < 10 ? capacity + 10 : uint64_t{capacity} * 2;
    if (wanted > UINT32_MAX / sizeof(VEKThrMessage*)) return false;
    auto* grown = static_cast<VEKThrMessage**>(std::malloc(wanted * sizeof(VEKThrMessage*)));
    if (grown == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) grown[i] = At(i);
    std::free(slots);
    slots = grown;
    capacity = static_cast<uint32_t>(wanted);
    head = 0;
    return true;
  }
};

}  // namespace vek::messaging

VEKThrMessageStore::VEKThrMessageStore() : m_state(new (std::nothrow) vek::messaging::StoreState) {}

VEKThrMessageStore::~VEKThrMessageStore() {
  if (m_state == nullptr) return;
  for (uint32_t i = 0; i < m_state->count; ++i) m_state->At(i)->Release();
  std::free(m_state->slots);
  delete m_state;
}

int VEKThrMessageStore::Put(VEKThrMessage* message) {
  if (message == nullptr || m_state == nullptr) return -1;
  std::lock_guard guard(m_state->lock);
  if (!m_state->Grow()) return -1;
  message->AddRef();
  m_state->At(m_state->count) = message;
  m_state->count.fetch_add(1);
  return 0;
}

VEKThrMessage* VEKThrMessageStore::TakeFirst() {
  if (m_state == nullptr) return nullptr;
  std::lock_guard guard(m_state->lock);
  if (m_state->count == 0) return nullptr;
  VEKThrMessage* first = m_state->At(0);
  m_state->At(0) = nullptr;
  m_state->head = (m_state->head + 1) % m_state->capacity;
  --m_state->count;
  return first;
}

VEKThrMessage* VEKThrMessageStore::TakeLast() {
  if (m_state == nullptr) return nullptr;
  VEKThrMessage** older = nullptr;
  uint32_t olderCount = 0;
  VEKThrMessage* last = nullptr;
  {
    std::lock_guard guard(m_state->lock);
    if (m_state->count == 0) return nullptr;
    last = m_state->At(m_state->count - 1);
    olderCount = m_state->count - 1;
    // The older ones are released outside the lock: a destructor may put into this store.
    older = olderCount ? static_cast<VEKThrMessage**>(std::malloc(olderCount * sizeof(VEKThrMessage*))) : nullptr;
    for (uint32_t i = 0; i < olderCount; ++i) {
      if (older != nullptr) older[i] = m_state->At(i);
      else m_state->At(i)->Release();  // no memory for the list: release under the lock
      m_state->At(i) = nullptr;
    }
    m_state->At(olderCount) = nullptr;
    m_state->count = 0;
    m_state->head = 0;
  }
  if (older != nullptr) {
    for (uint32_t i = 0; i < olderCount; ++i) older[i]->Release();
    std::free(older);
  }
  return last;
}

VEKThrMessage** VEKThrMessageStore::TakeAll() {
  if (m_state == nullptr) return nullptr;
  std::lock_guard guard(m_state->lock);
  if (m_state->count == 0) return nullptr;
  auto* all = static_cast<VEKThrMessage**>(std::malloc((size_t{m_state->count} + 1) * sizeof(VEKThrMessage*)));
  // Without memory the messages stay stored for a later cycle.
  if (all == nullptr) return nullptr;
  for (uint32_t i = 0; i < m_state->count; ++i) {
    all[i] = m_state->At(i);
    m_state->At(i) = nullptr;
  }
  all[m_state->count] = nullptr;
  m_state->count = 0;
  m_state->head = 0;
  return all;
}

unsigned int VEKThrMessageStore::Count() { return m_state == nullptr ? 0 : m_state->count.load(); }
