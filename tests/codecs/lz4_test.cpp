// The LZ4 entry points against liblz4 itself, and the bounded decode's refusals of cut, padded and
// mis-sized blocks.
#include <veksys/lz4.h>

#include <gtest/gtest.h>

#include <lz4.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/compress/lz4_block.h"

namespace {

// Text-like bytes that compress well but not trivially.
std::vector<char> Sample(size_t n) {
  static const char* kWords[] = {"bundle ", "resource ", "index ", "path ", "\\", "/", "0x7E ", "entry "};
  std::vector<char> out;
  uint32_t x = 12345;
  while (out.size() < n) {
    // Unsigned arithmetic wraps at 2^32, so the sequence is well defined and the same in each run.
    x = x * 1103515245u + 12345u;
    // The word comes from bits 16 to 18, because the lowest bits of such a generator repeat after
    // a few steps.
    const char* w = kWords[(x >> 16) & 7];
    out.insert(out.end(), w, w + std::strlen(w));
    // The shift binds before the &, so this tests bits 8 to 11. About one step in sixteen adds a
    // raw byte that breaks up the repeated words.
    if ((x >> 8 & 15) == 0) out.push_back(static_cast<char>(x >> 24));
  }
  // The last word may run past n, so the result is cut to the exact size.
  out.resize(n);
  return out;
}

std::vector<char> Compress(const std::vector<char>& source) {
  std::vector<char> block(QELSysLZ4CompressBound(static_cast<int>(source.size())));
  const int n = QELSysLz4Compress(source.data(), block.data(), static_cast<int>(source.size()));
  // A result of 0 or less becomes an empty block, which the callers catch by asserting a size
  // above 0.
  block.resize(n > 0 ? n : 0);
  return block;
}

// A heap copy of exactly n bytes, so that a read past the end is a sanitizer fault.
std::unique_ptr<char[]> Exact(const char* bytes, size_t n) {
  // One byte is allocated for n 0, and nothing is copied into it.
  std::unique_ptr<char[]> copy(new char[n ? n : 1]);
  if (n) std::memcpy(copy.get(), bytes, n);
  return copy;
}

}  // namespace

