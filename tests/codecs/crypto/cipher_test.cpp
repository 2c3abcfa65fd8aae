// The Base64 cipher functions: published vectors of the four ciphers, round trips, the refused
// calls, OpenSSL's codes and what is handed out (or not) on failure.
#include <veksys/crypt.h>

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Reads two digits per byte in either letter case; an odd digit at the end is dropped.
Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// a is taken by value, so the appended bytes leave the caller's vector alone.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kAes128Key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kAes256Key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kAesIv = Hex("000102030405060708090a0b0c0d0e0f");
const Bytes kAesBlock = Hex("6bc1bee22e409f96e93d7e117393172a");
// 32 bytes because RC4 and Blowfish calls are refused with 16. The first 16 are the key of the
// expected text and the rest is filler, which must not affect the result.
const Bytes kRc4Key = Concat(Hex("0102030405060708090a0b0c0d0e0f10"), Bytes(16, 0xA5));
const Bytes kBlowfishKey = Concat(Hex("0123456789ABCDEFF0E1D2C3B4A59687"), Bytes(16, 0x5A));
const Bytes kBlowfishIv = Hex("FEDCBA9876543210");

struct Outcome {
  int result;
  std::string text;  // "(none)" when no buffer was handed out
  uint32_t length;
};

// data() of an empty vector may be null or not, so null is made explicit; that is how the cases
// without a vector reach the library.
const unsigned char* Ptr(const Bytes& b) { return b.empty() ? nullptr : b.data(); }

// Encrypts and gathers the result, the Base64 text and its length, then frees the buffer. "(none)"
// keeps a missing buffer apart from an empty text, which is a valid answer.
Outcome Crypt(int algorithm, const Bytes& key, const Bytes& iv, const Bytes& data, int padding) {
  unsigned char* text = nullptr;
  uint32_t length = 0;
  // Empty data still gets a real pointer, so the length alone says that there is nothing to
  // encrypt.
  const unsigned char* bytes = data.empty() ? reinterpret_cast<const unsigned char*>("") : data.data();
  const int result = QELSysCrypt(algorithm, Ptr(key), static_cast<uint32_t>(key.size()), Ptr(iv),
                                 static_cast<uint32_t>(iv.size()), bytes, static_cast<uint32_t>(data.size()), text,
                                 length, padding);
  Outcome o{result, text ? std::string(reinterpret_cast<char*>(text)) : "(none)", length};
  if (text) {
    // The text is zero-terminated, and the reported length leaves the terminator out.
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(text)), length);
  }
  std::free(text);
  return o;
}

struct Plain {
  int result;
  bool handedOut;
  Bytes bytes;
};

// Decrypts Base64 text and copies the plain bytes out. On failure the output pointer must be null
// and the length 0, whatever they held before; on success the buffer is one byte longer than the
// length reported.
Plain Decrypt(int algorithm, const Bytes& key, const Bytes& iv, const std::string& text, int padding) {
  unsigned char* out = reinterpret_cast<unsigned char*>(&out);  // not null: the call must reset it
  uint32_t length = 77;
  const int result =
      QELSysDecrypt(algorithm, Ptr(key), static_cast<uint32_t>(key.size()), Ptr(iv), static_cast<uint32_t>(iv.size()),
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()), out,
                    length, padding);
  Plain p{result, out != nullptr, {}};
  if (out) {
    p.bytes.assign(out, out + length);
    EXPECT_EQ(out[length], 0) << "the plain bytes are followed by a zero";
    std::free(out);
  } else {
    EXPECT_EQ(length, 0u);
  }
  return p;
}

// The code OpenSSL itself queues when EVP_EncryptFinal_ex meets 10 bytes of AES-128 without padding.
unsigned long DirectFinalBlockCode() {
  // The queue hands out its oldest entry first, so earlier errors have to go before the failure is
  // provoked.
  ERR_clear_error();
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, kAes128Key.data(), kAesIv.data());
  EVP_CIPHER_CTX_set_padding(c, 0);
  unsigned char out[32];
  int n = 0;
  EVP_EncryptUpdate(c, out, &n, kAesBlock.data(), 10);
  // Ten bytes are less than one 16-byte block, and without padding the final step cannot complete
  // it.
  EXPECT_EQ(EVP_EncryptFinal_ex(c, out + n, &n), 0);
  EVP_CIPHER_CTX_free(c);
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  return code;
}

}  // namespace

