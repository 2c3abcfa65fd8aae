// The string block: allocation and release, the static empty representation, second views,
// the cached hash, and the appending of one block to another.
#include "strings/block/string_block.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <veksys/codepage.h>
#include <veksys/json.h>
#include <veksys/locks.h>
#include <veksys/ucalgorithm.h>

#include "platform/system/heap.h"
#include "strings/block/block_arena.h"
#include "strings/block/string_pool.h"

namespace vek::strings {
namespace {

// Count 0 and a NUL wide enough for either encoding.
VEKSecondView s_emptyView[2] = {};

constexpr size_t UnitWidth(bool wide) { return wide ? 2 : 1; }

// The largest block the pool's classes take.
constexpr size_t kPoolBlockBytes = 8 * size_t(kPoolClassCount);

// The bytes of a block of room for n units: header, units and NUL, rounded up to a multiple of 8.
constexpr size_t RoundedBlockBytes(size_t n, bool wide) {
  return ((wide ? 2 * n + 28 : n + 27) + 7) & ~size_t{7};
}

// The units of the block's main representation, as bytes.
char* UnitsAt(Rep* rep, int index, bool wide) { return CharsOf(rep) + size_t(index) * UnitWidth(wide); }

[[gnu::always_inline]] inline void WriteNul(Rep* rep, int index, bool wide) {
  if (wide)
    WideChars(rep)[index] = 0;
  else
    NarrowChars(rep)[index] = 0;
}

// Installs a freshly built view, or hands it back when another thread was first.
VEKSecondView* InstallView(Rep* rep, VEKSecondView* view, size_t size) {
  VEKSecondView* expected = nullptr;
  if (rep->secondView.compare_exchange_strong(expected, view, std::memory_order_acq_rel,
                                              std::memory_order_acquire))
    return view;
  StringRep_PoolFree(view, size);
  return expected;
}

VEKSecondView* AllocView(size_t bytes, size_t* rounded) {
  void* memory = StringRep_PoolAlloc(bytes, rounded);
  if (memory == nullptr) QELDebugBreak(1);
  return static_cast<VEKSecondView*>(memory);
}

}  // namespace

Rep g_emptyRep{s_emptyView, 0, 0, 0, 1, 0, {0, 0, 0}};

namespace {

// A block of rounded bytes made a string block of n units.
[[gnu::always_inline]] inline Rep* InitRep(void* memory, size_t rounded, int n, bool wide) {
  Rep* rep = static_cast<Rep*>(memory);
  rep->secondView.store(nullptr, std::memory_order_relaxed);
  rep->length = n;
  rep->capacity = static_cast<uint32_t>(wide ? (rounded - kBlockHeaderSize) / 2 : rounded - kBlockHeaderSize);
  rep->hash.store(0, std::memory_order_relaxed);
  rep->refCount.store(1, std::memory_order_relaxed);
  rep->flags.store(wide ? kFlagUTF16 | kFlagHashDirty : kFlagHashDirty, std::memory_order_relaxed);
  WriteNul(rep, n, wide);
  return rep;
}

}  // namespace

Rep* StringRep_Alloc(int n, bool wide) {
  if (n < 1) return EmptyRep();
  const size_t request = wide ? 2 * size_t(n) + 28 : size_t(n) + 27;
  size_t rounded = 0;
  void* memory = StringRep_PoolAlloc(request, &rounded);
  if (memory == nullptr) return EmptyRep();
  return InitRep(memory, rounded, n, wide);
}

Rep* StringRep_AllocNarrowIn(BlockArena& arena, int n) {
  if (n < 1) return EmptyRep();
  const size_t rounded = (size_t(n) + 27 + 7) & ~size_t{7};
  void* memory = arena.Allocate(rounded);
  if (memory == nullptr) return StringRep_AllocNarrow(n);
  return InitRep(memory, rounded, n, false);
}

Rep* StringRep_AllocNarrow(int n) { return StringRep_Alloc(n, false); }
Rep* StringRep_AllocWide(int n) { return StringRep_Alloc(n, true); }

int StringRep_Release(Rep* rep) {
  if (rep == EmptyRep()) return -1;
  // A count of 1 is ours alone: nobody else can add a reference, so the atomic step is spared.
  if (rep->refCount.load(std::memory_order_acquire) != 1) {
    const int32_t left = rep->refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left > 0) return left;
  }
  StringRep_Free(rep);
  return 0;
}

