// Filling strings from UTF-8 and UTF-16 for the JSON code, and the narrow view of stored keys.
#include "codecs/json/json_text.h"

#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include <veksys/codepage.h>
#include <veksys/json.h>
#include <veksys/ucalgorithm.h>

#include "strings/block/string_access.h"
#include "strings/block/string_pool.h"

namespace vek::json {

namespace {

bool AllAscii(const char16_t* units, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (units[i] >= 0x80 || units[i] == 0) return false;
  return true;
}

}  // namespace

// The flag follows the installed converter, so that this check, made for every key and text,
// costs no call; before a converter is installed it reads false and the converter is asked
// (which installs it).
bool EnvIsUtf8() { return vek::strings::InstalledConverterIsUtf8() || QELSysCodePage::GetEnvConverter().IsUTF8(); }

vek::strings::Rep* NewTextRep(int n) {
  // The element pool's largest class; longer texts take the string blocks' heap path (and may
  // grow in place there).
  constexpr size_t kLargestPooled = 2048;
  const size_t size = (size_t(n) + vek::strings::kBlockHeaderSize + 1 + 15) & ~size_t{15};
  if (n >= 1 && size <= kLargestPooled)
    if (void* memory = AllocateNodes(size, std::nothrow))
      return vek::strings::StringRep_InitElementPoolNarrow(memory, size, n);
  return vek::strings::StringRep_AllocNarrow(n);
}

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



namespace {

using detail::SameShortBytes;
using detail::Word;

[[gnu::always_inline]] inline uint32_t ShortHash(const char* p, size_t n) {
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

}  // namespace


namespace {

// The cache itself is made on the thread's first use, from the heap: in static TLS it would be
// zeroed at the start of every thread of the host. After it is freed at thread exit, texts are no
// longer shared.
struct SharedTextsHolder {
  SharedTexts* texts = nullptr;
  ~SharedTextsHolder() {
    detail::t_sharedTexts = reinterpret_cast<SharedTexts*>(detail::kTextsGone);
    delete texts;
  }
};

}  // namespace

constinit thread_local SharedTexts* detail::t_sharedTexts = nullptr;

SharedTexts* detail::ThreadSharedTextsSlow() {
  if (!EnvIsUtf8()) return nullptr;
  SharedTexts* texts = t_sharedTexts;
  if (texts == nullptr) {
    thread_local SharedTextsHolder t_holder;
    if (t_holder.texts == nullptr) t_holder.texts = new (std::nothrow) SharedTexts();
    t_sharedTexts = t_holder.texts;  // without memory, texts are not shared and the next call tries again
    return t_sharedTexts;
  }
  return reinterpret_cast<uintptr_t>(texts) == kTextsGone ? nullptr : texts;
}

void AssignUtf8In(vek::strings::BlockArena* arena, VEKUnicodeString& s, const char* text, size_t n, bool withoutNul) {
  if (text == nullptr || n == 0 || n > size_t(INT_MAX)) {
    AssignUtf8(s, text, n);
    return;
  }
  if (!withoutNul)
    if (const void* nul = std::memchr(text, 0, n)) n = size_t(static_cast<const char*>(nul) - text);
  vek::strings::Rep* rep =
      arena != nullptr ? vek::strings::StringRep_AllocNarrowIn(*arena, int(n)) : NewTextRep(int(n));
  if (rep->length != int(n)) {
    AssignUtf8(s, text, n);  // no memory: as AssignUtf8 leaves it
    return;
  }
  vek::strings::CopyBytes(vek::strings::NarrowChars(rep), text, n);
  InstallRep(s, rep);
}

namespace {

// A text the set does not hold: the one hit longer ago (at index) goes, the new bytes are only
// seen. Out of line, so that the hits keep a short path.
[[gnu::noinline]] void AssignUnseen(SharedTexts::Slot& taken, VEKUnicodeString& s, const char* text, size_t n,
                                    vek::strings::BlockArena* arena) {
  taken.Drop();
#if defined(__SSE2__)
  // Texts that never recur all come this way: their bytes are looked at once, in the slot's own
  // room (read whole, the bytes past n ignored), for a NUL, a quote and a backslash together.
  static_assert(sizeof(taken.bytes) == kLongestShared && kLongestShared == 32);
  std::memcpy(taken.bytes, text, n);
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taken.bytes));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taken.bytes + 16));
  const auto marks = [&](char c) __attribute__((always_inline)) {
    const __m128i wanted = _mm_set1_epi8(c);
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, wanted))) |
           uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, wanted))) << 16;
  };
  const uint32_t within = n == 32 ? ~0u : (1u << n) - 1;
  if ((marks(0) & within) == 0) {
    AssignUtf8In(arena, s, taken.bytes, n, true);
    if (!s.IsEmpty()) {
      taken.length = uint32_t(n);
      taken.plain = ((marks('"') | marks('\\')) & within) == 0;
    }
    return;
  }
