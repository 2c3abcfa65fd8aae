// The library's own Base64 coder (RFC 4648 alphabet, "=" padding, no line breaks).
#include <veksys/converter.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

struct DecodeTable {
  uint8_t value[256];
  constexpr DecodeTable() : value() {
    for (uint8_t& v : value) v = kInvalid;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
};

constexpr DecodeTable kDecode;

uint8_t Sextet(char c) { return kDecode.value[static_cast<unsigned char>(c)]; }

// The padding rules of the last group: its first two characters are data, the third may be "=" only
// when the fourth is too, the fourth may be "=". Every other group is four data characters.
bool ValidGroup(const char* g, bool last) {
  if (Sextet(g[0]) == kInvalid || Sextet(g[1]) == kInvalid) return false;
  if (last && g[3] == '=') return g[2] == '=' || Sextet(g[2]) != kInvalid;
  return Sextet(g[2]) != kInvalid && Sextet(g[3]) != kInvalid;
}

}  // namespace

namespace QELSysConverter {

HRESULT ConvertToBase64(const unsigned char* data, size_t length, char*& text) {
  text = nullptr;
  if (!data) return E_FAIL;
  const size_t groups = length / 3 + (length % 3 != 0);
  if (groups > (SIZE_MAX - 1) / 4) return E_OUTOFMEMORY;
  char* out = static_cast<char*>(std::malloc(groups * 4 + 1));
  if (!out) return E_OUTOFMEMORY;
  char* w = out;
  for (size_t i = 0; i < length; i += 3) {
    const size_t rest = length - i;
    const uint32_t b0 = data[i];
    const uint32_t b1 = rest > 1 ? data[i + 1] : 0;
    const uint32_t b2 = rest > 2 ? data[i + 2] : 0;
    *w++ = kAlphabet[b0 >> 2];
    *w++ = kAlphabet[(b0 & 3) << 4 | b1 >> 4];
    *w++ = rest > 1 ? kAlphabet[(b1 & 15) << 2 | b2 >> 6] : '=';
    *w++ = rest > 2 ? kAlphabet[b2 & 63] : '=';
  }
  *w = '\0';
  text = out;
  return S_OK;
}

HRESULT ConvertFromBase64(const char* text, unsigned char*& data, size_t& length) {
  data = nullptr;
  length = 0;
  if (!text) return E_FAIL;
  const size_t n = std::strlen(text);
  if (n == 0) return S_OK;
  if (n % 4 != 0) return E_FAIL;
  const size_t groups = n / 4;
  auto* out = static_cast<unsigned char*>(std::malloc(groups * 3));
  if (!out) return E_OUTOFMEMORY;
  for (size_t g = 0; g < groups; ++g) {
    const char* in = text + g * 4;
    if (!ValidGroup(in, g + 1 == groups)) {
      std::free(out);
      return E_FAIL;
    }
    // "=" decodes as 0 here; the shortened length drops those bytes.
    const uint32_t v = uint32_t{Sextet(in[0])} << 18 | uint32_t{Sextet(in[1])} << 12 |
                       uint32_t{in[2] == '=' ? 0u : Sextet(in[2])} << 6 | (in[3] == '=' ? 0u : Sextet(in[3]));
    out[g * 3] = static_cast<unsigned char>(v >> 16);
    out[g * 3 + 1] = static_cast<unsigned char>(v >> 8);
    out[g * 3 + 2] = static_cast<unsigned char>(v);
  }
  data = out;
  length = groups * 3 - (text[n - 1] == '=') - (text[n - 1] == '=' && text[n - 2] == '=');
  return S_OK;
}

}  // namespace QELSysConverter
