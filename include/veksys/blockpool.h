// The size-class pool of small blocks behind the chains' nodes and the consumer's items.
#pragma once

#include <veksys/export.h>

#include <cstddef>

namespace vek {

// A block of bytes (up to 256 from the pool, larger ones from the heap) that any thread may free;
// bytes is the same at the free as at the allocation. Under the address sanitizer a freed block
// is poisoned until it is handed out again. A failed allocation throws std::bad_alloc.
VEK_API void* AllocatePoolBlock(std::size_t bytes);
VEK_API void FreePoolBlock(void* block, std::size_t bytes) noexcept;
// Bytes of free blocks the calling thread's lists hold. For tests.
VEK_API std::size_t PooledBlockBytesForTest();

}  // namespace vek
