// The string hash of the HTTP caches and the cookie store: long texts are sampled, so a host name
// or a user agent costs at most 64 steps.
#include "http/client/string_hash.h"

#include <cstdint>
#include <cstring>

namespace {

template <bool kFold>
unsigned int Hash(const char* text) {
  if (text == nullptr) return 0;
  const size_t length = std::strlen(text);
  const size_t step = length < 128 ? 1 : length / 64;
  uint32_t h = 0;
  for (size_t i = 0; i < length; i += step) {
    char c = text[i];
    if (kFold && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    h = h * 37u + static_cast<uint32_t>(static_cast<int8_t>(c));
  }
  return h & 0x7FFFFFFFu;
}

}  // namespace

unsigned int VEKHttpStringHash(const char* text) { return Hash<false>(text); }

namespace vek::http {

unsigned int FoldedStringHash(const char* text) { return Hash<true>(text); }

}  // namespace vek::http