TEST(Lz4, BoundsAsLz4Does) {
  // The bound is n + n/255 + 16, so 255 gives 255 + 1 + 16 = 272. 0x7E000000 is the largest input
  // LZ4 accepts; anything above it, or below zero, gives 0.
  struct Case {
    int size, bound;
  } cases[] = {{0, 16}, {1, 17}, {255, 272}, {0x7E000000, 0x7E7E7E8E}, {0x7E000001, 0}, {-1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(QELSysLZ4CompressBound(c.size), c.bound) << c.size;
    EXPECT_EQ(QELSysLZ4CompressBound(c.size), LZ4_compressBound(c.size));
  }
}

TEST(Lz4, CompressesNothingToOneZeroByte) {
  // The block starts with ones, so the zero found afterwards must have been written by the call.
  char block[16] = {1, 1, 1};
  ASSERT_EQ(QELSysLz4Compress("", block, 0), 1);
  EXPECT_EQ(block[0], 0);
  char out[1] = {7};
  // The two decoders count different things: this one returns the bytes it read from the block,
  // here 1, and the bounded one returns the bytes it wrote, here 0. The 7 in out must survive
  // both.
  EXPECT_EQ(QELSysLz4Uncompress(block, out, 0), 1);
  EXPECT_EQ(vek::codecs::Lz4DecodeBlock(block, 1, out, 0), 0);
  EXPECT_EQ(out[0], 7);
}

TEST(Lz4, CompressesAMebibyteToLiblz4sOwnBlockAndBack) {
  const std::vector<char> source = Sample(1 << 20);
  const std::vector<char> block = Compress(source);
  ASSERT_GT(block.size(), 0u);
  std::vector<char> reference(LZ4_compressBound(1 << 20));
  const int referenceSize =
      LZ4_compress_fast(source.data(), reference.data(), 1 << 20, static_cast<int>(reference.size()), 1);
  // The sizes are compared first, so memcmp stays inside both buffers.
  ASSERT_EQ(static_cast<int>(block.size()), referenceSize);
  EXPECT_EQ(std::memcmp(block.data(), reference.data(), block.size()), 0);

  std::vector<char> back(source.size());
  EXPECT_EQ(QELSysLz4Uncompress(block.data(), back.data(), 1 << 20), static_cast<int>(block.size()));
  EXPECT_EQ(back, source);
  // Cleared so that the second decode cannot pass on the bytes left by the first.
  std::fill(back.begin(), back.end(), 0);
  const auto exact = Exact(block.data(), block.size());
  EXPECT_EQ(vek::codecs::Lz4DecodeBlock(exact.get(), static_cast<int>(block.size()), back.data(), 1 << 20), 1 << 20);
  EXPECT_EQ(back, source);
}

TEST(Lz4, RoundTripsIncompressibleAndSmallInputs) {
  // An LZ4 input below 13 bytes is stored as literals only, so 12 and 13 lie on either side of
  // that limit. 65536 is one more than the largest distance a match can reach back.
  for (size_t n : {1u, 12u, 13u, 64u, 65536u, 100003u}) {
    std::vector<char> source(n);
    uint32_t x = static_cast<uint32_t>(n);
    // The top byte of each step serves as noise, and seeding with n gives each size its own bytes.
    for (char& c : source) c = static_cast<char>((x = x * 2654435761u + 1) >> 24);
    const std::vector<char> block = Compress(source);
    ASSERT_GT(block.size(), 0u) << n;
    // Such data may grow when compressed, but must stay within the bound that sized the buffer.
    EXPECT_LE(block.size(), static_cast<size_t>(QELSysLZ4CompressBound(static_cast<int>(n))));
    std::vector<char> back(n);
    EXPECT_EQ(QELSysLz4Uncompress(block.data(), back.data(), static_cast<int>(n)), static_cast<int>(block.size()));
    EXPECT_EQ(back, source) << n;
  }
}

TEST(Lz4, BoundedDecodeRefusesCutPaddedAndMisSizedBlocks) {
  const std::vector<char> source = Sample(100000);
  const std::vector<char> block = Compress(source);
  const int size = static_cast<int>(source.size());
  const int blockSize = static_cast<int>(block.size());
  // The 64 spare bytes leave room for the call that asks for size + 1.
  std::vector<char> out(source.size() + 64);

  for (int cut : {blockSize - 1, blockSize / 2, 1, 0}) {
    const auto exact = Exact(block.data(), cut);
    EXPECT_LT(vek::codecs::Lz4DecodeBlock(exact.get(), cut, out.data(), size), 0) << "cut to " << cut;
  }
  // The block must be used up exactly, so even zero bytes after its end make the decode fail.
  for (int extra : {1, 7, 8, 64}) {
    std::vector<char> padded(block);
    padded.resize(block.size() + extra, '\0');
    const auto exact = Exact(padded.data(), padded.size());
    EXPECT_LT(vek::codecs::Lz4DecodeBlock(exact.get(), blockSize + extra, out.data(), size), 0) << "+" << extra;
  }
  const auto exact = Exact(block.data(), block.size());
  // The output size must match as well: one byte too few and one too many are both refused. The
  // right size then succeeds on the same copy.
  EXPECT_LT(vek::codecs::Lz4DecodeBlock(exact.get(), blockSize, out.data(), size - 1), 0);
  EXPECT_LT(vek::codecs::Lz4DecodeBlock(exact.get(), blockSize, out.data(), size + 1), 0);
  EXPECT_EQ(vek::codecs::Lz4DecodeBlock(exact.get(), blockSize, out.data(), size), size);

  // A match reaching back before the output's start.
  const char badOffset[] = {0x1F, 'a', static_cast<char>(0xFF), 0x7F, 0x50, 'b', 'c', 'd', 'e', 'f'};
  // The first byte announces one literal, 'a', and then a match. Its offset bytes FF 7F, low byte
  // first, mean 32767 back, when only one byte has been written.
  EXPECT_LT(vek::codecs::Lz4DecodeBlock(badOffset, sizeof badOffset, out.data(), 64), 0);
}

TEST(Lz4, RefusesNullAndNegativeArguments) {
  char buffer[32] = {};
  // Compress signals failure with 0, which no success returns, since even empty input gives one
  // byte. The decoders need negative values, because 0 is a valid size for decoded output.
  EXPECT_EQ(QELSysLz4Compress(nullptr, buffer, 4), 0);
  EXPECT_EQ(QELSysLz4Compress("abcd", nullptr, 4), 0);
  EXPECT_EQ(QELSysLz4Compress("abcd", buffer, -1), 0);
  EXPECT_LT(QELSysLz4Uncompress(nullptr, buffer, 4), 0);
  EXPECT_LT(QELSysLz4Uncompress(buffer, nullptr, 4), 0);
  EXPECT_LT(QELSysLz4Uncompress(buffer, buffer, -1), 0);
  EXPECT_LT(vek::codecs::Lz4DecodeBlock(nullptr, 1, buffer, 0), 0);
  EXPECT_LT(vek::codecs::Lz4DecodeBlock(buffer, -1, buffer, 0), 0);
  EXPECT_LT(vek::codecs::Lz4DecodeBlock(buffer, 1, buffer, -1), 0);
}