void StringRep_Free(Rep* rep) {
  if (VEKSecondView* view = rep->secondView.load(std::memory_order_acquire)) std::free(view);
  if (InBlockArena(rep)) {
    ReleaseArenaBlock(rep);
    return;
  }
  const size_t size = StringRep_BlockBytes(rep);
  if ((rep->flags.load(std::memory_order_relaxed) & kFlagElementPool) != 0) {
    vek::json::FreeNodes(rep, size);
    return;
  }
  StringRep_PoolFree(rep, size);
}

void StringRep_DropView(Rep* rep) {
  VEKSecondView* view = rep->secondView.exchange(nullptr, std::memory_order_acq_rel);
  if (view == nullptr) return;
  if (rep->refCount.load(std::memory_order_acquire) > 1) {
    // Only a faulty caller writes a shared block; another sharer may still read the view.
    if (QELIsInHBV()) {
      std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", "!QELIsInHBV()",
                   "VEKInterUnicodeString", 1611);
      std::fflush(stderr);
      QELDebugBreak(1);
    }
    return;
  }
  std::free(view);
}

VEKSecondView* StringRep_WideView(Rep* rep) {
  if (rep == EmptyRep()) return s_emptyView;
  if (VEKSecondView* view = rep->secondView.load(std::memory_order_acquire)) return view;
  const int n = rep->length;
  size_t size = 0;
  VEKSecondView* view = AllocView((size_t(n) + 1) * 2 + 4, &size);
  if (view == nullptr) return nullptr;
  int produced = 0;
  QELSysCodePage::GetEnvConverter().ConvertMBCSToUTF16(NarrowChars(rep), n, ViewWideChars(view), &produced);
  view->count = static_cast<uint32_t>(produced);
  ViewWideChars(view)[produced] = 0;
  return InstallView(rep, view, size);
}

VEKSecondView* StringRep_NarrowView(Rep* rep) {
  if (rep == EmptyRep()) return s_emptyView;
  if (VEKSecondView* view = rep->secondView.load(std::memory_order_acquire)) return view;
  const int n = rep->length;
  const QELSysCodePage& converter = QELSysCodePage::GetEnvConverter();
  size_t size = 0;
  VEKSecondView* view = AllocView(4 + size_t(converter.GetMultiByteCharMaxSize()) * size_t(n) + 1, &size);
  if (view == nullptr) return nullptr;
  int produced = 0;
  converter.ConvertUTF16ToMBCS(WideChars(rep), n, ViewNarrowChars(view), &produced);
  view->count = static_cast<uint32_t>(produced);
  ViewNarrowChars(view)[produced] = 0;
  return InstallView(rep, view, size);
}

const unsigned short* StringRep_WideViewUnits(Rep* rep, int* length) {
  VEKSecondView* view = rep->length == 0 ? s_emptyView : StringRep_WideView(rep);
  if (view == nullptr) view = s_emptyView;  // no memory for the view: the text reads as empty
  *length = static_cast<int>(view->count);
  return ViewWideChars(view);
}

const char* StringRep_NarrowViewUnits(Rep* rep, int* length) {
  VEKSecondView* view = StringRep_NarrowView(rep);
  if (view == nullptr) view = s_emptyView;
  *length = static_cast<int>(view->count);
  return ViewNarrowChars(view);
}

uint32_t StringRep_Hash(Rep* rep) {
  if ((rep->flags.load(std::memory_order_acquire) & kFlagHashDirty) == 0)
    return rep->hash.load(std::memory_order_relaxed);
  uint32_t h;
  const size_t n = size_t(rep->length);
  if (IsWide(rep)) {
    h = QELSysUCAlgorithm::HashV3FromUCS2(WideChars(rep), n, 0);
  } else {
    const QELSysCodePage& converter = QELSysCodePage::GetEnvConverter();
    h = converter.IsUTF8() ? QELSysUCAlgorithm::HashV3FromUTF8(NarrowChars(rep), n, 0)
                           : QELSysUCAlgorithm::HashV3FromMBCSOptimistic(NarrowChars(rep), n, 0, &converter);
  }
  h &= 0x7FFFFFFFu;
  rep->hash.exchange(h, std::memory_order_relaxed);
  rep->flags.fetch_and(static_cast<uint16_t>(~kFlagHashDirty), std::memory_order_release);
  return h;
}

