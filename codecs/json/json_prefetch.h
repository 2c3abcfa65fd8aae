// Fetching ahead of a walk over a JSON tree built element by element. Such a tree's nodes and
// string blocks are the pools' recycled blocks, in whatever order earlier trees gave them back,
// so a walk would wait on memory at nearly every string and part. Elements ahead of the one being
// visited are fetched in three stages, each reading only what an earlier stage brought in: their
// string headers and part nodes, then the parts' storage, then the headers and nodes of the
// parts' elements.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codecs/json/json_model.h"
#include "strings/block/string_access.h"
#include "strings/block/string_block.h"

namespace vek::json {

constexpr size_t kPrefetchNodes = 8;
constexpr size_t kPrefetchStorage = 4;
constexpr size_t kPrefetchInner = 2;
constexpr size_t kPrefetchLines = 16;  // of a part's storage, 64 bytes each

// Always inlined, as is every helper below: a function that only prefetches has no effect that
// the compiler sees, so a call to it would be dropped as dead code.
#define VEK_PREFETCH_HELPER [[gnu::always_inline]] inline
#define VEK_PREFETCH_LAMBDA __attribute__((always_inline))
VEK_PREFETCH_HELPER void PrefetchAddress(const void* p) { __builtin_prefetch(p, 0, 3); }
VEK_PREFETCH_HELPER void PrefetchHeader(const VEKUnicodeString& s) {
  // The header and the first characters share the line the header starts in; a null data
  // pointer (moved-from) makes a harmless prefetch.
  PrefetchAddress(reinterpret_cast<const void*>(uintptr_t(QELStringRepAccess::Data(s)) - vek::strings::kBlockHeaderSize));
}
VEK_PREFETCH_HELPER QELSysJSONValue& ValueOf(QELSysJSONValue& v) { return v; }
VEK_PREFETCH_HELPER QELSysJSONValue& ValueOf(QELSysJSONPair& p) { return A::Value(p); }
VEK_PREFETCH_HELPER void PrefetchOwnText(QELSysJSONValue&) {}
VEK_PREFETCH_HELPER void PrefetchOwnText(QELSysJSONPair& p) { PrefetchHeader(A::Key(p)); }

template <class E>
VEK_PREFETCH_HELPER void PrefetchNodes(E& element) {
  PrefetchOwnText(element);
  QELSysJSONValue& v = ValueOf(element);
  PrefetchHeader(A::Text(v));
  if (const QELSysJSONArray* a = A::ArrayPart(v)) PrefetchAddress(a);
  if (const QELSysJSONObject* o = A::ObjectPart(v)) PrefetchAddress(o);
}

// Calls stage(items) with the storage of each part of the element that has storage.
template <class E, class Stage>
VEK_PREFETCH_HELPER void ForEachPartStorage(E& element, Stage stage) {
  QELSysJSONValue& v = ValueOf(element);
  if (QELSysJSONArray* a = A::ArrayPart(v))
    if (auto* items = A::Items(*a); items != nullptr && !items->empty()) stage(*items);
  if (QELSysJSONObject* o = A::ObjectPart(v))
    if (auto* items = A::Items(*o); items != nullptr && !items->empty()) stage(*items);
}

template <class E>
VEK_PREFETCH_HELPER void PrefetchStorage(E& element) {
  ForEachPartStorage(element, [](auto& items) VEK_PREFETCH_LAMBDA {
    const char* begin = reinterpret_cast<const char*>(items.data());
    const char* end = std::min(reinterpret_cast<const char*>(items.data() + items.size()), begin + 64 * kPrefetchLines);
    for (const char* p = begin; p < end; p += 64) PrefetchAddress(p);
  });
}

template <class E>
VEK_PREFETCH_HELPER void PrefetchInner(E& element) {
  ForEachPartStorage(element, [](auto& items) VEK_PREFETCH_LAMBDA {
    const size_t n = std::min(items.size(), kPrefetchNodes);
    for (size_t i = 0; i < n; ++i) PrefetchNodes(items[i]);
  });
}

template <class E>
VEK_PREFETCH_HELPER void PrefetchAhead(E* items, size_t n, size_t i) {
  if (i + kPrefetchNodes < n) PrefetchNodes(items[i + kPrefetchNodes]);
  if (i + kPrefetchStorage < n) PrefetchStorage(items[i + kPrefetchStorage]);
  if (i + kPrefetchInner < n) PrefetchInner(items[i + kPrefetchInner]);
}

template <class E>
VEK_PREFETCH_HELPER void PrefetchStart(E* items, size_t n, bool nested) {
  // Below the top, the enclosing container's walk fetched the first elements' nodes already.
  if (!nested)
    for (size_t i = 0; i < std::min(n, kPrefetchNodes); ++i) PrefetchNodes(items[i]);
  for (size_t i = 0; i < std::min(n, kPrefetchStorage); ++i) PrefetchStorage(items[i]);
  for (size_t i = 0; i < std::min(n, kPrefetchInner); ++i) PrefetchInner(items[i]);
}

}  // namespace vek::json
