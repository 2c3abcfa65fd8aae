// The message store: two segments of message references under two locks.
#include <veksys/thrmessagequeue.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "messaging/queue_record.h"
#include "platform/wait/wait_condition.h"

namespace vek::messaging {

// Puts append to the incoming segment under its lock; takes read the ready segment under its own.
// A take that finds ready empty trades arrays with incoming, so a whole burst moves under one
// acquisition of the put lock and puts and takes meet once per burst, not once per message. Every
// ready message is older than every incoming one. Whoever needs both locks takes ready's first.
struct StoreState {
  // Each count changes under its segment's lock and Count reads both without. Sequentially
  // consistent, so that a queue's waiter that counts itself asleep and then reads them, and a put
  // that stores its count and then looks for sleepers, cannot both miss each other. Count reads
  // incoming first and a trade writes ready first, so a trade in between never looks like an
  // empty store.
  struct alignas(64) Incoming {
    vek::platform::AdaptiveMutex lock;
    VEKThrMessage** slots = nullptr;
    uint32_t capacity = 0;
    std::atomic<uint32_t> count{0};
  } in;
  struct alignas(64) Ready {
    vek::platform::AdaptiveMutex lock;
    VEKThrMessage** slots = nullptr;
    uint32_t capacity = 0;
    uint32_t head = 0;  // the oldest message
    uint32_t end = 0;
    std::atomic<uint32_t> count{0};
  } ready;

  static StoreState* Of(VEKThrMessageStore& store) { return store.m_state; }

  // Under the put lock, room for one more; doubles (at least 10 slots more) so a backlog costs
  // amortised constant time.
  bool Grow() {
    if (in.count.load(std::memory_order_relaxed) < in.capacity) return true;
    const uint64_t wanted = in.capacity < 10 ? in.capacity + 10 : uint64_t{in.capacity} * 2;
    if (wanted > UINT32_MAX / sizeof(VEKThrMessage*)) return false;
    auto* grown = static_cast<VEKThrMessage**>(std::realloc(in.slots, wanted * sizeof(VEKThrMessage*)));
    if (grown == nullptr) return false;
    in.slots = grown;
    in.capacity = static_cast<uint32_t>(wanted);
    return true;
  }

  int Append(VEKThrMessage* message, bool addReference) {
    if (message == nullptr) return -1;
    std::lock_guard guard(in.lock);
    if (!Grow()) return -1;
    if (addReference) message->AddRef();
    const uint32_t count = in.count.load(std::memory_order_relaxed);
    in.slots[count] = message;
    in.count.store(count + 1);
    return 0;
  }

  // Under the ready lock with ready empty: makes every incoming message ready. False without any.
  bool Trade() {
    // Unlocked first, so an empty store costs no put lock; a racing put is simply a later one.
    if (in.count.load(std::memory_order_relaxed) == 0) return false;
    std::lock_guard guard(in.lock);
    const uint32_t count = in.count.load(std::memory_order_relaxed);
    std::swap(ready.slots, in.slots);
    std::swap(ready.capacity, in.capacity);
    ready.head = 0;
    ready.end = count;
    ready.count.store(count);
    in.count.store(0);
    return count != 0;
  }

  VEKThrMessage* TakeFirst() {
    std::lock_guard guard(ready.lock);
    if (ready.head == ready.end && !Trade()) return nullptr;
    VEKThrMessage* first = ready.slots[ready.head++];
    ready.count.store(ready.end - ready.head, std::memory_order_release);
    return first;
  }

  uint32_t Count() { return in.count.load() + ready.count.load(); }

  // Count() != 0 that reads the put side's line only when ready is empty, so a busy waiter's look
  // costs a put nothing. Ready again at the end: a trade between the first two reads moved
  // incoming to ready before it emptied incoming.
  bool Holds() { return ready.count.load() != 0 || in.count.load() != 0 || ready.count.load() != 0; }
};

}  // namespace vek::messaging

using vek::messaging::StoreState;

