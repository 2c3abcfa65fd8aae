// Text plumbing of the JSON code: filling strings from UTF-8 or UTF-16, the narrow view of a
// stored key, and the escape decoder shared by unescaping and the tokenizer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

#include "strings/block/sanitizer_build.h"
#include "strings/block/string_access.h"
#include "strings/block/string_block.h"
#include "strings/block/string_pool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vek::json {

// Reading past the end of a text within its page (a read the page table allows, the bytes past
// the end ignored): never under a sanitizer, which would see the read (the thread sanitizer as a
// read of a neighbouring block that another thread frees).
inline constexpr bool kMayReadWithinPage = !VEK_ADDRESS_SANITIZER && !VEK_THREAD_SANITIZER;
// True when 16 bytes may be loaded from p although fewer of them belong to the text.
inline bool LoadStaysInPage(const void* p) {
  return kMayReadWithinPage && (reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 16;
}

// True, with *n its length, when the NUL of text lies in its first 16 bytes and one 16-byte load
// from text stays within its page; false when the caller must measure it otherwise.
inline bool LengthWithinOneLoad(const char* text, size_t* n) {
#if defined(__SSE2__)
  if (LoadStaysInPage(text)) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const unsigned nuls = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_setzero_si128())));
    if (nuls != 0) {
      *n = size_t(__builtin_ctz(nuls));
      return true;
    }
  }
#endif
  (void)text;
  (void)n;
  return false;
}

// True when the environment code page is UTF-8.
bool EnvIsUtf8();
// Sets s from n UTF-8 bytes (stopping at a NUL). The environment code page is the narrow form of a
// string, so UTF-8 text is kept as it is when that page is UTF-8 and converted otherwise.
void AssignUtf8(VEKUnicodeString& s, const char* text, size_t n);
// Sets s from a NUL-terminated UTF-8 key (null: the empty key). Short keys recur from element to
// element, so the calling thread keeps the last strings of a few of them and shares their blocks.
void AssignKey(VEKUnicodeString& s, const char* key);
// Texts of up to this many bytes are shared through the calling thread's cache.
inline constexpr size_t kLongestShared = 32;
// Sets s from n UTF-8 bytes without a NUL, through that cache when the text is short and the
// environment code page is UTF-8 (as AssignKey does), else as AssignUtf8.
void AssignShared(VEKUnicodeString& s, const char* text, size_t n);
// The calling thread's cache of shared texts, null when the environment code page is not UTF-8;
// a caller filling many strings looks it up once and hands it to the form below.
// With an arena, a string that is not shared is made in it (blocks of the cache never are).
struct SharedTexts;
inline SharedTexts* ThreadSharedTexts();
void AssignShared(SharedTexts* texts, VEKUnicodeString& s, const char* text, size_t n,
                  vek::strings::BlockArena* arena = nullptr);
// The slot a text was last shared from, kept by a caller whose texts recur at the same places
// (the keys of elements of one shape): that slot is tried before the lookup. Only a hint: its
// bytes are compared first, as the slot may hold another text by then. Empty: no hint.
struct SharedHint {
  void* slot = nullptr;
};

