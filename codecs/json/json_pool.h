// The element pool of the JSON trees: parts, element storage and pairs come from per-thread
// caches of recycled blocks, first carved in order from a reserved range, so that building and
// destroying a tree rarely reaches the heap.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include <veksys/json.h>

#include "strings/block/block_arena.h"

namespace vek::json {

// While a scope is open, the calling thread's element blocks (AllocateNodes) come from arena
// first; scopes nest. FreeNodes takes arena blocks back whichever scope, or none, is open.
class NodeArenaScope {
 public:
  explicit NodeArenaScope(vek::strings::BlockArena* arena) noexcept;
  ~NodeArenaScope();
  NodeArenaScope(const NodeArenaScope&) = delete;
  NodeArenaScope& operator=(const NodeArenaScope&) = delete;

 private:
  vek::strings::BlockArena* m_outer;
};

// A node of type T built in a pool block; null without memory (the block is returned when the
// construction throws). DeleteNode destroys it and returns the block.
template <class T, class... Args>
T* NewNode(Args&&... args) {
  void* memory = AllocateNodes(sizeof(T), std::nothrow);
  if (memory == nullptr) return nullptr;
  try {
    return new (memory) T(std::forward<Args>(args)...);
  } catch (...) {
    FreeNodes(memory, sizeof(T));
    throw;
  }
}

template <class T>
void DeleteNode(T* node) noexcept {
  if (node == nullptr) return;
  node->~T();
  FreeNodes(node, sizeof(T));
}

// The calling thread's cache of free blocks, looked up once by a walk that frees many blocks;
// null when freed blocks go straight to the heap. FreePoolNodes returns a block that is not of
// an arena (as FreeNodes would) to the cache taken on this same thread, or to the heap.
struct NodeCache;
NodeCache* CallingThreadNodeCache() noexcept;
void FreePoolNodes(NodeCache* cache, void* memory, size_t bytes) noexcept;

// Test hook: the bytes the calling thread's cache holds.
VEK_API size_t CachedNodeBytesForTest();

}  // namespace vek::json
