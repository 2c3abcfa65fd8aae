// The library's SHA-256 on both engines against OpenSSL, and SHACAL-2 in CBC mode: the NESSIE
// vector, its tie to the SHA-256 compression, chaining and round trips.
#include <veksys/sha256.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/crypto/sha256_engine.h"

namespace {

using vek::crypto::Sha256Engine;

// The digest of "abc" as integers H0..H7, each read from four digest bytes with the highest first.
constexpr uint32_t kAbcDigest[8] = {0xba7816bf, 0x8f01cfea, 0x414140de, 0x5dae2223,
                                    0xb00361a3, 0x96177a9c, 0xb410ff61, 0xf20015ad};
// The starting state of SHA-256, used below as a plain block for the cipher.
constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// OpenSSL's digest as the eight integers H0..H7.
std::vector<uint32_t> OpenSslWords(const std::string& data) {
  unsigned char bytes[32];
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), bytes, &n, EVP_sha256(), nullptr), 1);
  std::vector<uint32_t> words(8);
  for (int i = 0; i < 8; ++i) {
    // Bytes ba 78 16 bf become 0xba7816bf. The first byte is widened to uint32_t before its shift,
    // since shifting it as an int by 24 would reach the sign bit.
    words[i] = uint32_t{bytes[4 * i]} << 24 | uint32_t{bytes[4 * i + 1]} << 16 | uint32_t{bytes[4 * i + 2]} << 8 |
               bytes[4 * i + 3];
  }
  return words;
}

// Repeatable test data. i * 37 alone repeats every 256 bytes; adding i >> 8 shifts each stretch,
// so byte 0 is 1 and byte 256 is 2, and swapped or repeated blocks show up.
std::string Message(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 37 + (i >> 8) + 1);
  return s;
}

// Runs each TEST_P body once per engine. A skip in SetUp keeps the body from running, so an engine
// this CPU lacks is never called.
class Sha256Engines : public testing::TestWithParam<Sha256Engine> {
 protected:
  void SetUp() override {
    if (!vek::crypto::Sha256EngineAvailable(GetParam())) GTEST_SKIP() << "this CPU lacks the SHA extensions";
  }
  std::vector<uint32_t> Digest(const std::string& data) {
    std::vector<uint32_t> words(8);
    // The engine is passed explicitly, so both get tested on a machine that has both.
    vek::crypto::Sha256Digest(GetParam(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                              words.data());
    return words;
  }
};

}  // namespace

TEST_P(Sha256Engines, AbcGivesTheFipsDigestAsIntegers) {
  EXPECT_EQ(Digest("abc"), std::vector<uint32_t>(kAbcDigest, kAbcDigest + 8));
}

