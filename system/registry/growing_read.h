// The block growth of QELSysHKEY's reads, with a test hook for the allocator.
#pragma once

#include <cstddef>

#include <veksys/export.h>

namespace vek {

using BlockRealloc = void* (*)(void* block, size_t size);

// Replaces the realloc that the growing reads call (null restores realloc); returns the previous
// one. For tests of a failing allocation; not thread-safe against reads in progress.
VEK_API BlockRealloc SetGrowingReadReallocForTests(BlockRealloc realloc);

}  // namespace vek
