/*
 * Checks the one-shot buffer functions against zlib, covering result mapping, checksum and bound,
 * plain compression, and the block format that puts a six-byte header before the zlib stream.
 * Noise makes repeatable input and Block packs it, so most header tests start from a real block
 * and then damage bytes of it. Lengths travel both ways through one size_t, which holds the room
 * on entry and the produced size on return, so a test has to refill it before reusing it. Buffers
 * from VEKSysUncompressEx belong to the caller and are released with std::free, even after some
 * failures.
 */
#include <veksys/compress.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The top bit is set in these codes, which marks them as failures under the HRESULT convention;
// the cast is needed because the literals are unsigned.
constexpr HRESULT kInvalidParameter = static_cast<HRESULT>(0x8FFE0057);
constexpr HRESULT kInvalidData = static_cast<HRESULT>(0x8FFE000D);
constexpr HRESULT kNoRoom = static_cast<HRESULT>(0x8FFE007A);

// The standard fixes the output of mt19937 for a given seed, so a failing length or seed fails
// again on the next run. Values stay within 0 to 6, and a size of 0 gives an empty vector.
std::vector<unsigned char> Noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(gen() % 7);  // compressible
  return v;
}

// Compresses at level 6 into a buffer of the promised bound, then cuts it to the produced size, so
// that size() is the exact block length the callers pass on. A failure is recorded but does not
// stop the calling test.
std::vector<unsigned char> Block(const std::vector<unsigned char>& data) {
  std::vector<unsigned char> out(VEKSysCompressBound(static_cast<unsigned>(data.size())));
  size_t len = out.size();
  EXPECT_EQ(VEKSysCompressEx(data.data(), data.size(), 6, out.data(), &len), S_OK);
  out.resize(len);
  return out;
}

TEST(ZlibResults, EachZlibResultMapsToItsCode) {
  // Z_NEED_DICT counts as success here, like the other non-negative zlib results.
  const struct { int rc; HRESULT hr; } cases[] = {
      {Z_OK, S_OK}, {Z_STREAM_END, S_OK}, {Z_NEED_DICT, S_OK},
      {Z_STREAM_ERROR, kInvalidParameter}, {Z_DATA_ERROR, kInvalidData},
      {Z_MEM_ERROR, static_cast<HRESULT>(0x8FFE0008)}, {Z_BUF_ERROR, kNoRoom},
      {Z_VERSION_ERROR, static_cast<HRESULT>(0x8FFE000B)}};
  for (const auto& c : cases) EXPECT_EQ(VEKSysZlibResult(c.rc), c.hr) << c.rc;
}

TEST(OneShot, Crc32AndBoundAreZlibs) {
  EXPECT_EQ(VEKSysCRC32("abc", 3), 0x352441C2u);
  EXPECT_EQ(VEKSysCRC32("", 0), 0u);
  // The 6 extra bytes are the header that VEKSysCompressEx puts before the stream, so one bound
  // serves both the plain and the headed form.
  for (unsigned n : {0u, 1u, 65535u, 1u << 20})
    EXPECT_EQ(VEKSysCompressBound(n), compressBound(n) + 6) << n;
}

TEST(OneShot, CompressRoundTripsAtEveryLevel) {
  const auto data = Noise(100000, 1);
  for (int level : {-1, 0, 1, 6, 9}) {
    // The plain functions add no header, so zlib's own bound is room enough.
    std::vector<unsigned char> packed(compressBound(data.size()));
    size_t len = packed.size();
    ASSERT_EQ(VEKSysCompress2(data.data(), static_cast<unsigned>(data.size()), level, packed.data(), &len), S_OK);
    std::vector<unsigned char> back(data.size());
    size_t backLen = back.size();
    ASSERT_EQ(VEKSysUncompress(packed.data(), static_cast<unsigned>(len), back.data(), &backLen), S_OK);
    EXPECT_EQ(backLen, data.size());
    EXPECT_EQ(back, data);
  }
  // Without a level argument the output must equal that of zlib's compress byte for byte, which
  // ties VEKSysCompress to the default level and to a stream without a header.
  std::vector<unsigned char> packed(compressBound(3));
  size_t len = packed.size();
  ASSERT_EQ(VEKSysCompress("abc", 3, packed.data(), &len), S_OK);
  std::vector<unsigned char> direct(compressBound(3));
  uLongf directLen = direct.size();
  ASSERT_EQ(compress(direct.data(), &directLen, reinterpret_cast<const Bytef*>("abc"), 3), Z_OK);
  EXPECT_EQ(std::vector<unsigned char>(packed.begin(), packed.begin() + len),
            std::vector<unsigned char>(direct.begin(), direct.begin() + directLen));
}

