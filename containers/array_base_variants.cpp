// The FC (freezable) and FTS (self-locking) array containers, and the lock bracket that every
// FTS container takes through VEKMutex::LockF and VEKMutex::UnlockF.
#include <veksys/containerbase.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "containers/array_storage.h"

namespace vek {

namespace {
std::atomic<LockHook> g_lockHook{nullptr};
}  // namespace

void SetLockHook(LockHook hook) { g_lockHook.store(hook, std::memory_order_release); }

ScopedCtnrLock::ScopedCtnrLock(VEKMutex& lock) : m_lock(lock) {
  if (LockHook hook = g_lockHook.load(std::memory_order_acquire)) hook(&m_lock, true);
  (m_lock.*VEKMutex::LockF)();
}

ScopedCtnrLock::~ScopedCtnrLock() {
  (m_lock.*VEKMutex::UnlockF)();
  if (LockHook hook = g_lockHook.load(std::memory_order_acquire)) hook(&m_lock, false);
}

template <class Field>
ArrayCtnrVariant<Field>::ArrayCtnrVariant(int elementSize) : m_elementSize(elementSize) {
  typename Field::Guard guard(*this);
}

// The slots stay unfilled: the derived class copies its elements into them.
template <class Field>
ArrayCtnrVariant<Field>::ArrayCtnrVariant(const ArrayCtnrVariant& source) : Field() {
  typename Field::Guard own(*this);
  typename Field::Guard held(source);
  m_elementSize = source.m_elementSize;
  m_data = AllocateSlots(source.m_length, m_elementSize);
  m_length = source.m_length;
  m_capacity = source.m_length;
}

// A deep copy, taken under the source's lock and installed under the target's, so that two
// containers never own one buffer and no thread holds both locks at once.
template <class Field>
ArrayCtnrVariant<Field>& ArrayCtnrVariant<Field>::operator=(const ArrayCtnrVariant& source) {
  if (&source == this) return *this;
  char* fresh;
  int length, capacity, elementSize;
  {
    typename Field::Guard held(source);
    fresh = CopySlots(source.m_data, source.m_length, source.m_capacity, source.m_elementSize);
    length = source.m_length;
    capacity = source.m_capacity;
    elementSize = source.m_elementSize;
  }
  typename Field::Guard own(*this);
  FreeSlots(std::exchange(m_data, fresh));
  m_length = length;
  m_capacity = capacity;
  m_elementSize = elementSize;
  this->CopyFrom(source);  // the freeze flag; nothing for FTS, whose lock stays its own
  return *this;
}

template <class Field>
ArrayCtnrVariant<Field>::~ArrayCtnrVariant() {
  typename Field::Guard guard(*this);
  FreeSlots(m_data);
  m_data = nullptr;
  m_length = 0;
  m_capacity = 0;
}

template <class Field>
HRESULT ArrayCtnrVariant<Field>::CheckIndex(int index) const {
  typename Field::Guard guard(*this);
  if (this->Refuses()) return E_INVALIDARG;
  return index >= 0 && index < m_length ? S_OK : E_FAIL;
}

template <class Field>
HRESULT ArrayCtnrVariant<Field>::CheckRange(int from, int to) const {
  typename Field::Guard guard(*this);
  if (this->Refuses()) return E_INVALIDARG;
  return from >= 0 && from < to && to <= m_length ? S_OK : E_FAIL;
}

template <class Field>
HRESULT ArrayCtnrVariant<Field>::MakeRoom(int position, int count) {
  typename Field::Guard guard(*this);
  if (this->Refuses()) return E_INVALIDARG;
  if (position < 0 || position > m_length || count < 0) return E_FAIL;
  const int oldLength = m_length;
  IncreaseLength(count);
  if (count >= 1 && oldLength - position >= 1) Move(position + count, position, oldLength - position);
  return S_OK;
}

template <class Field>
void ArrayCtnrVariant<Field>::IncreaseLength(int count) {
  typename Field::Guard guard(*this);
  if (this->Refuses() || count < 1) return;
  const long long needed = static_cast<long long>(m_length) + count;
  if (needed > m_capacity) {
    const int grown = GrowthCapacity(m_capacity, needed);
    FreeSlots(std::exchange(m_data, CopySlots(m_data, m_length, grown, m_elementSize)));
    m_capacity = grown;
  }
  m_length = static_cast<int>(needed);
}

template <class Field>
void ArrayCtnrVariant<Field>::Move(int to, int from, int count) {
  typename Field::Guard guard(*this);
  if (this->Refuses() || m_data == nullptr || count < 1) return;
  std::memmove(m_data + static_cast<size_t>(to) * m_elementSize, m_data + static_cast<size_t>(from) * m_elementSize,
               static_cast<size_t>(count) * m_elementSize);
}

// With capacity 0 the buffer is kept as it is.
template <class Field>
void ArrayCtnrVariant<Field>::ReAllocate() {
  typename Field::Guard guard(*this);
  if (this->Refuses() || m_capacity == 0) return;
  FreeSlots(std::exchange(m_data, CopySlots(m_data, m_length, m_capacity, m_elementSize)));
}

// A negative count is taken as 0: a negative length would let later calls write anywhere.
template <class Field>
void ArrayCtnrVariant<Field>::ReInit(int count) {
  typename Field::Guard guard(*this);
  if (this->Refuses()) return;
  if (count < 0) count = 0;
  char* fresh = AllocateSlots(count, m_elementSize);
  FreeSlots(std::exchange(m_data, fresh));
  m_length = count;
  m_capacity = count;
}

template <class Field>
void ArrayCtnrVariant<Field>::ReInit() {
  typename Field::Guard guard(*this);
  if (this->Refuses()) return;
  FreeSlots(std::exchange(m_data, nullptr));
  m_length = 0;
  m_capacity = 0;
}

// The new capacity is stored only once its buffer exists, so a failed allocation changes nothing.
template <class Field>
void ArrayCtnrVariant<Field>::SetCapacity(int capacity) {
  typename Field::Guard guard(*this);
  if (this->Refuses() || capacity < m_length || capacity == m_capacity) return;
  if (capacity == 0) {
    m_capacity = 0;  // ReAllocate keeps the buffer of a zero capacity
    return;
  }
  FreeSlots(std::exchange(m_data, CopySlots(m_data, m_length, capacity, m_elementSize)));
  m_capacity = capacity;
}

template class ArrayCtnrVariant<FreezeField>;
template class ArrayCtnrVariant<LockField>;

}  // namespace vek