TEST(Ciphers, PublishedVectorsGiveTheirTexts) {
  Bytes blowfishPlain;
  const std::string words = "7654321 Now is the time for ";
  blowfishPlain.assign(words.begin(), words.end());
  // The text has 28 characters; four zeros bring it to 32, four whole Blowfish blocks, as needed
  // with padding off.
  blowfishPlain.resize(blowfishPlain.size() + 4, 0);
  struct Case {
    const char* name;
    int algorithm;
    Bytes key, iv, data;
    int padding;
    const char* text;
  } cases[] = {
      {"AES-128 F.2.1", 0, kAes128Key, kAesIv, kAesBlock, 0, "dkmrrIEZskbO6Y6bEukZfQ=="},
      {"AES-256 F.2.5", 1, kAes256Key, kAesIv, kAesBlock, 0, "9YxMBNbl8bp3nqv7X3v71g=="},
      {"RC4 RFC 6229", 2, kRc4Key, {}, Bytes(16, 0), 0, "msfMmmCdHveykyiZzeQblw=="},
      {"Blowfish CBC", 3, kBlowfishKey, kBlowfishIv, blowfishPlain, 0, "a3e01jAG3uYFsVbidAOXk1jeuecVRhbZWfFlK9X/ksw="},
      {"AES-128, nothing padded", 0, kAes128Key, kAesIv, {}, 1, "yErwthNDXV2RgoAam9kyCw=="},
      {"RC4, nothing", 2, kRc4Key, {}, {}, 1, ""},
  };
  for (const Case& c : cases) {
    const Outcome o = Crypt(c.algorithm, c.key, c.iv, c.data, c.padding);
    EXPECT_EQ(o.result, 0) << c.name;
    EXPECT_EQ(o.text, c.text) << c.name;
    // Decrypts the expected text rather than the one just made, so an error shared by both
    // directions cannot cancel itself out.
    const Plain back = Decrypt(c.algorithm, c.key, c.iv, c.text, c.padding);
    EXPECT_EQ(back.result, 0) << c.name;
    EXPECT_EQ(back.bytes, c.data) << c.name;
  }
}

TEST(Ciphers, RoundTripEveryCipherOverManyLengths) {
  const struct {
    int algorithm;
    Bytes key, iv;
    size_t block;
  } ciphers[] = {{0, kAes128Key, kAesIv, 16}, {1, kAes256Key, kAesIv, 16}, {2, kRc4Key, {}, 1},
                 {3, kBlowfishKey, kBlowfishIv, 8}};
  for (const auto& c : ciphers) {
    // Lengths lie at and next to the 8- and 16-byte block edges, where padding changes the number
    // of blocks; 70,000 adds a long input.
    for (size_t n : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 100, 1000, 70000}) {
      Bytes data(n);
      // 131 is odd, so the low byte runs through 256 different values before it repeats, and
      // misplaced blocks would show.
      for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
      for (int padding : {1, 0}) {
        // Without padding a block cipher takes whole blocks only. RC4 has block size 1, so it runs
        // at each length.
        if (!padding && n % c.block) continue;
        const Outcome o = Crypt(c.algorithm, c.key, c.iv, data, padding);
        ASSERT_EQ(o.result, 0) << c.algorithm << " " << n;
        // Padding adds at least one byte, so a full block grows by another one: 16 bytes of AES
        // become (16 / 16 + 1) * 16 = 32, and Base64 makes (32 + 2) / 3 * 4 = 44 characters of
        // them.
        const size_t cipherLength = padding && c.block > 1 ? (n / c.block + 1) * c.block : n;
        EXPECT_EQ(o.length, (cipherLength + 2) / 3 * 4) << "one line, no line breaks";
        const Plain back = Decrypt(c.algorithm, c.key, c.iv, o.text, padding);
        ASSERT_EQ(back.result, 0) << c.algorithm << " " << n;
        EXPECT_EQ(back.bytes, data) << c.algorithm << " " << n;
      }
    }
  }
}

