// Filling strings from UTF-8 and UTF-16 for the JSON code, and the narrow view of stored keys.
#include "codecs/json_text.h"

#include <cstring>
#include <string>
#include <utility>

#include <veksys/codepage.h>
#include <veksys/ucalgorithm.h>

namespace vek::json {

namespace {

bool EnvIsUtf8() { return QELSysCodePage::GetEnvConverter().IsUTF8(); }

bool AllAscii(const char16_t* units, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (units[i] >= 0x80 || units[i] == 0) return false;
  return true;
}

}  // namespace

void AssignUtf8(VEKUnicodeString& s, const char* text, size_t n) {
  if (text == nullptr || n == 0) {
    s = VEKUnicodeString();
    return;
  }
  const void* nul = std::memchr(text, 0, n);
  if (nul != nullptr) n = size_t(static_cast<const char*>(nul) - text);
  // A fresh string, so that a moved-from or shared s is simply replaced.
  VEKUnicodeString built;
  built.BuildFromUTF8(text, n);
  s = std::move(built);
}

void AssignKey(VEKUnicodeString& s, const char* key) {
  const size_t n = key == nullptr ? 0 : strnlen(key, kLongestShared + 1);
  if (n == 0 || n > kLongestShared || !EnvIsUtf8()) {
    AssignUtf8(s, key, key == nullptr ? 0 : std::strlen(key));
    return;
  }
  AssignShared(s, key, n);
}

void AssignShared(VEKUnicodeString& s, const char* text, size_t n) {
  if (n == 0 || n > kLongestShared || !EnvIsUtf8()) {
    AssignUtf8(s, text, n);
    return;
  }
  // Each slot keeps the bytes it was built from, so a hit costs one compare and one shared copy.
  struct Slot {
    size_t length = 0;
    char bytes[kLongestShared];
    VEKUnicodeString text;
  };
  constexpr size_t kSlots = 64;
  thread_local Slot t_slots[kSlots];
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
  Slot& slot = t_slots[hash % kSlots];
  if (slot.length != n || std::memcmp(slot.bytes, text, n) != 0) {
    slot.text = VEKUnicodeString(text, n);
    // Without memory the string is empty: the slot then stays unused.
    slot.length = size_t(slot.text.GetLengthInByte()) == n ? n : 0;
    std::memcpy(slot.bytes, text, n);
    if (slot.length == 0) {
      s = std::move(slot.text);
      return;
    }
  }
  s = slot.text;
}

void AssignUtf16(VEKUnicodeString& s, const char16_t* units, size_t n) {
  if (units == nullptr || n == 0) {
    s = VEKUnicodeString();
    return;
  }
  if (AllAscii(units, n)) {
    // ASCII is the same in every environment code page, so the narrow form is exact.
    std::string bytes(units, units + n);
    s = VEKUnicodeString(bytes.data(), bytes.size());
    return;
  }
  // The public interface builds UTF-16 text by characters; a pair is one character, a lone
  // surrogate or U+0000 one unit of its own.
  VEKUnicodeString built;
  for (size_t i = 0; i < n; ++i) {
    unsigned int codePoint = units[i];
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    built += VEKUnicodeChar::BuildFromUCChar32(codePoint);
  }
  s = std::move(built);
}

std::string_view NarrowView(const VEKUnicodeString& s) {
  const char* bytes = s.ConvertToChar();
  return std::string_view(bytes, size_t(s.GetLengthInByte()));
}

bool IsUtf8Narrow(const VEKUnicodeString& s) {
  return QEL::GetMainRepEncoding(s) == QELStringMainRepNarrow && EnvIsUtf8();
}

}  // namespace vek::json
