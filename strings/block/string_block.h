// The shared, reference-counted block behind every string object: header layout, allocation,
// release, second views, the cached hash and block appends. Internal to the library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <veksys/export.h>

// Second view: the text in the other encoding, built on demand. count units, then one NUL unit.
struct VEKSecondView {
  uint32_t count;
  // Units follow; access through the helpers below.
};

// Block header. The fields are naturally aligned, so the 26-byte header needs no packing; the
// characters start right after the flags, at offset 26 (kBlockHeaderSize), and `characters`
// names the first of them.
struct VEKInterUnicodeString {
  std::atomic<VEKSecondView*> secondView;
  int32_t length;
  uint32_t capacity;
  std::atomic<uint32_t> hash;
  std::atomic<int32_t> refCount;
  std::atomic<uint16_t> flags;
  unsigned short characters[3];
};

namespace vek::strings {

constexpr size_t kBlockHeaderSize = 26;
static_assert(offsetof(VEKInterUnicodeString, characters) == kBlockHeaderSize);
static_assert(sizeof(std::atomic<int32_t>) == 4 && sizeof(std::atomic<uint16_t>) == 2);
// The inline copy and release of the public header rely on these two offsets.
static_assert(kBlockHeaderSize - offsetof(VEKInterUnicodeString, capacity) == 14);
static_assert(kBlockHeaderSize - offsetof(VEKInterUnicodeString, refCount) == 6);

constexpr uint16_t kFlagUTF16 = 1;
constexpr uint16_t kFlagHashDirty = 2;
// The block is memory of the JSON element pool (vek::json::AllocateNodes): its release hands it
// back there, and it never grows in place with realloc.
constexpr uint16_t kFlagElementPool = 4;

using Rep = VEKInterUnicodeString;

// The static empty representation, shared by every empty string; never counted or written.
extern Rep g_emptyRep;
inline Rep* EmptyRep() { return &g_emptyRep; }
inline char* EmptyChars() { return reinterpret_cast<char*>(g_emptyRep.characters); }

inline Rep* RepOf(const char* chars) {
  return reinterpret_cast<Rep*>(const_cast<char*>(chars) - kBlockHeaderSize);
}
inline char* CharsOf(Rep* rep) { return reinterpret_cast<char*>(rep) + kBlockHeaderSize; }
inline char* NarrowChars(Rep* rep) { return CharsOf(rep); }
inline unsigned short* WideChars(Rep* rep) { return reinterpret_cast<unsigned short*>(CharsOf(rep)); }
inline bool IsWide(const Rep* rep) { return (rep->flags.load(std::memory_order_relaxed) & kFlagUTF16) != 0; }

inline char* ViewNarrowChars(VEKSecondView* view) { return reinterpret_cast<char*>(view + 1); }
inline unsigned short* ViewWideChars(VEKSecondView* view) {
  return reinterpret_cast<unsigned short*>(view + 1);
}

// New blocks: room for n units, length n, NUL at n, count 1, hash dirty. n < 1 or no memory:
// the static empty representation (callers compare the length to tell).
Rep* StringRep_AllocNarrow(int n);
Rep* StringRep_AllocWide(int n);
Rep* StringRep_Alloc(int n, bool wide);
// As StringRep_AllocNarrow, carved from arena (from the pool when the arena has no room).
class BlockArena;
Rep* StringRep_AllocNarrowIn(BlockArena& arena, int n);


// Memory for size bytes from the calling thread's pool or the heap; *rounded receives the
// size rounded up to a multiple of 8. Null when the heap fails.
void* StringRep_PoolAlloc(size_t size, size_t* rounded);
// Returns a block of the given (rounded) size to the calling thread's pool, or to the heap.
void StringRep_PoolFree(void* memory, size_t size);

// A narrow block of n units (n >= 1) made in size bytes of the JSON element pool; the caller
// took memory with vek::json::AllocateNodes(size), and the block's release returns it there.
inline Rep* StringRep_InitElementPoolNarrow(void* memory, size_t size, int n) {
  Rep* rep = static_cast<Rep*>(memory);
  rep->secondView.store(nullptr, std::memory_order_relaxed);
  rep->length = n;
  rep->capacity = static_cast<uint32_t>(size - kBlockHeaderSize);
  rep->hash.store(0, std::memory_order_relaxed);
  rep->refCount.store(1, std::memory_order_relaxed);
  rep->flags.store(kFlagHashDirty | kFlagElementPool, std::memory_order_relaxed);
  NarrowChars(rep)[n] = 0;
  return rep;
}

// Counts one more sharer (not for the static empty representation).
inline void StringRep_AddRef(Rep* rep) {
  if (rep != EmptyRep()) rep->refCount.fetch_add(1, std::memory_order_relaxed);
}
// Drops one reference: -1 for the static empty representation, else the count left (0 freed).
// VEKUnicodeString's inline copy and release do the same on the fields below.
int StringRep_Release(Rep* rep);
// Frees a block whose last reference is gone: its view to the heap, the block to the pool.
void StringRep_Free(Rep* rep);
// The bytes of a counted block, as the pools take it back.
inline size_t StringRep_BlockBytes(const Rep* rep) {
  return kBlockHeaderSize + size_t(rep->capacity) * (IsWide(rep) ? 2 : 1);
}

// Before an in-place change: drops the second view (StringRep_DropView does the work).
void StringRep_DropView(Rep* rep);
inline void StringRep_PrepareWrite(Rep* rep) {
  if (rep->secondView.load(std::memory_order_acquire) != nullptr) StringRep_DropView(rep);
}
inline void StringRep_SetHashDirty(Rep* rep) {
  if ((rep->flags.load(std::memory_order_relaxed) & kFlagHashDirty) == 0)
    rep->flags.fetch_or(kFlagHashDirty, std::memory_order_release);
}
// PrepareWrite, length, NUL and hash-dirty after the characters of an owned block were written.
inline void StringRep_FinishWrite(Rep* rep, int length) {
  StringRep_PrepareWrite(rep);
  rep->length = length;
  if (IsWide(rep))
    WideChars(rep)[length] = 0;
  else
    NarrowChars(rep)[length] = 0;
  StringRep_SetHashDirty(rep);
}

// True when length units fit the block in place: unshared and room for the NUL.
inline bool StringRep_FitsInPlace(const Rep* rep, int64_t length) {
  return rep->refCount.load(std::memory_order_acquire) < 2 && length + 1 <= int64_t(rep->capacity);
}

// Copies n bytes between distinct buffers, up to 16 without a call.
[[gnu::always_inline]] inline void CopyShortBytes(char* out, const char* in, size_t n) {
  if (n >= 8) {
    uint64_t a, b;
    __builtin_memcpy(&a, in, 8);
    __builtin_memcpy(&b, in + n - 8, 8);
    __builtin_memcpy(out, &a, 8);
    __builtin_memcpy(out + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    __builtin_memcpy(&a, in, 4);
    __builtin_memcpy(&b, in + n - 4, 4);
    __builtin_memcpy(out, &a, 4);
    __builtin_memcpy(out + n - 4, &b, 4);
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = in[i];
  }
}

// Copies n bytes between distinct buffers; short copies stay inline.
[[gnu::always_inline]] inline void CopyBytes(char* out, const char* in, size_t n) {
  if (n <= 16)
    CopyShortBytes(out, in, n);
  else
    __builtin_memcpy(out, in, n);
}

// The end of the common append below, for one encoding: the header before the copy.
template <bool kWide>
[[gnu::always_inline]] inline void StringRep_FinishAppendInPlace(Rep* destination, const Rep* source, uint16_t flags,
                                                                 int length, int64_t needed) {
  char* out = CharsOf(destination);
  char* at = out + (size_t(length) << int(kWide));
  const size_t bytes = size_t(source->length) << int(kWide);
  if constexpr (kWide)
    reinterpret_cast<unsigned short*>(out)[needed] = 0;
  else
    out[needed] = 0;
  destination->length = static_cast<int>(needed);
  if ((flags & kFlagHashDirty) == 0) destination->flags.fetch_or(kFlagHashDirty, std::memory_order_release);
  const char* in = reinterpret_cast<const char*>(source) + kBlockHeaderSize;
  if (bytes <= 16)
    CopyShortBytes(at, in, bytes);
  else
    __builtin_memcpy(at, in, bytes);
}

// The common append: a different source block of the same encoding into an unshared block with
// room and no second view. False when the general append must run; the result is the same either
// way. The header is finished before the units are copied, so that a call of memcpy, if any, is
// the last step and keeps nothing of this path alive across it.
[[gnu::always_inline]] inline bool StringRep_TryAppendInPlace(Rep* destination, Rep* source) {
  // Flags are read once: nobody else changes an unshared block.
  const uint16_t flags = destination->flags.load(std::memory_order_relaxed);
  if (destination == source || ((flags ^ source->flags.load(std::memory_order_relaxed)) & kFlagUTF16) != 0 ||
      destination->secondView.load(std::memory_order_acquire) != nullptr)
    return false;
  const int m = source->length;
  if (m < 1) return true;
  const int length = destination->length;
  const int64_t needed = int64_t(length) + m;
  if (!StringRep_FitsInPlace(destination, needed)) return false;
  if ((flags & kFlagUTF16) != 0)
    StringRep_FinishAppendInPlace<true>(destination, source, flags, length, needed);
  else
    StringRep_FinishAppendInPlace<false>(destination, source, flags, length, needed);
  return true;
}

// Views in the other encoding (the static empty view for the static empty representation);
// null when memory is short. Built once and installed by compare-and-swap.
VEKSecondView* StringRep_WideView(Rep* rep);
VEKSecondView* StringRep_NarrowView(Rep* rep);

// The units of the other encoding's view and their count; never null (empty without memory).
const unsigned short* StringRep_WideViewUnits(Rep* rep, int* length);
const char* StringRep_NarrowViewUnits(Rep* rep, int* length);
// UTF-16 units of any block (its own or its UTF-16 view) and their count; never null.
inline const unsigned short* StringRep_WideUnits(Rep* rep, int* length) {
  if (!IsWide(rep)) return StringRep_WideViewUnits(rep, length);
  *length = rep->length;
  return WideChars(rep);
}
// Narrow characters of any block (its own or its narrow view) and their count; never null.
inline const char* StringRep_NarrowUnits(Rep* rep, int* length) {
  if (IsWide(rep)) return StringRep_NarrowViewUnits(rep, length);
  *length = rep->length;
  return NarrowChars(rep);
}

uint32_t StringRep_Hash(Rep* rep);

// Appends source to destination and returns destination's new block; both may be the same.
Rep* StringRep_AppendWide(Rep* destination, Rep* source);
Rep* StringRep_AppendNarrow(Rep* destination, Rep* source);
// The one of the two above for destination's encoding, with the common growth taken straight.
Rep* StringRep_Append(Rep* destination, Rep* source);

// A block of the given encoding that the caller owns alone and that holds at least n units,
// keeping the first min(n, length) units of rep's text in that encoding (converted through a
// view when rep has the other one); rep is released when it is replaced. The length is left
// as it was (cut to n when a new block was made). Yields the static empty representation when
// n < 1 or memory is short.
Rep* StringRep_MakeWritable(Rep* rep, int n, bool wide);

// Narrow block holding n bytes of text, reusing rep when it is unshared, narrow and has room;
// rep is released when it is replaced.
Rep* StringRep_SetNarrow(Rep* rep, const char* text, int n);

}  // namespace vek::strings