namespace detail {
// Words of n (at most kLongestShared) bytes, read in overlapping 8-byte steps.
[[gnu::always_inline]] inline uint64_t Word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// n bytes (sizeof(W) to 2 * sizeof(W)) compared in two overlapping loads of W.
template <class W>
[[gnu::always_inline]] inline bool SameEnds(const char* a, const char* b, size_t n) {
  W a0, a1, b0, b1;
  std::memcpy(&a0, a, sizeof(W));
  std::memcpy(&a1, a + n - sizeof(W), sizeof(W));
  std::memcpy(&b0, b, sizeof(W));
  std::memcpy(&b1, b + n - sizeof(W), sizeof(W));
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

[[gnu::always_inline]] inline bool SameShortBytes(const char* a, const char* b, size_t n) {
  // Short ones in two overlapping loads of four or two bytes: a call would cost more.
  if (n < 8) {
    if (n >= 4) return SameEnds<uint32_t>(a, b, n);
    if (n >= 2) return SameEnds<uint16_t>(a, b, n);
    return n == 0 || a[0] == b[0];
  }
  for (size_t i = 0; i + 8 < n; i += 8)
    if (Word(a + i) != Word(b + i)) return false;
  return Word(a + n - 8) == Word(b + n - 8);
}
}  // namespace detail

// Each slot keeps the bytes it was last given, so a hit costs one compare and one shared copy.
// A text seen once only marks its slot: its string is made for the caller alone, and the slot
// builds a string of its own when the same bytes come again, so that texts that never recur cost
// no reference steps. Two slots per set, the one hit longer ago giving way to a new text: texts
// whose hashes meet no longer evict each other on every element. A slot takes references to its block in batches and hands
// them out one by one, so that a hit costs no atomic step: the count only ever runs ahead of the
// holders, which at worst makes a holder copy before a change that it could have made in place.
struct SharedTexts {
  static constexpr uint32_t kBatch = 1024;
  static constexpr size_t kSets = 128;
  // A slot fills one cache line, so that its place is found with shifts.
  struct alignas(64) Slot {
    uint32_t length = 0;    // 0: unused
    uint32_t reserved = 0;  // references taken and not yet handed out (the slot's own one apart)
    bool built = false;     // text holds the bytes; else they were only seen
    bool plain = false;     // the bytes hold no quote or backslash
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
    [[gnu::always_inline]] void ShareInto(VEKUnicodeString& s) {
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
      if (old != nullptr && old != vek::strings::EmptyChars()) vek::strings::StringRep_Release(vek::strings::RepOf(old));
    }
  };
  struct Set {
    Slot slots[2];
  };
  Set sets[kSets];
  uint8_t recent[kSets] = {};  // per set, the slot hit last
  // Per key address, the slot that the key there was last shared from (only a hint: the slot's
  // bytes are compared before it is used, as it may hold another text by then).
  static constexpr size_t kLastKeys = 64;
  // Neighbouring literals share their low address bits; the product spreads them.
  static size_t LastKeyIndex(const char* key) {
    return size_t((uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> 58);
  }
  struct Recent {
    const char* key = nullptr;
    Slot* slot = nullptr;
  };
  Recent lastKeys[kLastKeys];
};

namespace detail {
// The calling thread's cache: null until first use, a small non-null value once it is gone (the
// thread is ending). Constant-initialised, so that reading it costs no guard.
extern constinit thread_local SharedTexts* t_sharedTexts;
inline constexpr uintptr_t kTextsGone = alignof(SharedTexts);
// ThreadSharedTexts for every case but a UTF-8 code page and a cache in place.
SharedTexts* ThreadSharedTextsSlow();
}  // namespace detail

// Inline: it is asked for every key and text that is set.
inline SharedTexts* ThreadSharedTexts() {
  SharedTexts* const texts = detail::t_sharedTexts;
  if (vek::strings::InstalledConverterIsUtf8() && reinterpret_cast<uintptr_t>(texts) > detail::kTextsGone) [[likely]]
    return texts;
  return detail::ThreadSharedTextsSlow();
}

// A hit of slot: marked as the lookup marks its hits, and its string shared into s.
[[gnu::always_inline]] inline void ShareHit(SharedTexts* texts, SharedTexts::Slot* slot, VEKUnicodeString& s) {
  const size_t at = size_t(slot - &texts->sets[0].slots[0]);
  texts->recent[at / 2] = uint8_t(at % 2);
  slot->ShareInto(s);
}

#if defined(__SSE2__)
// The slot that the NUL-terminated text at p was last shared from (by RememberSharedAt), when
// the slot still holds exactly p's bytes, fewer than 16 of them; else null. Texts mostly come
// from the same few places (literals, a caller's table), so this spares measuring and hashing
// them. *bytes receives p's first 16 bytes.
[[gnu::always_inline]] inline SharedTexts::Slot* LastSharedAt(SharedTexts* texts, const char* p, __m128i* bytes) {
  if (!LoadStaysInPage(p)) return nullptr;
  const SharedTexts::Recent& last = texts->lastKeys[SharedTexts::LastKeyIndex(p)];
  SharedTexts::Slot* slot = last.slot;
  if (last.key != p || !slot->built || slot->length >= 16) return nullptr;
  *bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const unsigned same =
      unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(*bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(slot->bytes)))));
  const unsigned nuls = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(*bytes, _mm_setzero_si128())));
  const unsigned wanted = (1u << slot->length) - 1;
  // The text's first NUL right after the slot's bytes, and the bytes before it the slot's.
  return (same & wanted) == wanted && (nuls & (wanted | (wanted + 1))) == wanted + 1 ? slot : nullptr;
}
#endif

// Notes that the n-byte text at p now shares slot's string, for LastSharedAt.
inline void RememberSharedAt(SharedTexts* texts, const char* p, SharedTexts::Slot* slot, size_t n) {
  if (slot == nullptr || n >= 16) return;
  SharedTexts::Recent& last = texts->lastKeys[SharedTexts::LastKeyIndex(p)];
  last.key = p;
  last.slot = slot;
}

