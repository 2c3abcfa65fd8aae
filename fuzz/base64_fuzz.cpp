// Base64 coder: decoding arbitrary text never crashes, and encoding then decoding the input bytes
// gives them back exactly.
#include <veksys/converter.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated, may hold NULs
  unsigned char* decoded = nullptr;
  size_t decodedLength = 0;
  const HRESULT hr = QELSysConverter::ConvertFromBase64(text.c_str(), decoded, decodedLength);
  if (FAILED(hr) && (decoded || decodedLength)) std::abort();
  std::free(decoded);

  char* encoded = nullptr;
  if (QELSysConverter::ConvertToBase64(data ? data : reinterpret_cast<const uint8_t*>(""), size, encoded) != S_OK ||
      std::strlen(encoded) != (size + 2) / 3 * 4) {
    std::abort();
  }
  unsigned char* back = nullptr;
  size_t backLength = 0;
  if (QELSysConverter::ConvertFromBase64(encoded, back, backLength) != S_OK || backLength != size ||
      (size && std::memcmp(back, data, size) != 0)) {
    std::abort();
  }
  std::free(back);
  std::free(encoded);
  return 0;
}
