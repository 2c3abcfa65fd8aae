// The locked ring buffer of pointers: a fixed ring of slots, each a queue of cells, under one
// re-entrant VEKMutex.
#include <veksys/ringbuffer.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include <veksys/locks.h>

namespace {

struct RingCell {
  void* value;
  RingCell* next;
};

// A slot queues several values once the ring is full.
struct RingSlot {
  RingCell* first = nullptr;
  RingCell* last = nullptr;

  void Append(RingCell* cell) {
    if (last != nullptr) {
      last->next = cell;
    } else {
      first = cell;
    }
    last = cell;
  }
  RingCell* TakeFirst() {
    RingCell* cell = first;
    if (cell != nullptr) {
      first = cell->next;
      if (first == nullptr) last = nullptr;
    }
    return cell;
  }
  ~RingSlot() {
    while (RingCell* cell = TakeFirst()) delete cell;
  }
};

}  // namespace

// Empty when read == write; full when write + 1 (wrapping) == read.
struct QELSysRingBuffer {
  RingSlot* slots = nullptr;
  int32_t count = 0;
  int32_t write = 0;  // the slot the next push fills
  int32_t read = 0;   // the slot the next pop drains
  VEKMutex lock{0, 1, 0};

  ~QELSysRingBuffer() { delete[] slots; }
  int32_t After(int32_t index) const { return index + 1 == count ? 0 : index + 1; }
};

namespace {

// Holds the ring's lock for a scope; null when the ring cannot be used.
class RingLock {
 public:
  explicit RingLock(QELSysRingBuffer* ring)
      : m_ring(ring != nullptr && ring->lock.IsCreated() != 0 ? ring : nullptr) {
    if (m_ring != nullptr) m_ring->lock.Lock();
  }
  ~RingLock() {
    if (m_ring != nullptr) m_ring->lock.Unlock();
  }
  RingLock(const RingLock&) = delete;
  RingLock& operator=(const RingLock&) = delete;
  QELSysRingBuffer* operator->() const { return m_ring; }
  explicit operator bool() const { return m_ring != nullptr; }

 private:
  QELSysRingBuffer* m_ring;
};

}  // namespace

void QELSysRingBufferAlloc(QELSysRingBuffer** ring, int slotCount) {
  if (ring == nullptr || *ring != nullptr || slotCount <= 3) return;
  // Allocation failure leaves the handle null rather than throwing through the C interface.
  QELSysRingBuffer* created = new (std::nothrow) QELSysRingBuffer;
  if (created == nullptr) return;
  created->slots = new (std::nothrow) RingSlot[static_cast<std::size_t>(slotCount)];
  if (created->slots == nullptr) {
    delete created;
    return;
  }
  created->count = slotCount;
  *ring = created;
}

void QELSysRingBufferFree(QELSysRingBuffer** ring) {
  if (ring == nullptr || *ring == nullptr) return;
  delete *ring;
  *ring = nullptr;
}

int QELSysRingBufferPush(QELSysRingBuffer* ring, void* value) {
  RingLock locked(ring);
  if (!locked) return -1;
  // The cell comes first: a value that cannot be stored must not count as queued.
  RingCell* cell = nullptr;
  if (value != nullptr) {
    cell = new (std::nothrow) RingCell{value, nullptr};
    if (cell == nullptr) return -1;
  }
  const int32_t next = locked->After(locked->write);
  int32_t target = locked->write;
  if (next == locked->read) {
    // Full: join the newest slot, which is drained after every older one.
    target = locked->write == 0 ? locked->count - 1 : locked->write - 1;
  } else {
    locked->write = next;  // a null value still takes the slot
  }
  if (cell != nullptr) locked->slots[target].Append(cell);
  return 0;
}

int QELSysRingBufferPop(QELSysRingBuffer* ring, void** value) {
  RingLock locked(ring);
  if (!locked || value == nullptr) return -1;
  if (locked->read == locked->write) {
    *value = nullptr;
    return 0;
  }
  RingSlot& slot = locked->slots[locked->read];
  RingCell* cell = slot.TakeFirst();
  *value = cell != nullptr ? cell->value : nullptr;
  delete cell;
  if (slot.first == nullptr) locked->read = locked->After(locked->read);
  return 0;
}

int QELSysRingBufferIsEmpty(QELSysRingBuffer* ring) {
  RingLock locked(ring);
  if (!locked) return -1;
  return locked->read == locked->write ? 0 : -1;
}
