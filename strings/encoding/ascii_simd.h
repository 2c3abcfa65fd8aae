// Vector runs of the UTF conversions: ASCII widened from bytes to UTF-16 units and narrowed from
// units to bytes, 16 elements a block (SSE2, the x86-64 baseline) or 32 (AVX2, when the processor
// has it); and UTF-16 without surrogates encoded as UTF-8, 8 units a block (SSSE3, when the
// processor has it); and UTF-8 of up to 3-byte forms decoded to UTF-16, up to 8 characters a block
// (SSSE3).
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

// What a vector run took from its input and put into its output, in elements of each.
struct VectorRun {
  size_t read;
  size_t written;
};

// Encodes blocks of 8 units from the start of in[0, limit) as UTF-8 at out while a block holds no
// surrogate, and stops after a block of ASCII alone (longer ASCII runs go faster through NarrowAscii).
// A block's stores reach 28 bytes past its start: it is encoded only where 12 units follow it (each
// encodes as one byte at least, so the stores stay within the encoded text) and 28 bytes of room are
// left (room: the bytes writable at out). Converts nothing without SSSE3.
VectorRun EncodeBmpBlocks(const uint16_t* in, size_t limit, char* out, size_t room);

// The units a block needs from its start before EncodeBmpBlocks takes it.
constexpr size_t kBmpBlockReach = 20;

// Decodes well-formed UTF-8 of 1- to 3-byte forms from the start of in[0, limit) into UTF-16 at out, in
// chunks of 64 bytes while 80 are readable, up to 8 characters a store of 8 units, while room (the units
// writable at out) is 10 or more. Stops before a chunk of ASCII alone (for WidenAscii) and before any
// other form or flaw, which the caller decodes one by one. Converts nothing without SSSE3.
VectorRun DecodeUtf8Blocks(const char* in, size_t limit, uint16_t* out, size_t room);

// The bytes DecodeUtf8Blocks needs before it takes a chunk.
constexpr size_t kUtf8ChunkReach = 80;

}  // namespace vek
