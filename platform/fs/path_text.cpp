// The UTF conversions of path texts, with raw bytes of non-UTF-8 Linux names kept as lone
// surrogates so a listed name opens again.
#include "platform/fs/path_text.h"

#include <cstdint>

namespace vek::platform {

namespace {

// Converts path texts between UTF-16 and UTF-8 so that names which are not UTF-8 keep their bytes.
// Towards UTF-16, ValidSequence decodes one strict sequence at a time, and a byte it refuses
// becomes a lone unit in U+DC80..U+DCFF. Towards UTF-8, that range turns back into the raw byte
// and other values are encoded by AppendUtf8. No state is kept between calls.
void AppendUtf8(std::string& out, uint32_t v) {
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (v >> 18));
    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at text[i] (shortest form, no surrogates), 0 when invalid.
size_t ValidSequence(std::string_view text, size_t i, uint32_t& value) {
  const auto b0 = static_cast<uint8_t>(text[i]);
  size_t n;
  uint32_t v, min;
  if (b0 < 0x80) {
    value = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 2, v = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, v = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, v = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<uint8_t>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b & 0x3F);
  }
  // The minimum refuses overlong forms: C0 80 would decode to 0, below 0x80. Encoded surrogates
  // are refused too, since ED B2 80 would yield U+DC80, the same unit that stands for the raw byte
  // 80.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  value = v;
  return n;
}

}  // namespace

std::string PathUtf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t v = text[i];
    // Pairs are tested before raw bytes, because the low half of a pair may itself lie in
    // DC80..DCFF. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
    if (v >= 0xD800 && v <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      v = 0x10000 + ((v - 0xD800) << 10) + (text[++i] - 0xDC00u);
    } else if (v >= 0xDC80 && v <= 0xDCFF) {
      out += static_cast<char>(v - 0xDC00);
      continue;
    } else if (v >= 0xD800 && v <= 0xDFFF) {
      v = 0xFFFD;
    }
    AppendUtf8(out, v);
  }
  return out;
}

std::u16string PathUtf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t v = 0;
    const size_t n = ValidSequence(text, i, v);
    if (n == 0) {
      // Only one byte is consumed, so decoding resumes at the very next one.
      out += static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(text[i]));
      ++i;
      continue;
    }
    i += n;
    if (v >= 0x10000) {
      out += static_cast<char16_t>(0xD7C0 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(v);
    }
  }
  return out;
}

}  // namespace vek::platform