// When the hinted slot's bytes are plain, text starts with them and a quote follows them (a key
// of a JSON text, whose scan would stop at that quote): their count, with s sharing the slot's
// string; else 0, nothing done. [text, end) is readable.
inline size_t ShareHintedKey(SharedTexts* texts, SharedHint& hint, VEKUnicodeString& s, const char* text,
                             const char* end) {
  auto* slot = static_cast<SharedTexts::Slot*>(hint.slot);
  if (slot == nullptr || !slot->built || !slot->plain) return 0;
  const size_t n = slot->length;
  if (size_t(end - text) <= n || text[n] != '"' || !detail::SameShortBytes(slot->bytes, text, n)) return 0;
  ShareHit(texts, slot, s);
  return n;
}

// The hinted slot's string into s when the slot holds the n bytes of text; false, nothing done,
// when it does not (or there is no hint). Inline: the keys of repeated shapes mostly hit.
inline bool ShareHinted(SharedTexts* texts, SharedHint& hint, VEKUnicodeString& s, const char* text, size_t n) {
  auto* slot = static_cast<SharedTexts::Slot*>(hint.slot);
  if (slot == nullptr || slot->length != n || !slot->built || !detail::SameShortBytes(slot->bytes, text, n)) return false;
  ShareHit(texts, slot, s);
  return true;
}
void AssignShared(SharedTexts* texts, SharedHint& hint, VEKUnicodeString& s, const char* text, size_t n,
                  vek::strings::BlockArena* arena);
// AssignUtf8 with the block made in arena (null: as AssignUtf8). Only where the environment
// code page is UTF-8 (ThreadSharedTexts is not null), as the bytes are kept as they are.
// withoutNul: the caller knows that the n bytes hold no NUL (a string token), so none is looked for.
void AssignUtf8In(vek::strings::BlockArena* arena, VEKUnicodeString& s, const char* text, size_t n,
                  bool withoutNul = false);
// Sets s from the NUL-terminated UTF-8 text (not null), escaped (QELSysJSONStringEscape) when
// escape is true: the bytes are escaped before the string is made, and where the environment code
// page is UTF-8 they are measured in one pass and written straight into the string's block.
void AssignText(VEKUnicodeString& s, const char* text, bool escape);
// A narrow block of n bytes (n >= 1, length n, NUL at n) for a text of a tree, or the static
// empty representation without memory. Texts of a tree are mostly unique and go together when the
// tree goes, more of them than the string pool keeps a thread: the block comes from the element
// pool, whose release hands it back there, or from the string pool when that has no memory.
vek::strings::Rep* NewTextRep(int n);
// Sets s (any state) to the block, which it takes over.
inline void InstallRep(VEKUnicodeString& s, vek::strings::Rep* rep) noexcept {
  char*& slot = QELStringRepAccess::Slot(s);
  char* const old = slot;
  vek::strings::SetRep(slot, rep);
  if (old != nullptr) vek::strings::StringRep_Release(vek::strings::RepOf(old));
}

// Sets s from n UTF-16 units, kept exactly (lone surrogates and U+0000 included).
void AssignUtf16(VEKUnicodeString& s, const char16_t* units, size_t n);

// Exchanges the blocks of two strings: what a string's move assignment (and std::swap) does,
// inline rather than through calls.
inline void SwapStrings(VEKUnicodeString& a, VEKUnicodeString& b) noexcept {
  std::swap(QELStringRepAccess::Slot(a), QELStringRepAccess::Slot(b));
}
// The text of source, for a string being made; source is left the empty string, as when it is
// exchanged with a fresh one.
inline VEKUnicodeString TakeString(VEKUnicodeString& source) noexcept {
  VEKUnicodeString taken(std::move(source));  // leaves source moved-from (null)
  QELStringRepAccess::Slot(source) = vek::strings::EmptyChars();
  return taken;
}

// The narrow view of a string: its bytes in the environment code page, valid while s is unchanged.
std::string_view NarrowView(const VEKUnicodeString& s);
// True when the main form of s is UTF-16 (false for a moved-from string).
bool IsWideMain(const VEKUnicodeString& s);
// True when the narrow view of s holds exactly the bytes of key.
inline bool KeyMatches(const VEKUnicodeString& s, std::string_view key) { return NarrowView(s) == key; }

// True when the string's bytes can be worked on directly: its main form is narrow and the
// environment code page is UTF-8, where every byte below 0x80 is the character itself.
bool IsUtf8Narrow(const VEKUnicodeString& s);

// Decodes the escapes of *count units at *units in place. Returns S_OK, E_UNEXPECTED at a faulty
// escape, E_INVALIDARG for a null address (or null units with a count); *count gets the units
// written and *units the place where reading stopped (the faulty backslash after an error).
HRESULT DecodeEscapes(char16_t** units, size_t* count);

}  // namespace vek::json
