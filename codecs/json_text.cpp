// Filling strings from UTF-8 and UTF-16 for the JSON code, and the narrow view of stored keys.
#include "codecs/json_text.h"

#include <cstring>
#include <string>
#include <utility>

#include <veksys/codepage.h>
#include <veksys/ucalgorithm.h>

#include "strings/block/string_access.h"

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
  // Two slots per set, the last one hit first: texts whose hashes meet no longer evict each
  // other on every element. A slot takes references to its block in batches and hands them out
  // one by one, so that a hit costs no atomic step: the count only ever runs ahead of the
  // holders, which at worst makes a holder copy before a change that it could have made in place.
  constexpr uint32_t kBatch = 1024;
  struct Slot {
    uint32_t length = 0;
    uint32_t reserved = 0;  // references taken and not yet handed out
    char bytes[kLongestShared];
    VEKUnicodeString text;

    ~Slot() { Unreserve(); }
    void Unreserve() {
      if (reserved == 0) return;
      auto* rep = vek::strings::RepOf(QELStringRepAccess::Data(text));
      if (rep->refCount.fetch_sub(int32_t(reserved), std::memory_order_acq_rel) == int32_t(reserved))
        vek::strings::StringRep_Free(rep);
      reserved = 0;
    }
    void ShareInto(VEKUnicodeString& s) {
      char*& destination = QELStringRepAccess::Slot(s);
      char* const source = QELStringRepAccess::Data(text);
      if (destination == source) return;
      if (reserved == 0) {
        vek::strings::RepOf(source)->refCount.fetch_add(int32_t(kBatch), std::memory_order_relaxed);
        reserved = kBatch;
      }
      --reserved;
      char* const old = destination;
      destination = source;
      if (old != nullptr) vek::strings::StringRep_Release(vek::strings::RepOf(old));
    }
    void Swap(Slot& other) noexcept {
      std::swap(length, other.length);
      std::swap(reserved, other.reserved);
      char bytesCopy[kLongestShared];
      std::memcpy(bytesCopy, bytes, kLongestShared);
      std::memcpy(bytes, other.bytes, kLongestShared);
      std::memcpy(other.bytes, bytesCopy, kLongestShared);
      std::swap(text, other.text);
    }
  };
  constexpr size_t kSets = 128;
  thread_local Slot t_slots[kSets][2];
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
  Slot* set = t_slots[(hash ^ (hash >> 15)) % kSets];
  auto holds = [&](const Slot& slot) { return slot.length == n && std::memcmp(slot.bytes, text, n) == 0; };
  if (holds(set[0])) {
    set[0].ShareInto(s);
    return;
  }
  if (holds(set[1])) {
    set[0].Swap(set[1]);
    set[0].ShareInto(s);
    return;
  }
  set[0].Swap(set[1]);  // the older text goes; the newer one keeps its place as second
  Slot& slot = set[0];
  slot.Unreserve();
  slot.text = VEKUnicodeString(text, n);
  // Without memory the string is empty: the slot then stays unused.
  slot.length = size_t(slot.text.GetLengthInByte()) == n ? uint32_t(n) : 0;
  std::memcpy(slot.bytes, text, n);
  if (slot.length == 0) {
    s = std::move(slot.text);
    return;
  }
  slot.ShareInto(s);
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