Rep* StringRep_MakeWritable(Rep* rep, int n, bool wide) {
  if (IsWide(rep) == wide && rep != EmptyRep() && StringRep_FitsInPlace(rep, n)) return rep;
  int length = 0;
  const void* units = wide ? static_cast<const void*>(StringRep_WideUnits(rep, &length))
                           : static_cast<const void*>(StringRep_NarrowUnits(rep, &length));
  Rep* fresh = StringRep_Alloc(n, wide);
  if (fresh != EmptyRep()) {
    const int kept = std::min(n, length);
    std::memcpy(CharsOf(fresh), units, size_t(kept) * UnitWidth(wide));
    fresh->length = kept;
    WriteNul(fresh, kept, wide);
  }
  StringRep_Release(rep);
  return fresh;
}

Rep* StringRep_SetNarrow(Rep* rep, const char* text, int n) {
  if (!IsWide(rep) && rep != EmptyRep() && StringRep_FitsInPlace(rep, n)) {
    std::memmove(NarrowChars(rep), text, size_t(std::max(n, 0)));
    StringRep_FinishWrite(rep, std::max(n, 0));
    return rep;
  }
  Rep* fresh = StringRep_AllocNarrow(n);
  if (fresh != EmptyRep()) std::memcpy(NarrowChars(fresh), text, size_t(n));
  StringRep_Release(rep);
  return fresh;
}

