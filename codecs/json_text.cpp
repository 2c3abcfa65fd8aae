// Filling strings from UTF-8 and UTF-16 for the JSON code, and the narrow view of stored keys.
#include "codecs/json_text.h"

#include <climits>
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
  SwapStrings(s, built);
}

void AssignKey(VEKUnicodeString& s, const char* key) {
  const size_t n = key == nullptr ? 0 : strnlen(key, kLongestShared + 1);
  if (n == 0 || n > kLongestShared) {
    AssignUtf8(s, key, key == nullptr ? 0 : std::strlen(key));
    return;
  }
  AssignShared(ThreadSharedTexts(), s, key, n);
}


namespace {

// Words of n (at most kLongestShared) bytes, read in overlapping 8-byte steps.
inline uint64_t Word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

uint32_t ShortHash(const char* p, size_t n) {
  constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
  uint64_t h = uint64_t(n) * kMix;
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) h = (h ^ Word(p + i)) * kMix;
    h = (h ^ Word(p + n - 8)) * kMix;
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    h = (h ^ (uint64_t(a) << 32 | b)) * kMix;
  } else {
    h = (h ^ (uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 | uint64_t(uint8_t(p[n - 1])) << 16)) * kMix;
  }
  return uint32_t(h >> 32) ^ uint32_t(h);
}

