// Buffer allocation and the growth rule shared by the array container base and its variants.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

namespace vek {

// Byte counts are signed 32-bit: a larger request fails like an allocation failure.
inline char* AllocateSlots(long long slots, int elementSize) {
  if (slots <= 0) return nullptr;
  const long long bytes = slots * elementSize;
  if (elementSize < 0 || bytes > INT32_MAX) throw std::bad_alloc();
  return static_cast<char*>(::operator new(static_cast<size_t>(bytes)));
}

inline void FreeSlots(char* data) { ::operator delete(data); }

// Capacity for needed slots when the buffer holds capacity slots (callers ask only when needed
// exceeds it): 4 for a first buffer of up to 4, needed for a larger first buffer, else the
// larger of twice the capacity and needed. Past the 32-bit range it throws std::bad_alloc.
inline int GrowthCapacity(int capacity, long long needed) {
  long long grown;
  if (capacity == 0)
    grown = needed < 5 ? 4 : needed;
  else
    grown = 2LL * capacity > needed ? 2LL * capacity : needed;
  if (grown > INT32_MAX) throw std::bad_alloc();
  return static_cast<int>(grown);
}

// Copies the first length slots into a new buffer of capacity slots.
inline char* CopySlots(const char* data, int length, int capacity, int elementSize) {
  char* fresh = AllocateSlots(capacity, elementSize);
  if (fresh != nullptr && data != nullptr && length > 0)
    std::memcpy(fresh, data, static_cast<size_t>(length) * elementSize);
  return fresh;
}

}  // namespace vek
