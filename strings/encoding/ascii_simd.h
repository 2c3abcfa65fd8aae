// Vector runs of ASCII for the UTF conversions: widening bytes to UTF-16 units and narrowing
// units to bytes, 16 elements a block (SSE2, the x86-64 baseline) or 32 (AVX2, when the processor
// has it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek {

// Converts whole blocks from the start of in[0, limit) while they are ASCII and returns how many
// elements were converted: every element before the first non-ASCII one of the block that holds
// it, or all the blocks that fit limit. Whole blocks are stored, so out must have room for limit
// elements; out past the returned count holds scratch. limit below 16 converts nothing.
size_t WidenAscii(const char* in, size_t limit, uint16_t* out);
size_t NarrowAscii(const uint16_t* in, size_t limit, char* out);

}  // namespace vek