TEST(OneShot, RealZlibFailuresAreMapped) {
  const auto data = Noise(5000, 2);
  std::vector<unsigned char> packed(compressBound(data.size()));
  size_t len = packed.size();
  ASSERT_EQ(VEKSysCompress(data.data(), static_cast<unsigned>(data.size()), packed.data(), &len), S_OK);
  // Level 10 is past zlib's range.
  size_t big = packed.size();
  EXPECT_EQ(VEKSysCompress2(data.data(), static_cast<unsigned>(data.size()), 10, packed.data(), &big), kInvalidParameter);
  // A short destination, for both directions; the produced length is written.
  size_t small = 10;
  EXPECT_EQ(VEKSysCompress(data.data(), static_cast<unsigned>(data.size()), packed.data(), &small), kNoRoom);
  // The short attempt may have overwritten the start of packed, so the stream is made again. len
  // still holds the size from the first success, so this call gets exactly the room the stream
  // needs.
  ASSERT_EQ(VEKSysCompress(data.data(), static_cast<unsigned>(data.size()), packed.data(), &len), S_OK);
  std::vector<unsigned char> back(data.size());
  // One byte short: 4,999 bytes of room for 5,000 of data. zlib fills what it has, so 4,999 comes
  // back as the length.
  size_t backLen = data.size() - 1;
  EXPECT_EQ(VEKSysUncompress(packed.data(), static_cast<unsigned>(len), back.data(), &backLen), kNoRoom);
  EXPECT_EQ(backLen, data.size() - 1);
  // A corrupt stream.
  auto corrupt = packed;
  // Byte 2 is the first one after the two-byte zlib header, so the header still reads as valid and
  // the damage lies in the compressed data.
  corrupt[len / 2] ^= 0xFF;
  corrupt[2] ^= 0x55;
  // The failed call left 4,999 here; full room is restored so that the corruption, not a lack of
  // space, decides the result.
  backLen = back.size();
  EXPECT_EQ(VEKSysUncompress(corrupt.data(), static_cast<unsigned>(len), back.data(), &backLen), kInvalidData);
  // Only the low 32 bits of the length give the room.
  size_t high = (size_t{1} << 32) | 10;
  EXPECT_EQ(VEKSysCompress(data.data(), static_cast<unsigned>(data.size()), packed.data(), &high), kNoRoom);
}

TEST(LengthHeaderBlock, AbcStartsWithItsHeaderAndComesBack) {
  const std::vector<unsigned char> abc{'a', 'b', 'c'};
  const auto block = Block(abc);
  // Guards the begin() + 6 below, and shows that stream bytes follow the header.
  ASSERT_GT(block.size(), 6u);
  // The header is a mark, the plain length in four bytes with the highest first, and the mark
  // again: 0, 0, 0, 3 stands for 3 bytes.
  EXPECT_EQ(std::vector<unsigned char>(block.begin(), block.begin() + 6),
            (std::vector<unsigned char>{0x5A, 0, 0, 0, 3, 0x5A}));
  void* out = nullptr;
  size_t len = 0;
  ASSERT_EQ(VEKSysUncompressEx(block.data(), block.size(), &out, &len), S_OK);
  ASSERT_EQ(len, 3u);
  EXPECT_EQ(std::memcmp(out, "abc", 3), 0);
  std::free(out);
}

TEST(LengthHeaderBlock, LengthsAtAndAroundTheBoundRoundTrip) {
  // 65535 is 00 00 FF FF in the header and 65536 is 00 01 00 00, so the pair crosses from the low
  // two length bytes into the third.
  for (size_t n : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{1} << 20}) {
    const auto data = Noise(n, static_cast<unsigned>(n));
    const auto block = Block(data);
    EXPECT_LE(block.size(), VEKSysCompressBound(static_cast<unsigned>(n)));
    void* out = nullptr;
    size_t len = 0;
    ASSERT_EQ(VEKSysUncompressEx(block.data(), block.size(), &out, &len), S_OK) << n;
    ASSERT_EQ(len, n);
    // With n of 0 there is nothing to compare and data.data() may be null, so memcmp is skipped.
    EXPECT_TRUE(n == 0 || std::memcmp(out, data.data(), n) == 0);
    std::free(out);
  }
}

TEST(LengthHeaderBlock, ShortOrUnmarkedBlocksAreRefusedBeforeAllocating) {
  const auto block = Block({'a', 'b', 'c'});
  // A well-formed header with no stream byte behind it: six bytes are still too few.
  const unsigned char six[6] = {0x5A, 0, 0, 0, 3, 0x5A};
  for (size_t n : {size_t{0}, size_t{1}, size_t{6}}) {
    // Marker values that no allocation or length would give, so an early store into either output
    // would show.
    void* out = reinterpret_cast<void*>(0x1);
    size_t len = 77;
    EXPECT_EQ(VEKSysUncompressEx(n ? six : block.data(), n, &out, &len), kInvalidData) << n;
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));  // nothing allocated, nothing stored
    EXPECT_EQ(len, 77u);
  }
  // Offsets 0 and 5 hold the two marks; with both overwritten the block is refused.
  auto neither = block;
  neither[0] = 'Y';
  neither[5] = 'Y';
  void* out = nullptr;
  size_t len = 0;
  EXPECT_EQ(VEKSysUncompressEx(neither.data(), neither.size(), &out, &len), kInvalidData);
  EXPECT_EQ(out, nullptr);
  // One mark of the two suffices.
  for (int keep : {0, 5}) {
    auto one = block;
    // keep is the offset of the mark that survives, so the other one is overwritten.
    one[keep == 0 ? 5 : 0] = 'Y';
    out = nullptr;
    ASSERT_EQ(VEKSysUncompressEx(one.data(), one.size(), &out, &len), S_OK) << keep;
    EXPECT_EQ(len, 3u);
    std::free(out);
  }
}

