// The COM task allocator over the C heap.
#include <veksys/unknown.h>

#include <cstdlib>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

void* CoTaskMemAlloc(size_t size) { return std::malloc(size != 0 ? size : 1); }

void CoTaskMemFree(void* block) { std::free(block); }
