// The digest interface and HMAC-SHA-1: the published vectors, incremental feeding, the handle's
// life and the refused calls.
#include <veksys/digest.h>

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

// Two lowercase digits per byte, high four bits first: 0xba gives "ba".
std::string Hex(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

// The hex digest handed out, the buffer freed; "" on failure.
std::string DigestHex(int algorithm, const std::string& data) {
  unsigned char* digest = nullptr;
  uint32_t length = 0;
  if (QELSysHash_Digest(algorithm, data.data(), static_cast<uint32_t>(data.size()), &digest, &length) != S_OK)
    return "";
  std::string hex = Hex(digest, length);
  std::free(digest);
  return hex;
}

// The MAC in hex, or "" when the call fails. The buffer is freed on both paths because a refused
// call can still hand one out.
std::string HmacHex(const std::string& key, const std::string& data) {
  unsigned char* digest = nullptr;
  uint32_t length = 0;
  const int result = QELSysHmac(key.data(), key.size(), data.data(), data.size(), digest, length);
  std::string hex = result == 0 ? Hex(digest, length) : "";
  std::free(digest);
  return hex;
}

}  // namespace

TEST(Digest, GivesThePublishedDigestsOfAbc) {
  // Indexed by algorithm number: 32, 40, 64 and 128 hex digits. The last two literals have no
  // comma between them and join into the one 128-digit string of index 3.
  const char* expected[] = {
      "900150983cd24fb0d6963f7d28e17f72",
      "a9993e364706816aba3e25717850c26c9cd0d89d",
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
      "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
  };
  for (int algorithm = 0; algorithm < 4; ++algorithm) EXPECT_EQ(DigestHex(algorithm, "abc"), expected[algorithm]);
  // This message has 56 bytes; with the 0x80 byte and the 8-byte length it comes to 65, so the
  // padding spills into a second 64-byte block.
  EXPECT_EQ(DigestHex(2, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(DigestHex(2, ""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Digest, FeedsAMillionBytesInThousandByteUpdates) {
  const std::string block(1000, 'a');
  void* handle = nullptr;
  ASSERT_EQ(QELSysHash_Init(2, &handle), S_OK);
  ASSERT_NE(handle, nullptr);
  // 1000 is 15 * 64 + 40, so the first update ends inside a block and the handle has to carry the
  // leftover bytes into the next one.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(QELSysHash_Update(&handle, block.data(), 1000), S_OK);
  unsigned char* digest = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(QELSysHash_Final(&handle, &digest, &length), S_OK);
  EXPECT_EQ(handle, nullptr);
  ASSERT_EQ(length, 32u);
  EXPECT_EQ(Hex(digest, length), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  std::free(digest);
}

TEST(Digest, RefusesAnUnknownIndexWithoutHandingOutABuffer) {
  for (int algorithm : {4, -1, INT_MAX}) {
    // A non-null start value, so the check below proves that the refused call itself cleared the
    // pointer. It is never read through or freed.
    auto* digest = reinterpret_cast<unsigned char*>(&algorithm);
    uint32_t length = 7;
    EXPECT_EQ(QELSysHash_Digest(algorithm, "abc", 3, &digest, &length), E_FAIL) << algorithm;
    EXPECT_EQ(digest, nullptr);
    // Same idea: the handle starts non-null and must come back null.
    void* handle = &length;
    EXPECT_EQ(QELSysHash_Init(algorithm, &handle), E_FAIL);
    EXPECT_EQ(handle, nullptr);
  }
  EXPECT_EQ(QELSysHash_Init(2, nullptr), E_FAIL);
}

TEST(Digest, AFinishedOrFailedHandleIsGone) {
  void* handle = nullptr;
  ASSERT_EQ(QELSysHash_Init(1, &handle), S_OK);
  unsigned char* digest = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(QELSysHash_Final(&handle, &digest, &length), S_OK);
  // Nothing was fed between init and final, so this is the SHA-1 of the empty message.
  EXPECT_EQ(Hex(digest, length), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  std::free(digest);
  // The final above set the handle to null, so later calls see no handle. An update then reports
  // E_FAIL, a final -1.
  EXPECT_EQ(QELSysHash_Update(&handle, "abc", 3), E_FAIL);
  EXPECT_EQ(QELSysHash_Final(&handle, &digest, &length), -1);
  EXPECT_EQ(QELSysHash_Final(nullptr, &digest, &length), -1);
  EXPECT_EQ(QELSysHash_Update(nullptr, "abc", 3), E_FAIL);

  // Null data with a length is a failed update: the handle is freed.
  ASSERT_EQ(QELSysHash_Init(0, &handle), S_OK);
  EXPECT_EQ(QELSysHash_Update(&handle, nullptr, 3), E_FAIL);
  EXPECT_EQ(handle, nullptr);

  // Null data without a length feeds nothing.
  ASSERT_EQ(QELSysHash_Init(0, &handle), S_OK);
  EXPECT_EQ(QELSysHash_Update(&handle, nullptr, 0), S_OK);
  // A final without a place for the digest frees the handle and hands out nothing.
  EXPECT_EQ(QELSysHash_Final(&handle, &digest, nullptr), E_FAIL);
  EXPECT_EQ(digest, nullptr);
  EXPECT_EQ(handle, nullptr);
}

TEST(Hmac, GivesTheRfc2202Sha1Results) {
  // The 80-byte key is longer than SHA-1's 64-byte block, so HMAC hashes it down to 20 bytes
  // first. The last case covers an empty key with empty data.
  struct Case {
    std::string key, data;
    const char* mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
  };
  for (const Case& c : cases) EXPECT_EQ(HmacHex(c.key, c.data), c.mac) << c.data;
}

TEST(Hmac, RefusesAKeyTooLongForOpenSslButHandsOutItsBuffer) {
  unsigned char* digest = nullptr;
  uint32_t length = 99;
  // The length 2^31 does not fit the int that OpenSSL's HMAC takes for the key. Only two bytes
  // stand behind "k", so the call has to refuse before it reads the key.
  EXPECT_EQ(QELSysHmac("k", uint64_t{INT_MAX} + 1, "abc", 3, digest, length), -1);
  EXPECT_NE(digest, nullptr);
  // The length started at 99, so the zero was written by the failing call.
  EXPECT_EQ(length, 0u);
  std::free(digest);

  // Back to null after each free, so that the next free cannot hit the old buffer if a call hands
  // out none.
  digest = nullptr;
  EXPECT_EQ(QELSysHmac(nullptr, 4, "abc", 3, digest, length), -1);
  std::free(digest);
  digest = nullptr;
  EXPECT_EQ(QELSysHmac("Jefe", 4, nullptr, 3, digest, length), -1);
  std::free(digest);
  digest = nullptr;
  // Null pointers are accepted when their lengths are zero and give the same MAC as the empty
  // strings in the test above.
  EXPECT_EQ(QELSysHmac(nullptr, 0, nullptr, 0, digest, length), 0);
  EXPECT_EQ(Hex(digest, length), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
  std::free(digest);
}

// Data of 2^32 + 1 bytes: a 32-bit length would have given the MAC of one byte as a success.
TEST(Hmac, TakesADataLengthAbove32BitsWhole) {
  const size_t n = (size_t{1} << 32) + 1;
  // Anonymous pages read as zeros, and a mapping that is only read needs no 4 GiB of memory of its
  // own; MAP_NORESERVE asks the kernel not to reserve swap for it.
  void* zeros = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (zeros == MAP_FAILED) GTEST_SKIP() << "no address space for 4 GiB";
  unsigned char* digest = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(QELSysHmac("key", 3, zeros, n, digest, length), 0);
  const std::string ours = Hex(digest, length);
  std::free(digest);

  unsigned char expected[EVP_MAX_MD_SIZE];
  unsigned int expectedLength = 0;
  // OpenSSL takes the data length as size_t, so its result over the same mapping serves as the
  // reference.
  ASSERT_NE(HMAC(EVP_sha1(), "key", 3, static_cast<const unsigned char*>(zeros), n, expected, &expectedLength),
            nullptr);
  EXPECT_EQ(ours, Hex(expected, expectedLength));
  // Cut to 32 bits, 2^32 + 1 becomes 1; this is the MAC such a cut would give, a single zero byte.
  EXPECT_NE(ours, HmacHex("key", std::string(1, '\0')));
  munmap(zeros, n);
}