bool SameShortBytes(const char* a, const char* b, size_t n) {
  // Short ones in two overlapping loads of four or two bytes: a call would cost more.
  if (n < 8) {
    if (n >= 4) {
      uint32_t a0, a1, b0, b1;
      std::memcpy(&a0, a, 4);
      std::memcpy(&a1, a + n - 4, 4);
      std::memcpy(&b0, b, 4);
      std::memcpy(&b1, b + n - 4, 4);
      return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    if (n >= 2) {
      uint16_t a0, a1, b0, b1;
      std::memcpy(&a0, a, 2);
      std::memcpy(&a1, a + n - 2, 2);
      std::memcpy(&b0, b, 2);
      std::memcpy(&b1, b + n - 2, 2);
      return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    return n == 0 || a[0] == b[0];
  }
  for (size_t i = 0; i + 8 < n; i += 8)
    if (Word(a + i) != Word(b + i)) return false;
  return Word(a + n - 8) == Word(b + n - 8);
}

}  // namespace

// Each slot keeps the bytes it was last given, so a hit costs one compare and one shared copy.
// A text seen once only marks its slot: its string is made for the caller alone, and the slot
// builds a string of its own when the same bytes come again, so that texts that never recur cost
// no reference steps. Two slots per set, the last one hit first: texts whose hashes meet no longer
// evict each other on every element. A slot takes references to its block in batches and hands
// them out one by one, so that a hit costs no atomic step: the count only ever runs ahead of the
// holders, which at worst makes a holder copy before a change that it could have made in place.
struct SharedTexts {
  static constexpr uint32_t kBatch = 1024;
  static constexpr size_t kSets = 128;
  struct Slot {
    uint32_t length = 0;    // 0: unused
    uint32_t reserved = 0;  // references taken and not yet handed out (the slot's own one apart)
    bool built = false;     // text holds the bytes; else they were only seen
    char bytes[kLongestShared];
    VEKUnicodeString text;

    ~Slot() { Drop(); }
    // Gives the slot's references back (one atomic step) and forgets its bytes.
    void Drop() {
      length = 0;
      if (!built) return;
      built = false;
      char*& data = QELStringRepAccess::Slot(text);
      auto* rep = vek::strings::RepOf(data);
      const int32_t held = int32_t(reserved) + 1;
      reserved = 0;
      data = vek::strings::EmptyChars();
      if (rep->refCount.fetch_sub(held, std::memory_order_acq_rel) == held) vek::strings::StringRep_Free(rep);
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
      // Most targets are fresh strings, whose empty block needs no release call.
      if (old != nullptr && old != vek::strings::EmptyChars())
        vek::strings::StringRep_Release(vek::strings::RepOf(old));
    }
    void Swap(Slot& other) noexcept {
      std::swap(length, other.length);
      std::swap(reserved, other.reserved);
      std::swap(built, other.built);
      char bytesCopy[kLongestShared];
      std::memcpy(bytesCopy, bytes, kLongestShared);
      std::memcpy(bytes, other.bytes, kLongestShared);
      std::memcpy(other.bytes, bytesCopy, kLongestShared);
      SwapStrings(text, other.text);
    }
  };
  Slot sets[kSets][2];
};

namespace {

// The calling thread's cache is reached through a constant-initialised pointer, so that the
// lookup made for every key is one TLS access without a guard. The cache itself is made on the
// thread's first use; after it is destroyed at thread exit, texts are no longer shared.
SharedTexts* const kTextsGone = reinterpret_cast<SharedTexts*>(alignof(SharedTexts));
constinit thread_local SharedTexts* t_sharedTexts = nullptr;

struct SharedTextsHolder {
  SharedTexts texts;
  ~SharedTextsHolder() { t_sharedTexts = kTextsGone; }
};

[[gnu::noinline]] SharedTexts* MakeSharedTexts() {
  thread_local SharedTextsHolder t_holder;
  t_sharedTexts = &t_holder.texts;
  return t_sharedTexts;
}

}  // namespace

SharedTexts* ThreadSharedTexts() {
  if (!EnvIsUtf8()) return nullptr;
  SharedTexts* texts = t_sharedTexts;
  if (texts == nullptr) return MakeSharedTexts();
  return texts == kTextsGone ? nullptr : texts;
}

void AssignUtf8In(vek::strings::BlockArena* arena, VEKUnicodeString& s, const char* text, size_t n, bool withoutNul) {
  if (arena == nullptr || text == nullptr || n == 0 || n > size_t(INT_MAX)) {
    AssignUtf8(s, text, n);
    return;
  }
  if (!withoutNul)
    if (const void* nul = std::memchr(text, 0, n)) n = size_t(static_cast<const char*>(nul) - text);
  vek::strings::Rep* rep = vek::strings::StringRep_AllocNarrowIn(*arena, int(n));
  if (rep->length != int(n)) {
    AssignUtf8(s, text, n);  // no memory: as AssignUtf8 leaves it
    return;
  }
  vek::strings::CopyBytes(vek::strings::NarrowChars(rep), text, n);
  char*& slot = QELStringRepAccess::Slot(s);
  char* const old = slot;
  vek::strings::SetRep(slot, rep);
  if (old != nullptr && old != vek::strings::EmptyChars())
    vek::strings::StringRep_Release(vek::strings::RepOf(old));  // none for a fresh string's empty block
}

namespace {

// Every case of AssignShared; the hit below is taken before it, in a call that saves few registers.
[[gnu::noinline]] void AssignSharedFully(SharedTexts* texts, VEKUnicodeString& s, const char* text, size_t n,
                                         vek::strings::BlockArena* arena) {
  if (texts == nullptr) {
    AssignUtf8(s, text, n);
    return;
  }
  if (n == 0 || n > kLongestShared) {
    AssignUtf8In(arena, s, text, n);
    return;
  }
  using Slot = SharedTexts::Slot;
  const uint32_t hash = ShortHash(text, n);
  Slot* set = texts->sets[(hash ^ (hash >> 15)) % SharedTexts::kSets];
  auto holds = [&](const Slot& slot) { return slot.length == n && SameShortBytes(slot.bytes, text, n); };
  Slot* slot = &set[0];
  if (!holds(set[0])) {
    if (holds(set[1])) {
      set[0].Swap(set[1]);
    } else {
      // The older text goes; the newer one keeps its place as second. The new bytes are only seen.
      set[0].Swap(set[1]);
      set[0].Drop();
      AssignUtf8In(arena, s, text, n);
      if (!s.IsEmpty()) {
        set[0].length = uint32_t(n);
        std::memcpy(set[0].bytes, text, n);
      }
      return;
    }
  }
  if (!slot->built) {
    // Seen before: now the slot makes the string that it shares. Without memory it stays unbuilt.
    slot->text = VEKUnicodeString(text, n);
    if (size_t(slot->text.GetLengthInByte()) != n) {
      slot->text = VEKUnicodeString();
      AssignUtf8(s, text, n);
      return;
    }
    slot->built = true;
    slot->reserved = 0;
  }
  slot->ShareInto(s);
}

}  // namespace

void AssignShared(SharedTexts* texts, VEKUnicodeString& s, const char* text, size_t n,
                  vek::strings::BlockArena* arena) {
  // A recurring short text whose string the first slot of its set holds: the common case of keys.
  if (texts != nullptr && n - 1 < kLongestShared) {
    const uint32_t hash = ShortHash(text, n);
    SharedTexts::Slot& first = texts->sets[(hash ^ (hash >> 15)) % SharedTexts::kSets][0];
    if (first.built && first.length == n && SameShortBytes(first.bytes, text, n)) {
      first.ShareInto(s);
      return;
    }
  }
  AssignSharedFully(texts, s, text, n, arena);
}

void AssignShared(VEKUnicodeString& s, const char* text, size_t n) { AssignShared(ThreadSharedTexts(), s, text, n); }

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
  SwapStrings(s, built);
}

std::string_view NarrowView(const VEKUnicodeString& s) {
  const char* data = QELStringRepAccess::Data(s);
  if (data == nullptr) return std::string_view("", 0);  // moved-from
  int length = 0;
  const char* bytes = vek::strings::StringRep_NarrowUnits(vek::strings::RepOf(data), &length);
  return std::string_view(bytes, size_t(length));
}

bool IsWideMain(const VEKUnicodeString& s) {
  const char* data = QELStringRepAccess::Data(s);
  return data != nullptr && vek::strings::IsWide(vek::strings::RepOf(data));
}

bool IsUtf8Narrow(const VEKUnicodeString& s) {
  return QEL::GetMainRepEncoding(s) == QELStringMainRepNarrow && EnvIsUtf8();
}

}  // namespace vek::json