TEST(Ciphers, StreamAndBlowfishKeyOnTheFirstSixteenBytes) {
  const Bytes data(40, 0x33);
  for (int algorithm : {2, 3}) {
    const Bytes& key = algorithm == 2 ? kRc4Key : kBlowfishKey;
    Bytes other = key;
    // Changes the second half of the key and nothing else; the text must stay the same.
    for (size_t i = 16; i < 32; ++i) other[i] ^= 0xFF;
    const Outcome a = Crypt(algorithm, key, kBlowfishIv, data, 1);
    const Outcome b = Crypt(algorithm, other, kBlowfishIv, data, 1);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.text, b.text) << algorithm;
    // A single bit within the first 16 bytes must change the text, which shows that this half is
    // really used.
    other[0] ^= 1;
    EXPECT_NE(Crypt(algorithm, other, kBlowfishIv, data, 1).text, a.text) << algorithm;
  }
}

TEST(Ciphers, RefusedCallsAnswerMinusOneAndHandNothingOut) {
  // Each row has one thing wrong: a key length that does not fit the cipher, an index outside 0 to
  // 3, or a missing vector where the cipher needs one.
  const struct {
    const char* name;
    int algorithm;
    Bytes key, iv;
  } cases[] = {
      {"AES-128 with 32 key bytes", 0, kAes256Key, kAesIv},
      {"AES-256 with 16 key bytes", 1, kAes128Key, kAesIv},
      {"RC4 with 16 key bytes", 2, Hex("0102030405060708090a0b0c0d0e0f10"), {}},
      {"Blowfish with 16 key bytes", 3, Hex("0123456789ABCDEFF0E1D2C3B4A59687"), kBlowfishIv},
      {"index -1", -1, kAes128Key, kAesIv},
      {"index 4", 4, kAes256Key, kAesIv},
      {"AES-128 without vector", 0, kAes128Key, {}},
      {"AES-256 without vector", 1, kAes256Key, {}},
      {"Blowfish without vector", 3, kBlowfishKey, {}},
  };
  for (const auto& c : cases) {
    const Outcome o = Crypt(c.algorithm, c.key, c.iv, kAesBlock, 1);
    EXPECT_EQ(o.result, -1) << c.name;
    EXPECT_EQ(o.text, "(none)") << c.name;
    // The text is valid Base64 of a whole block, so the refusal comes from the algorithm, key or
    // vector and not from the input.
    const Plain p = Decrypt(c.algorithm, c.key, c.iv, "dkmrrIEZskbO6Y6bEukZfQ==", 0);
    EXPECT_EQ(p.result, -1) << c.name;
    EXPECT_FALSE(p.handedOut) << c.name;
  }
  // A null key of the right length is refused too, and RC4 reads no vector.
  unsigned char* text = nullptr;
  uint32_t length = 0;
  // The length says 16 while the pointer is null, so checking the length alone would not be
  // enough.
  EXPECT_EQ(QELSysCrypt(0, nullptr, 16, kAesIv.data(), 16, kAesBlock.data(), 16, text, length, 1), -1);
  EXPECT_EQ(QELSysCrypt(2, kRc4Key.data(), 32, nullptr, 0, kAesBlock.data(), 16, text, length, 1), 0);
  std::free(text);
}

TEST(Ciphers, OpenSslFailuresAnswerItsCode) {
  const unsigned long expected = DirectFinalBlockCode();
  ASSERT_NE(expected, 0u);
  // Ten bytes with padding off cannot finish: OpenSSL's code, not -1 and not a cut text.
  const Bytes ten(kAesBlock.begin(), kAesBlock.begin() + 10);
  // On failure QELSysCrypt leaves both outputs as they were, unlike QELSysDecrypt, which resets
  // them. The marker is not a real buffer and must not be freed.
  unsigned char* text = reinterpret_cast<unsigned char*>(0x1);
  uint32_t length = 5;
  const int result = QELSysCrypt(0, kAes128Key.data(), 16, kAesIv.data(), 16, ten.data(), 10, text, length, 0);
  // The code is an unsigned long and the result an int, so the expected value is narrowed in the
  // same way.
  EXPECT_EQ(result, static_cast<int>(expected));
  EXPECT_EQ(text, reinterpret_cast<unsigned char*>(0x1)) << "nothing handed out";
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(ERR_peek_error(), 0u) << "the queue is left empty";

  // Deciphering under a wrong key fails in the padding check.
  Bytes wrong = kAes128Key;
  // Key, vector and data are fixed, so the outcome repeats. Another wrong key could by chance
  // produce valid padding, roughly once in 256, so a change here has to be tried out.
  wrong[3] ^= 0x40;
  const Outcome o = Crypt(0, kAes128Key, kAesIv, Bytes(37, 'x'), 1);
  ASSERT_EQ(o.result, 0);
  const Plain p = Decrypt(0, wrong, kAesIv, o.text, 1);
  EXPECT_NE(p.result, 0);
  EXPECT_NE(p.result, -1);
  EXPECT_FALSE(p.handedOut);

  // Deciphering nothing: padding on cannot finish, padding off gives no bytes.
  EXPECT_GT(Decrypt(0, kAes128Key, kAesIv, "", 1).result, 0);
  // No bytes is still a success: a buffer is handed out, holding just the closing zero.
  const Plain none = Decrypt(0, kAes128Key, kAesIv, "", 0);
  EXPECT_EQ(none.result, 0);
  EXPECT_TRUE(none.handedOut);
  EXPECT_TRUE(none.bytes.empty());
}