#endif
  AssignUtf8In(arena, s, text, n);
  if (!s.IsEmpty()) {
    taken.length = uint32_t(n);
    std::memcpy(taken.bytes, text, n);
    taken.plain = std::memchr(text, '"', n) == nullptr && std::memchr(text, '\\', n) == nullptr;
  }
}

// Seen before: now the slot makes the string that it shares. Without memory it stays unbuilt and
// s gets a string of its own (false).
[[gnu::noinline]] bool BuildSlot(SharedTexts::Slot& slot, VEKUnicodeString& s, const char* text, size_t n) {
  slot.text = VEKUnicodeString(text, n);
  if (size_t(slot.text.GetLengthInByte()) != n) {
    slot.text = VEKUnicodeString();
    AssignUtf8(s, text, n);
    return false;
  }
  slot.built = true;
  slot.reserved = 0;
  return true;
}

}  // namespace

namespace {

// The short (1 to kLongestShared bytes) text through the cache; the slot whose string s now
// shares, or null when s got a string of its own.
[[gnu::always_inline]] inline SharedTexts::Slot* ShareShort(SharedTexts* texts, VEKUnicodeString& s, const char* text,
                                                            size_t n, vek::strings::BlockArena* arena) {
  using Slot = SharedTexts::Slot;
  const uint32_t hash = ShortHash(text, n);
  const size_t setIndex = (hash ^ (hash >> 15)) % SharedTexts::kSets;
  auto holds = [&](const Slot& slot) __attribute__((always_inline)) { return slot.length == n && SameShortBytes(slot.bytes, text, n); };
  uint8_t& recent = texts->recent[setIndex];
  Slot* slots = texts->sets[setIndex].slots;
  Slot* found = slots + recent;
  if (!holds(*found)) [[unlikely]] {
    recent ^= 1;  // hit now, or the slot the new text takes
    found = slots + recent;
    if (!holds(*found)) {
      AssignUnseen(*found, s, text, n, arena);
      return nullptr;
    }
  }
  Slot& slot = *found;
  if (!slot.built && !BuildSlot(slot, s, text, n)) [[unlikely]]
    return nullptr;
  slot.ShareInto(s);
  return &slot;
}

}  // namespace

void AssignShared(SharedTexts* texts, VEKUnicodeString& s, const char* text, size_t n,
                  vek::strings::BlockArena* arena) {
  if (texts == nullptr) {
    AssignUtf8(s, text, n);
    return;
  }
  if (n == 0 || n > kLongestShared) {
    AssignUtf8In(arena, s, text, n);
    return;
  }
  ShareShort(texts, s, text, n, arena);
}

void AssignShared(SharedTexts* texts, SharedHint& hint, VEKUnicodeString& s, const char* text, size_t n,
                  vek::strings::BlockArena* arena) {
  if (ShareHinted(texts, hint, s, text, n)) return;
  if (texts == nullptr || n == 0 || n > kLongestShared) {
    AssignShared(texts, s, text, n, arena);
    return;
  }
  hint.slot = ShareShort(texts, s, text, n, arena);
}

namespace {

// Every key but one shared from the slot its address was last shared from: out of line, so that
// the common case saves no registers and sets up no frame.
[[gnu::noinline]] void AssignKeySlow(SharedTexts* texts, VEKUnicodeString& s, const char* key) {
  size_t n = 0;
  if (key != nullptr && !LengthWithinOneLoad(key, &n)) n = strnlen(key, kLongestShared + 1);
  if (n == 0 || n > kLongestShared) {
    AssignUtf8(s, key, key == nullptr ? 0 : std::strlen(key));
    return;
  }
  if (texts == nullptr) {
    AssignUtf8(s, key, n);
    return;
  }
  RememberSharedAt(texts, key, ShareShort(texts, s, key, n, nullptr), n);
}

}  // namespace

void AssignKey(VEKUnicodeString& s, const char* key) {
  SharedTexts* const texts = ThreadSharedTexts();
#if defined(__SSE2__)
  // Keys mostly come from the same few places: the slot that the key at this address was last
  // shared from is tried first, so that the key is neither measured nor hashed again.
  __m128i bytes;
  if (texts != nullptr && key != nullptr)
    if (SharedTexts::Slot* slot = LastSharedAt(texts, key, &bytes)) [[likely]] {
      ShareHit(texts, slot, s);
      return;
    }
#endif
  AssignKeySlow(texts, s, key);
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