TEST(LengthHeaderBlock, AHeaderLongerThanItsStreamFailsWithTheBufferReturned) {
  // The stream still inflates to 3 bytes and then ends, short of the announced 4 or 200. Both
  // values are below 1,032, so they pass the ratio check and a buffer is allocated; the caller
  // gets it with the failure and has to free it.
  for (uint8_t announced : {4, 200}) {
    auto block = Block({'a', 'b', 'c'});
    // Offset 4 is the lowest byte of the length, so it alone sets values up to 255.
    block[4] = announced;
    void* out = nullptr;
    size_t len = 0;
    const HRESULT hr = VEKSysUncompressEx(block.data(), block.size(), &out, &len);
    ASSERT_NE(out, nullptr) << int{announced};
    EXPECT_EQ(hr, kInvalidData);
    EXPECT_EQ(len, 3u);
    std::free(out);
  }
  // Shorter than the stream: zlib runs out of room.
  auto block = Block({'a', 'b', 'c'});
  block[4] = 2;
  void* out = nullptr;
  size_t len = 0;
  EXPECT_EQ(VEKSysUncompressEx(block.data(), block.size(), &out, &len), kNoRoom);
  std::free(out);
}

TEST(LengthHeaderBlock, AHeaderPastWhatDeflateCanYieldIsRefused) {
  // 7 bytes announcing 4 GiB less one: one stream byte yields at most 1,032.
  const unsigned char seven[7] = {0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0x5A, 0x78};
  void* out = nullptr;
  size_t len = 0;
  EXPECT_EQ(VEKSysUncompressEx(seven, sizeof seven, &out, &len), kInvalidData);
  EXPECT_EQ(out, nullptr);
  // At the bound, allocation goes ahead (and the stream is then found wanting); past it, not.
  const unsigned char atBound[7] = {0x5A, 0, 0, 0x04, 0x08, 0x5A, 0x78};  // 1,032
  EXPECT_EQ(VEKSysUncompressEx(atBound, sizeof atBound, &out, &len), kInvalidData);
  EXPECT_NE(out, nullptr);
  std::free(out);
  // Cleared because the next call must leave it null, which a stale pointer would hide.
  out = nullptr;
  const unsigned char past[7] = {0x5A, 0, 0, 0x04, 0x09, 0x5A, 0x78};  // 1,033
  EXPECT_EQ(VEKSysUncompressEx(past, sizeof past, &out, &len), kInvalidData);
  EXPECT_EQ(out, nullptr);
  // Real streams of zeros stay under the ratio.
  const std::vector<unsigned char> zeros(4 << 20, 0);
  const auto block = Block(zeros);
  ASSERT_EQ(VEKSysUncompressEx(block.data(), block.size(), &out, &len), S_OK);
  EXPECT_EQ(len, zeros.size());
  std::free(out);
}

TEST(LengthHeaderBlock, RoomBelowSixWritesNothing) {
  // Exactly-sized heap buffers: ASan reports any write past them.
  for (size_t room : {size_t{0}, size_t{1}, size_t{5}}) {
    // Room 0 still gets a one-byte vector, so data() is a real pointer and a stray write would
    // change the 0xEE fill.
    std::vector<unsigned char> out(room ? room : 1, 0xEE);
    size_t len = room;
    EXPECT_EQ(VEKSysCompressEx("abc", 3, 6, out.data(), &len), kNoRoom) << room;
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(out, std::vector<unsigned char>(out.size(), 0xEE));
  }
  // Room 6: header written, zlib out of room.
  std::vector<unsigned char> six(6);
  size_t len = 6;
  EXPECT_EQ(VEKSysCompressEx("abc", 3, 6, six.data(), &len), kNoRoom);
  // The header's six bytes count as produced although the stream had no room, while smaller rooms
  // report 0.
  EXPECT_EQ(len, 6u);
  // A source of 4 GiB or more cannot be described by the header (only the length is looked at).
  std::vector<unsigned char> out(64, 0xEE);
  len = out.size();
  // 2^32 needs 33 bits and the header has 32 for the length. The source really has 64 bytes, so
  // the refusal must come before any of it is read.
  EXPECT_EQ(VEKSysCompressEx(out.data(), size_t{1} << 32, 6, out.data(), &len), kInvalidParameter);
  EXPECT_EQ(out, std::vector<unsigned char>(64, 0xEE));
}

}  // namespace