TEST_P(Sha256Engines, EveryLengthAroundTheBlockEdgesMatchesOpenSsl) {
  // 55 bytes pad in one block, 56 need two; the rest cross one or more block boundaries.
  std::vector<size_t> lengths;
  // Covers the block edges at 64, 128 and 192 along with the padding edge before each of them.
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  // 448 is 7 * 64 and 512 is 8 * 64; the large sizes put long runs of blocks through one call.
  for (size_t n : {447, 448, 511, 512, 513, 4096, 100000, 1 << 20}) lengths.push_back(n);
  for (size_t n : lengths) {
    const std::string data = Message(n);
    // ASSERT ends the test at the first wrong length, so a broken engine does not report hundreds
    // of failures.
    ASSERT_EQ(Digest(data), OpenSslWords(data)) << n << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Both, Sha256Engines, testing::Values(Sha256Engine::kPortable, Sha256Engine::kShaExtensions),
                         [](const testing::TestParamInfo<Sha256Engine>& info) {
                           return info.param == Sha256Engine::kPortable ? "Portable" : "ShaExtensions";
                         });

TEST(Sha256, ExportedEntriesGiveWordsInTheMachinesOrder) {
  uint32_t digest[8] = {};
  VEKIntSHA_256("abc", 3, digest);
  EXPECT_EQ(digest[0], 0xba7816bfu);
  // The integer 0xba7816bf as a little-endian machine stores it, lowest byte first; the usual byte
  // form of the digest would start with ba.
  const unsigned char stored[4] = {0xbf, 0x16, 0x78, 0xba};
  EXPECT_EQ(std::memcmp(digest, stored, 4), 0);
  EXPECT_EQ(std::memcmp(digest, kAbcDigest, sizeof digest), 0);

  uint32_t viaEntry[8] = {};
  QELSysSHA_256("abc", 3, viaEntry);
  EXPECT_EQ(std::memcmp(viaEntry, kAbcDigest, sizeof viaEntry), 0);

  for (size_t n : {0, 55, 56, 63, 64, 65}) {
    const std::string data = Message(n);
    VEKIntSHA_256(data.data(), static_cast<int>(n), digest);
    EXPECT_EQ(std::vector<uint32_t>(digest, digest + 8), OpenSslWords(data)) << n << " bytes";
  }
}

TEST(Sha256, NegativeLengthOrNoDataDigestsNothing) {
  const std::vector<uint32_t> empty = OpenSslWords("");
  uint32_t digest[8];
  // A negative length counts as zero: the output is still written, with the digest of the empty
  // message.
  VEKIntSHA_256("abc", -5, digest);
  EXPECT_EQ(std::vector<uint32_t>(digest, digest + 8), empty);
  VEKIntSHA_256(nullptr, 10, digest);
  EXPECT_EQ(std::vector<uint32_t>(digest, digest + 8), empty);
  VEKIntSHA_256("abc", 3, nullptr);  // nothing to write into
}

namespace {

using Block = std::vector<uint32_t>;

// A block is 8 words, so the word count must be a multiple of 8; the call itself takes the number
// of blocks.
Block Encipher(const Block& in, const uint32_t* iv, const uint32_t* key) {
  Block out(in.size());
  VEKCBC_SH2Enc(in.data(), out.data(), static_cast<int>(in.size() / 8), iv, key);
  return out;
}

Block Decipher(const Block& in, const uint32_t* iv, const uint32_t* key) {
  Block out(in.size());
  VEKCBC_SH2Dec(in.data(), out.data(), static_cast<int>(in.size() / 8), iv, key);
  return out;
}

// XOR with zeros changes nothing, so a single block under this IV shows the bare cipher.
const uint32_t kZeroIv[8] = {};

Block TestKey() {
  Block key(16);
  // Multiplication binds tighter than ^, so word 0 is 0x01234567 ^ 0x9e3779b9 = 0x9f143cde.
  for (int i = 0; i < 16; ++i) key[i] = 0x01234567u * (i + 1) ^ 0x9e3779b9u;
  return key;
}

}  // namespace

TEST(Shacal2, NessieSetOneVectorZero) {
  // Only the top bit of the 512-bit key is set; the other 15 words are zero.
  uint32_t key[16] = {0x80000000};
  const Block out = Encipher(Block(8, 0), kZeroIv, key);
  EXPECT_EQ(out, (Block{0x361AB632, 0x2FA9E7A7, 0xBB23818D, 0x839E01BD, 0xDAFDF473, 0x05426EDD, 0x297AEDB9,
                        0xF6202BAE}));
  EXPECT_EQ(Decipher(out, kZeroIv, key), Block(8, 0));
}

TEST(Shacal2, IsTheSha256CompressionWithoutItsFeedForward) {
  // The padded one-block message "abc" as the key, the initial values as the block.
  uint32_t key[16] = {0x61626380};
  // The message length in bits, 3 * 8. Word 0 holds the three letters and the 0x80 padding byte.
  key[15] = 24;
  const Block out = Encipher(Block(kInitial, kInitial + 8), kZeroIv, key);
  // SHA-256 adds the starting state to the result of its rounds and the cipher does not, so the
  // test adds it, modulo 2^32. For word 0: 0x506e3058 + 0x6a09e667 = 0xba7816bf.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i] + kInitial[i], kAbcDigest[i]) << i;
}

TEST(Shacal2, CbcChainsAndRoundTrips) {
  const Block key = TestKey();
  const uint32_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Block plain(8 * 5);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint32_t>(i % 8) * 0x11111111u;  // equal blocks
  const Block cipher = Encipher(plain, iv, key.data());
  for (int b = 1; b < 5; ++b) {
    // Without chaining, equal plain blocks under one key would give equal cipher blocks.
    EXPECT_FALSE(std::equal(cipher.begin() + 8 * (b - 1), cipher.begin() + 8 * b, cipher.begin() + 8 * b))
        << "equal plain blocks give different cipher blocks";
    // Block b is block b of the plain text enciphered alone, chained to cipher block b - 1.
    const Block alone = Encipher(Block(plain.begin() + 8 * b, plain.begin() + 8 * (b + 1)), &cipher[8 * (b - 1)],
                                 key.data());
    EXPECT_TRUE(std::equal(alone.begin(), alone.end(), cipher.begin() + 8 * b)) << b;
  }
  EXPECT_EQ(Decipher(cipher, iv, key.data()), plain);

  for (int blocks : {1, 2, 17}) {
    Block data(8 * blocks);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint32_t>(i * 2654435761u);
    EXPECT_EQ(Decipher(Encipher(data, iv, key.data()), iv, key.data()), data) << blocks;
    // In place, both ways.
    Block inPlace = data;
    // Input and output are the same buffer here; the result must equal that of separate buffers.
    VEKCBC_SH2Enc(inPlace.data(), inPlace.data(), blocks, iv, key.data());
    EXPECT_EQ(inPlace, Encipher(data, iv, key.data()));
    // Each cipher block is also the chaining value for the block after it, so decrypting in place
    // must keep it until that block is done.
    VEKCBC_SH2Dec(inPlace.data(), inPlace.data(), blocks, iv, key.data());
    EXPECT_EQ(inPlace, data) << blocks;
  }
}

TEST(Shacal2, NoBlocksOrNoPointersTouchNothing) {
  const Block key = TestKey();
  // The nines mark the output; any write by the calls below would change them.
  Block in(8, 5), out(8, 9);
  for (int blocks : {0, -3}) {
    VEKCBC_SH2Enc(in.data(), out.data(), blocks, kZeroIv, key.data());
    VEKCBC_SH2Dec(in.data(), out.data(), blocks, kZeroIv, key.data());
  }
  // One whole block is on offer here, so only the null IV, and then the null key, can stop the
  // call.
  VEKCBC_SH2Enc(in.data(), out.data(), 1, nullptr, key.data());
  VEKCBC_SH2Dec(in.data(), out.data(), 1, kZeroIv, nullptr);
  EXPECT_EQ(out, Block(8, 9));
}
