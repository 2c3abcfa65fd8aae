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
// FreePoolBlock of count blocks of the same bytes, the highest address first when they lie close
// enough together: the pool hands out the block freed last first, so that it gives them out again
// in address order. Blocks spread thinly, or when memory for the order is short, are freed as given.
VEK_API void FreePoolBlocksInAddressOrder(void* const* blocks, std::size_t count, std::size_t bytes) noexcept;
// Bytes of free blocks the calling thread's lists hold. For tests.
VEK_API std::size_t PooledBlockBytesForTest();

}  // namespace vek
