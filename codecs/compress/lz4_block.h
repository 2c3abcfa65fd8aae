// The bounded LZ4 block decode, for every block the library reads from a file. Internal.
#pragma once

#include <veksys/export.h>

namespace vek::codecs {

// Decodes the block of exactly srcSize bytes at src into dst, which receives exactly size bytes:
// size on success; negative when the block is malformed, cut or longer than srcSize, decodes to
// another size, or an argument is null or negative. Never reads or writes outside the two ranges.
// Thread-safe.
VEK_API int Lz4DecodeBlock(const char* src, int srcSize, char* dst, int size);

}  // namespace vek::codecs