namespace {

// Below this many bytes a block grows by a new allocation, a copy and a release: the heap's
// per-thread cache serves those, while its realloc takes the slow path for every size.
constexpr size_t kReallocFrom = 1024;

// A larger block that neither its old nor its new size lets into the pool grows with realloc:
// the same block a new allocation, a copy and a release would give, without the copy when the
// heap can extend it. Null when that does not apply; the static empty representation when the
// heap fails.
Rep* TryGrowOnHeap(Rep* rep, int n, bool wide) {
  static_assert(kReallocFrom >= kPoolBlockBytes);
  const size_t oldSize = kBlockHeaderSize + size_t(rep->capacity) * UnitWidth(wide);
  const size_t rounded = RoundedBlockBytes(size_t(n), wide);
  if (oldSize < kReallocFrom || rep->refCount.load(std::memory_order_acquire) != 1 ||
      InBlockArena(rep) || (rep->flags.load(std::memory_order_relaxed) & kFlagElementPool) != 0)
    return nullptr;
  StringRep_PrepareWrite(rep);
  void* grown = std::realloc(rep, rounded);
  if (grown == nullptr) {
    StringRep_Free(rep);
    return EmptyRep();
  }
  rep = static_cast<Rep*>(grown);
  rep->capacity = static_cast<uint32_t>(wide ? (rounded - kBlockHeaderSize) / 2 : rounded - kBlockHeaderSize);
  return rep;
}

// Appends m units at src (in the destination's encoding) to destination, growing by half the
// capacity when it must grow. sameBlock: the units are destination's own.
Rep* AppendUnits(Rep* destination, const char* src, int m, bool sameBlock) {
  const bool wide = IsWide(destination);
  const int length = destination->length;
  const int64_t needed = int64_t(length) + m;
  if (needed > INT_MAX) {
    StringRep_Release(destination);
    return EmptyRep();
  }
  if (destination == EmptyRep() || !StringRep_FitsInPlace(destination, needed)) {
    int64_t request = needed;
    if (needed + 1 > int64_t(destination->capacity))
      request = std::max<int64_t>(needed, int64_t(destination->capacity) * 3 / 2);
    const int n = static_cast<int>(std::min<int64_t>(request, INT_MAX));
    Rep* grown = sameBlock || destination == EmptyRep() ? nullptr : TryGrowOnHeap(destination, n, wide);
    if (grown != nullptr) {
      if (grown == EmptyRep()) return grown;
      destination = grown;
    } else {
      Rep* fresh = StringRep_Alloc(n, wide);
      if (fresh == EmptyRep()) {
        StringRep_Release(destination);
        return EmptyRep();
      }
      std::memcpy(CharsOf(fresh), CharsOf(destination), size_t(length) * UnitWidth(wide));
      // The source is read from the new block when it was the old one: the old may be freed below.
      if (sameBlock) src = CharsOf(fresh);
      StringRep_Release(destination);
      destination = fresh;
    }
  }
  std::memmove(UnitsAt(destination, length, wide), src, size_t(m) * UnitWidth(wide));
  StringRep_FinishWrite(destination, static_cast<int>(needed));
  return destination;
}

// Appends source's text in the destination's encoding (destination and source agree, or the
// destination is UTF-16).
Rep* AppendSameEncoding(Rep* destination, Rep* source, const char* units, int m) {
  if (source != destination) return AppendUnits(destination, units, m, false);
  // Appending a block to itself: an extra reference keeps it alive while it is copied away.
  StringRep_AddRef(source);
  Rep* result = AppendUnits(destination, units, m, true);
  StringRep_Release(source);
  return result;
}

// Copies the n bytes of text a growing block keeps (below kReallocFrom), up to 64 without a call.
[[gnu::always_inline]] inline void CopyKeptBytes(char* out, const char* in, size_t n) {
  if (n <= 16) {
    CopyShortBytes(out, in, n);
    return;
  }
  if (n > 64) {
    __builtin_memcpy(out, in, n);
    return;
  }
  // Two or four 16-byte moves, the last ones overlapping the first.
  using Chunk = char[16];
  Chunk a, b, c, d;
  __builtin_memcpy(&a, in, 16);
  __builtin_memcpy(&b, in + n - 16, 16);
  if (n > 32) {
    __builtin_memcpy(&c, in + 16, 16);
    __builtin_memcpy(&d, in + n - 32, 16);
    __builtin_memcpy(out + 16, &c, 16);
    __builtin_memcpy(out + n - 32, &d, 16);
  }
  __builtin_memcpy(out, &a, 16);
  __builtin_memcpy(out + n - 16, &b, 16);
}

// Past the pool, the heap block a growing append takes holds the growth after this one too, so
// that every other growth of a string built by appends stays inside its block. The capacity is
// the growth rule's all the same; only the block's true size, which the heap reports, is larger.
// From kReallocFrom on, realloc extends blocks instead.
size_t GrowthBlockBytes(size_t rounded, uint32_t capacity, bool wide) {
  if (rounded >= kReallocFrom) return rounded;
  return std::max(rounded, RoundedBlockBytes(size_t(capacity) * 3 / 2, wide));
}

// The common growing append: a different source of the same encoding into the static empty
// representation or into an unshared block of the heap or the pool, below kReallocFrom and
// without a second view. A block past the pool grows inside itself when its true size holds the
// grown one; otherwise the new block comes from the calling thread's pool (one look-up for the
// new block and the old) or the heap. The same text, length and capacity as AppendUnits; null
// when that must run, as when memory is short (which it answers with the static empty
// representation). One body per encoding, so that the unit width is a constant.
template <bool kWide>
Rep* TryAppendGrowingAs(Rep* destination, Rep* source, uint16_t flags) {
  constexpr size_t kWidth = UnitWidth(kWide);
  const int m = source->length;
  if (destination == source || m < 1) return nullptr;
  const bool empty = destination == EmptyRep();
  const uint32_t capacity = destination->capacity;
  const size_t oldBytes = kBlockHeaderSize + size_t(capacity) * kWidth;
  if (!empty && (destination->refCount.load(std::memory_order_acquire) != 1 ||
                 destination->secondView.load(std::memory_order_acquire) != nullptr || oldBytes >= kReallocFrom ||
                 InBlockArena(destination) || (flags & kFlagElementPool) != 0))
    return nullptr;
  const int length = destination->length;
  const int64_t needed = int64_t(length) + m;
  if (needed + 1 <= int64_t(capacity) || needed > INT_MAX) return nullptr;
  // Below kReallocFrom, 1.5 x the capacity stays far below INT_MAX.
  const size_t n = size_t(std::max<int64_t>(needed, int64_t(capacity) * 3 / 2));
  const size_t rounded = RoundedBlockBytes(n, kWide);
  const uint32_t grownCapacity = static_cast<uint32_t>((rounded - kBlockHeaderSize) / kWidth);
  const char* units = CharsOf(source);
  const size_t keptBytes = size_t(length) * kWidth;
  const size_t addedBytes = size_t(m) * kWidth;
  if (oldBytes > kPoolBlockBytes && vek::platform::HeapBlockUsableSize(destination) >= rounded) {
    destination->capacity = grownCapacity;
    destination->length = static_cast<int>(needed);
    WriteNul(destination, static_cast<int>(needed), kWide);
    if ((flags & kFlagHashDirty) == 0) destination->flags.fetch_or(kFlagHashDirty, std::memory_order_release);
    CopyBytes(CharsOf(destination) + keptBytes, units, addedBytes);
    return destination;
  }
  ThreadStringPool* pool = &GetThreadStringPool();
  // Held in a register across the calls below rather than looked up again after each.
  asm("" : "+r"(pool));
  void* memory;
  if (rounded <= kPoolBlockBytes) {
    memory = StringRep_PoolTake(*pool, rounded);
    if (memory == nullptr) memory = std::malloc(rounded);
  } else {
    memory = std::malloc(GrowthBlockBytes(rounded, grownCapacity, kWide));
  }
  if (memory == nullptr) return nullptr;
  Rep* grown = InitRep(memory, rounded, static_cast<int>(needed), kWide);
  CopyKeptBytes(CharsOf(grown), CharsOf(destination), keptBytes);
  CopyBytes(CharsOf(grown) + keptBytes, units, addedBytes);
  if (!empty) StringRep_PoolFreeIn(*pool, destination, oldBytes);
  return grown;
}

Rep* TryAppendGrowing(Rep* destination, Rep* source) {
  const uint16_t flags = destination->flags.load(std::memory_order_relaxed);
  const bool wide = (flags & kFlagUTF16) != 0;
  if (wide != IsWide(source)) return nullptr;
  return wide ? TryAppendGrowingAs<true>(destination, source, flags)
              : TryAppendGrowingAs<false>(destination, source, flags);
}

// Kept apart, so that the common growth above saves only the registers it needs.
[[gnu::noinline]] Rep* AppendEither(Rep* destination, Rep* source) {
  return IsWide(destination) ? StringRep_AppendWide(destination, source)
                             : StringRep_AppendNarrow(destination, source);
}

}  // namespace

