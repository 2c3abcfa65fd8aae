// QELSysDecrypt: arbitrary text under each cipher never crashes, hands out nothing on failure, and
// what it does decipher enciphers and deciphers back to the same bytes.
// The first byte picks the cipher (bits 0-1) and the padding (bit 2); the rest is the text.
#include <veksys/crypt.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The keys and vectors of the published vectors, so that the seeds decipher.
const unsigned char kKeys[4][32] = {
    {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c},
    {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
     0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4},
    {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10},
    {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87}};
const uint32_t kKeyLengths[4] = {16, 32, 32, 32};
const unsigned char kAesIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const unsigned char kBlowfishIv[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int algorithm = data[0] & 3;
  const int padding = (data[0] >> 2) & 1;
  const unsigned char* key = kKeys[algorithm];
  const uint32_t keyLength = kKeyLengths[algorithm];
  const unsigned char* iv = algorithm == 3 ? kBlowfishIv : kAesIv;
  const uint32_t length = static_cast<uint32_t>(size - 1);

  unsigned char* plain = reinterpret_cast<unsigned char*>(&plain);
  uint32_t plainLength = 99;
  const int result = QELSysDecrypt(algorithm, key, keyLength, iv, 16, data + 1, length, plain, plainLength, padding);
  if (result != 0) {
    if (plain || plainLength) std::abort();
    return 0;
  }
  if (!plain || plain[plainLength] != 0 || plainLength > length) std::abort();

  unsigned char* text = nullptr;
  uint32_t textLength = 0;
  if (QELSysCrypt(algorithm, key, keyLength, iv, 16, plain, plainLength, text, textLength, padding) != 0) std::abort();
  unsigned char* back = nullptr;
  uint32_t backLength = 0;
  if (QELSysDecrypt(algorithm, key, keyLength, iv, 16, text, textLength, back, backLength, padding) != 0 ||
      backLength != plainLength || std::memcmp(back, plain, plainLength) != 0) {
    std::abort();
  }
  std::free(back);
  std::free(text);
  std::free(plain);
  return 0;
}
