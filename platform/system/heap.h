// What the C heap knows of its own blocks: the bytes a block truly holds, which may exceed what
// was asked for. Calls the C library only.
#pragma once

#include <malloc.h>

#include <cstddef>

namespace vek::platform {

// Bytes usable in a live block of the C heap (malloc, realloc): at least its requested size.
inline size_t HeapBlockUsableSize(void* block) { return malloc_usable_size(block); }

}  // namespace vek::platform