Rep* StringRep_Append(Rep* destination, Rep* source) {
  if (source != nullptr)
    if (Rep* grown = TryAppendGrowing(destination, source)) return grown;
  return AppendEither(destination, source);
}

Rep* StringRep_AppendWide(Rep* destination, Rep* source) {
  if (source == nullptr) return destination;
  int m = 0;
  const unsigned short* units = StringRep_WideUnits(source, &m);
  if (m < 1) return destination;
  return AppendSameEncoding(destination, source, reinterpret_cast<const char*>(units), m);
}

Rep* StringRep_AppendNarrow(Rep* destination, Rep* source) {
  if (source == nullptr) return destination;
  if (!IsWide(source)) {
    const int m = source->length;
    if (m < 1) return destination;
    return AppendSameEncoding(destination, source, NarrowChars(source), m);
  }
  // A UTF-16 source turns the destination into UTF-16, in a block sized exactly.
  const int m = source->length;
  if (m < 1) return destination;
  int length = 0;
  const unsigned short* own = StringRep_WideUnits(destination, &length);
  if (int64_t(length) + m > INT_MAX) {
    StringRep_Release(destination);
    return EmptyRep();
  }
  Rep* fresh = StringRep_AllocWide(length + m);
  if (fresh != EmptyRep()) {
    std::memcpy(WideChars(fresh), own, size_t(length) * 2);
    std::memcpy(WideChars(fresh) + length, WideChars(source), size_t(m) * 2);
  }
  StringRep_Release(destination);
  return fresh;
}

}  // namespace vek::strings