namespace {

// Messages taken out of a segment, released only after the store's locks are free: a message's
// destructor may put into this very store.
struct Detached {
  Detached() = default;
  Detached(VEKThrMessage** s, uint32_t b, uint32_t e) : slots(s), begin(b), end(e) {}
  Detached(const Detached&) = delete;
  Detached& operator=(const Detached&) = delete;
  void Hold(VEKThrMessage** s, uint32_t b, uint32_t e) {
    slots = s;
    begin = b;
    end = e;
  }
  VEKThrMessage** slots = nullptr;
  uint32_t begin = 0;
  uint32_t end = 0;
  ~Detached() {
    for (uint32_t i = begin; i < end; ++i) slots[i]->Release();
    std::free(slots);
  }
};

}  // namespace

int vek::messaging::StoreHandedOver(VEKThrMessageStore& store, VEKThrMessage* message) {
  StoreState* state = StoreState::Of(store);
  return state == nullptr ? -1 : state->Append(message, false);
}

bool vek::messaging::StoreHolds(VEKThrMessageStore& store) {
  StoreState* state = StoreState::Of(store);
  return state != nullptr && state->Holds();
}

VEKThrMessageStore::VEKThrMessageStore() : m_state(new (std::nothrow) StoreState) {}

VEKThrMessageStore::~VEKThrMessageStore() {
  if (m_state == nullptr) return;
  {
    Detached ready{m_state->ready.slots, m_state->ready.head, m_state->ready.end};
    Detached incoming{m_state->in.slots, 0, m_state->in.count.load(std::memory_order_relaxed)};
  }
  delete m_state;
}

int VEKThrMessageStore::Put(VEKThrMessage* message) {
  return m_state == nullptr ? -1 : m_state->Append(message, true);
}

VEKThrMessage* VEKThrMessageStore::TakeFirst() { return m_state == nullptr ? nullptr : m_state->TakeFirst(); }

VEKThrMessage* VEKThrMessageStore::TakeLast() {
  if (m_state == nullptr) return nullptr;
  // Declared before the guards, so the older messages go after the locks.
  Detached olderReady;
  Detached olderIncoming;
  auto& ready = m_state->ready;
  auto& in = m_state->in;
  std::lock_guard readyGuard(ready.lock);
  std::lock_guard inGuard(in.lock);
  uint32_t inCount = in.count.load(std::memory_order_relaxed);
  VEKThrMessage* last;
  if (inCount != 0) last = in.slots[--inCount];
  else if (ready.head != ready.end) last = ready.slots[--ready.end];
  else return nullptr;
  // A segment that held older messages gives its array away; an empty one keeps it.
  if (ready.head != ready.end) {
    olderReady.Hold(ready.slots, ready.head, ready.end);
    ready.slots = nullptr;
    ready.capacity = 0;
  }
  if (inCount != 0) {
    olderIncoming.Hold(in.slots, 0, inCount);
    in.slots = nullptr;
    in.capacity = 0;
  }
  ready.head = ready.end = 0;
  ready.count.store(0);
  in.count.store(0);
  return last;
}

VEKThrMessage** VEKThrMessageStore::TakeAll() {
  if (m_state == nullptr) return nullptr;
  auto& ready = m_state->ready;
  auto& in = m_state->in;
  std::lock_guard readyGuard(ready.lock);
  std::lock_guard inGuard(in.lock);
  const uint32_t inCount = in.count.load(std::memory_order_relaxed);
  const size_t total = size_t{ready.end - ready.head} + inCount;
  if (total == 0) return nullptr;
  auto* all = static_cast<VEKThrMessage**>(std::malloc((total + 1) * sizeof(VEKThrMessage*)));
  // Without memory the messages stay stored for a later cycle.
  if (all == nullptr) return nullptr;
  VEKThrMessage** next = all;
  for (uint32_t i = ready.head; i < ready.end; ++i) *next++ = ready.slots[i];
  for (uint32_t i = 0; i < inCount; ++i) *next++ = in.slots[i];
  *next = nullptr;
  ready.head = ready.end = 0;
  ready.count.store(0);
  in.count.store(0);
  return all;
}

unsigned int VEKThrMessageStore::Count() { return m_state == nullptr ? 0 : m_state->Count(); }
