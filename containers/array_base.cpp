// The array container base: growth, opening room, moving slots and resizing the buffer.
#include <veksys/containerbase.h>

#include <cstring>

#include "containers/array_storage.h"

using namespace vek;

// Stores elements as raw bytes in one buffer of m_capacity slots, each m_elementSize bytes wide,
// with the first m_length in use. An insertion starts at MakeRoom, which grows the buffer through
// SetCapacity, raises the length and has Move shift the tail. No element constructor or destructor
// runs here.
VEKSysTSArrayListAbstractCtnr::VEKSysTSArrayListAbstractCtnr(int elementSize) : m_elementSize(elementSize) {}

VEKSysTSArrayListAbstractCtnr::~VEKSysTSArrayListAbstractCtnr() {
  FreeSlots(m_data);
  m_data = nullptr;
  m_length = 0;
  m_capacity = 0;
}

HRESULT VEKSysTSArrayListAbstractCtnr::MakeRoom(int position, int count) {
  if (position < 0 || position > m_length || count < 0) return E_FAIL;
  const long long needed = static_cast<long long>(m_length) + count;
  if (needed > m_capacity) {
    const HRESULT hr = SetCapacity(GrowthCapacity(m_capacity, needed));
    if (FAILED(hr)) return hr;
  }
  if (count >= 1) {
    const int oldLength = m_length;
    m_length = static_cast<int>(needed);
    // With length 5, position 2 and count 3, slots 2 to 4 go to 5 to 7; the opened slots keep
    // their old bytes until the caller fills them.
    if (oldLength - position >= 1) Move(position + count, position, oldLength - position);
  }
  return S_OK;
}

HRESULT VEKSysTSArrayListAbstractCtnr::Move(int to, int from, int count) {
  if (m_data == nullptr) return E_FAIL;
  if (count > 0)
    std::memmove(m_data + static_cast<size_t>(to) * m_elementSize, m_data + static_cast<size_t>(from) * m_elementSize,
                 static_cast<size_t>(count) * m_elementSize);
  return S_OK;
}

HRESULT VEKSysTSArrayListAbstractCtnr::ReInit(int capacity) {
  m_length = 0;
  // The length is already 0, so no old slots are copied into the larger buffer.
  if (capacity > m_capacity) SetCapacity(capacity);
  return S_OK;
}

HRESULT VEKSysTSArrayListAbstractCtnr::SetCapacity(int capacity) {
  if (capacity < m_length) return E_FAIL;
  if (capacity == m_capacity) return S_OK;
  // The copy comes before the free, so an allocation that throws leaves the list unchanged.
  char* fresh = CopySlots(m_data, m_length, capacity, m_elementSize);
  FreeSlots(m_data);
  m_data = fresh;
  m_capacity = capacity < 0 ? 0 : capacity;
  return S_OK;
}
