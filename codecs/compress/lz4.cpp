// The LZ4 entry points over liblz4 and the bounded block decode beside them.
#include <veksys/lz4.h>

// The trusted-input decoder stays the interface's; liblz4 marks it deprecated.
#define LZ4_DISABLE_DEPRECATE_WARNINGS
#include <lz4.h>

#include "codecs/compress/lz4_block.h"

int QELSysLZ4CompressBound(int size) { return LZ4_compressBound(size); }

int QELSysLz4Compress(const char* src, char* dst, int size) {
  if (!dst || (!src && size)) return 0;
  // The codec's working state (16,416 bytes) on this call's stack: no allocation, nothing shared.
  LZ4_stream_t state;
  return LZ4_compress_fast_extState(&state, src ? src : "", dst, size, LZ4_compressBound(size), 1);
}

int QELSysLz4Uncompress(const char* src, char* dst, int originalSize) {
  if (!src || !dst || originalSize < 0) return -1;
  return LZ4_decompress_fast(src, dst, originalSize);
}

namespace vek::codecs {

int Lz4DecodeBlock(const char* src, int srcSize, char* dst, int size) {
  if (!src || !dst || srcSize < 0 || size < 0) return -1;
  const int decoded = LZ4_decompress_safe(src, dst, srcSize, size);
  return decoded == size ? decoded : -1;
}

}  // namespace vek::codecs