TEST(Ciphers, AStaleErrorOfAnEarlierCallIsNotAnswered) {
  // Leaves an error in the thread's OpenSSL queue, as other code in the same process might. The
  // successful call after it must still answer 0.
  ERR_raise(ERR_LIB_USER, 77);
  const unsigned long stale = ERR_peek_error();
  ASSERT_NE(stale, 0u);
  EXPECT_EQ(Crypt(0, kAes128Key, kAesIv, kAesBlock, 0).result, 0);

  ERR_raise(ERR_LIB_USER, 77);
  const Bytes ten(10, 1);
  const int result = Crypt(0, kAes128Key, kAesIv, ten, 0).result;
  // The stale entry is older and would be taken first unless the call deals with it.
  // DirectFinalBlockCode empties the queue, so it runs after the call under test.
  EXPECT_EQ(result, static_cast<int>(DirectFinalBlockCode()));
  EXPECT_NE(result, static_cast<int>(stale));

  ERR_raise(ERR_LIB_USER, 77);
  EXPECT_EQ(Decrypt(0, kAes128Key, kAesIv, "dkmrrIEZskbO6Y6bEukZfQ==", 0).result, 0);
}

TEST(Ciphers, TextThatIsNotBase64LeavesTheCallersTextWhole) {
  for (const std::string text : {"@@@@ not base64 ###", "dkmr*IEZskbO6Y6bEukZfQ==", "\x01\x02\x03\xFF"}) {
    // The helper passes the string's own bytes to the library, so decoding in place would change
    // text; the copy shows whether it did.
    const std::string copy = text;
    // Nothing decodes: padding on cannot finish; padding off deciphers no bytes.
    const Plain on = Decrypt(0, kAes128Key, kAesIv, text, 1);
    EXPECT_NE(on.result, 0) << copy;
    EXPECT_FALSE(on.handedOut);
    EXPECT_EQ(text, copy);
    // RC4 has no blocks to complete, so zero decoded bytes count as success.
    const Plain off = Decrypt(2, kRc4Key, {}, text, 0);
    EXPECT_EQ(off.result, 0) << copy;
    EXPECT_EQ(text, copy);
  }
}

TEST(Ciphers, TheHostsDefaultContextGainsNoLegacyCipher) {
  // Both legacy ciphers are used first, so that whatever the library loads for them is in place
  // when the default context is examined.
  ASSERT_EQ(Crypt(2, kRc4Key, {}, Bytes(16, 0), 0).result, 0);
  ASSERT_EQ(Crypt(3, kBlowfishKey, kBlowfishIv, Bytes(16, 0), 0).result, 0);
  // The two fetches are expected to fail and to queue errors; the mark lets those be dropped
  // without touching earlier entries.
  ERR_set_mark();
  // A null library context means OpenSSL's default one, which the whole process shares. Finding
  // either cipher there would mean that using this library changes what its host can fetch.
  EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
  EVP_CIPHER* blowfish = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr);
  ERR_pop_to_mark();
  EXPECT_EQ(rc4, nullptr);
  EXPECT_EQ(blowfish, nullptr);
  EVP_CIPHER_free(rc4);
  EVP_CIPHER_free(blowfish);
}
