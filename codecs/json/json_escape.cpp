// JSON string escaping (wide and narrow forms), the escape decoder, and unescaping of strings.
#include <veksys/jsonescape.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


#include "codecs/json/json_text.h"
#include "strings/block/string_access.h"

namespace vek::json {

namespace {

// The letter that follows the backslash for a unit that is escaped, else 0.
constexpr char EscapeLetter(unsigned int unit) {
  switch (unit) {
    case 0x08: return 'b';
    case 0x09: return 't';
    case 0x0A: return 'n';
    case 0x0C: return 'f';
    case 0x0D: return 'r';
    case 0x22: return '"';
    case 0x2F: return '/';
    case 0x5C: return '\\';
    default: return 0;
  }
}

// The letters of the byte values, looked up rather than switched on per unit.
constexpr std::array<char, 256> EscapeLetters() {
  std::array<char, 256> letters{};
  for (unsigned int u = 0; u < 256; ++u) letters[u] = EscapeLetter(u);
  return letters;
}
constexpr std::array<char, 256> kEscapeLetters = EscapeLetters();

template <class Unit>
char LetterOf(Unit unit) {
  const auto u = static_cast<std::make_unsigned_t<Unit>>(unit);
  return u < 256 ? kEscapeLetters[u] : 0;
}

#if defined(__SSE2__)
// The bytes of a 16-byte chunk that may escape: a quote, a solidus, a backslash or a byte up to 0x0D.
inline unsigned EscapeMarks(__m128i chunk) {
  const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8(0x0D)), chunk);
  const __m128i marks =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('/'))),
                   _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\')), low));
  return unsigned(_mm_movemask_epi8(marks));
}
#endif

// How many of the n units escape. 16 bytes at a time (SSE2 is the baseline of x86-64): only a
// quote, a solidus, a backslash or a byte up to 0x0D is looked up.
template <class Unit>
size_t CountEscapes(const Unit* in, size_t n) {
  size_t i = 0;
  size_t count = 0;
#if defined(__SSE2__)
  if constexpr (sizeof(Unit) == 1) {
    auto countMarked = [&](unsigned marks) {
      for (unsigned m = marks; m != 0; m &= m - 1) count += LetterOf(in[i + unsigned(__builtin_ctz(m))]) != 0 ? 1 : 0;
    };
    for (; i + 16 <= n; i += 16) countMarked(EscapeMarks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
    // The last bytes in one load as well, when the 16 bytes read stay within the page of the first
    // (a read the page table allows; the bytes past the end are masked off).
    if (i < n && LoadStaysInPage(in + i)) {
      countMarked(EscapeMarks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))) & ((1u << (n - i)) - 1));
      return count;
    }
  }
#endif
  for (; i < n; ++i) count += LetterOf(in[i]) != 0 ? 1 : 0;
  return count;
}

template <class Unit>
bool NeedsEscape(const Unit* in, size_t n) {
  return CountEscapes(in, n) != 0;
}

// Writes the escaped form of n units to out (room for 2 * n) and returns the units written.
template <class Unit>
size_t EscapeUnits(const Unit* in, size_t n, Unit* out) {
  Unit* o = out;
#if defined(__SSE2__)
  if constexpr (sizeof(Unit) == 1) {
    // Runs between the bytes that may escape are copied whole: 16 bytes are looked at a time
    // (the last ones too, where the load stays within the page), and each run goes in one copy.
    size_t i = 0;
    while (i < n) {
      const size_t window = n - i < 16 ? n - i : 16;
      if (window < 16 && !LoadStaysInPage(in + i)) break;
      unsigned marks = EscapeMarks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
      if (window < 16) marks &= (1u << window) - 1;
      const size_t run = marks == 0 ? window : size_t(__builtin_ctz(marks));
      vek::strings::CopyBytes(reinterpret_cast<char*>(o), reinterpret_cast<const char*>(in + i), run);
      o += run;
      i += run;
      if (marks == 0) continue;
      const char letter = LetterOf(in[i]);
      if (letter == 0) {
        *o++ = in[i];
      } else {
        *o++ = Unit('\\');
        *o++ = Unit(letter);
      }
      ++i;
    }
    in += i;
    n -= i;
  }
#endif
  for (size_t i = 0; i < n; ++i) {
    const char letter = LetterOf(in[i]);
    if (letter == 0) {
      *o++ = in[i];
    } else {
      *o++ = Unit('\\');
      *o++ = Unit(letter);
    }
  }
  return size_t(o - out);
}

#if defined(__SSE2__)
// Texts up to this long are escaped in one pass through 16-byte copies of a padded copy of them.
constexpr size_t kShortEscape = 64;

// Writes the escaped form of n (1 to kShortEscape) bytes to out, which has room for 2 * n + 16
// (runs are copied 16 bytes at a time, past their end), and returns the bytes written; n, with
// nothing written, when nothing escapes. One look at the text finds every byte that may escape.
size_t EscapeShort(const char* text, size_t n, char* out) {
  alignas(16) char src[kShortEscape + 16];
  const auto padded = [&] {
    std::memcpy(src, text, n);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(src + n), _mm_setzero_si128());
    return static_cast<const char*>(src);
  };
  // The windows are read from the text itself where the last stays within its page.
  const char* from = LoadStaysInPage(text + ((n - 1) & ~size_t{15})) ? text : padded();
  uint64_t marks = 0;
  for (size_t w = 0; w < n; w += 16)
    marks |= uint64_t(EscapeMarks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + w)))) << w;
  if (n < 64) marks &= (uint64_t(1) << n) - 1;
  // Control bytes without a letter stay as they are.
  while (marks != 0 && kEscapeLetters[uint8_t(from[__builtin_ctzll(marks)])] == 0) marks &= marks - 1;
  if (marks == 0) return n;
  if (from == text) from = padded();  // the runs are copied past their end
  const auto copy16 = [](char* to, const char* at) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
  };
  char* o = out;
  size_t i = 0;  // the first byte not yet written
  for (; marks != 0; marks &= marks - 1) {
    const size_t at = size_t(__builtin_ctzll(marks));
    const char letter = kEscapeLetters[uint8_t(from[at])];
    if (letter == 0) continue;
    for (size_t k = 0; k < at - i; k += 16) copy16(o + k, from + i + k);
    o += at - i;
    o[0] = '\\';
    o[1] = letter;
    o += 2;
    i = at + 1;
  }
  for (size_t k = 0; k < n - i; k += 16) copy16(o + k, from + i + k);
  return size_t(o - out) + (n - i);
}
#endif

int HexDigit(char16_t u) {
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

}  // namespace

HRESULT DecodeEscapes(char16_t** units, size_t* count) {
  if (units == nullptr || count == nullptr || (*units == nullptr && *count != 0)) return E_INVALIDARG;
  const size_t n = *count;
  char16_t* const start = *units;
  size_t in = 0;
  size_t out = 0;
  HRESULT result = S_OK;
  while (in < n) {
    const char16_t u = start[in];
    if (u != u'\\') {
      start[out++] = u;
      ++in;
      continue;
    }
    if (in + 1 == n) {
      result = E_UNEXPECTED;
      break;
    }
    const char16_t letter = start[in + 1];
    char16_t decoded = 0;
    switch (letter) {
      case u'"': case u'/': case u'\\': decoded = letter; break;
      case u'b': decoded = 0x08; break;
      case u'f': decoded = 0x0C; break;
      case u'n': decoded = 0x0A; break;
      case u'r': decoded = 0x0D; break;
      case u't': decoded = 0x09; break;
      case u'u':
        if (n - in - 2 < 4) {
          // Too short for a \u escape: only the backslash goes; the u is read as a plain unit.
          ++in;
          continue;
        }
        {
          unsigned int value = 0;
          for (size_t k = 0; k < 4 && result == S_OK; ++k) {
            const int digit = HexDigit(start[in + 2 + k]);
            if (digit < 0) result = E_UNEXPECTED;
            value = value * 16 + unsigned(digit);
          }
          if (result != S_OK) break;
          start[out++] = char16_t(value);
          in += 6;
          continue;
        }
      default: result = E_UNEXPECTED; break;
    }
    if (result != S_OK) break;
    start[out++] = decoded;
    in += 2;
  }
  *count = out;
  *units = start + in;
  return result;
}

namespace {

// Sets s from the escaped form of n UTF-8 bytes (the environment code page need not be UTF-8).
void AssignEscapedUtf8(VEKUnicodeString& s, const char* text, size_t n) {
  if (!NeedsEscape(text, n)) {
    AssignUtf8(s, text, n);
    return;
  }
  char local[256];
  if (2 * n + 1 <= sizeof local) {
    AssignUtf8(s, local, EscapeUnits(text, n, local));
    return;
  }
  try {
    std::string escaped(2 * n + 1, '\0');
    escaped.resize(EscapeUnits(text, n, escaped.data()));
    AssignUtf8(s, escaped.data(), escaped.size());
  } catch (const std::bad_alloc&) {
    s = VEKUnicodeString();  // no memory for the escaped bytes: the empty text, as a failed build gives
  }
}

}  // namespace

namespace {
// The short text through the thread's cache, its address noted for LastSharedAt.
void ShareText(SharedTexts* texts, VEKUnicodeString& s, const char* text, size_t n) {
  SharedHint hint;
  AssignShared(texts, hint, s, text, n, nullptr);
  if (texts != nullptr) RememberSharedAt(texts, text, static_cast<SharedTexts::Slot*>(hint.slot), n);
}
}  // namespace

void AssignText(VEKUnicodeString& s, const char* text, bool escape) {
  SharedTexts* const texts = ThreadSharedTexts();  // null also when the code page is not UTF-8
  if (texts == nullptr && !EnvIsUtf8()) {
    const size_t n = std::strlen(text);
    if (escape)
      AssignEscapedUtf8(s, text, n);
    else
      AssignUtf8(s, text, n);
    return;
  }
#if defined(__SSE2__)
  // A text given again from the same place shares the slot it was last shared from, when the
  // slot's bytes are the text's and none of them may escape.
  __m128i bytes;
  if (texts != nullptr)
    if (SharedTexts::Slot* slot = LastSharedAt(texts, text, &bytes))
      if (!escape || (EscapeMarks(bytes) & ((1u << slot->length) - 1)) == 0) {
        ShareHit(texts, slot, s);
        return;
      }
#endif
  // The narrow form is the UTF-8 text itself: its bytes (escaped) go straight into the block.
  size_t n = 0;
  if (!LengthWithinOneLoad(text, &n)) n = std::strlen(text);
#if defined(__SSE2__)
  if (escape && n != 0 && n <= kShortEscape) {
    // Short texts are escaped before their block is made, which then takes the exact length.
    char escaped[2 * kShortEscape + 16];
    const size_t length = EscapeShort(text, n, escaped);
    if (length == n && n <= kLongestShared) {
      ShareText(texts, s, text, n);  // as below: nothing escapes
      return;
    }
    vek::strings::Rep* rep = NewTextRep(int(length));
    if (rep != vek::strings::EmptyRep()) std::memcpy(vek::strings::NarrowChars(rep), length == n ? text : escaped, length);
    InstallRep(s, rep);
    return;
  }
#endif
  const size_t escapes = escape ? CountEscapes(text, n) : 0;
  if (escapes == 0 && n != 0 && n <= kLongestShared) {
    // Short texts recur from value to value (names of kinds, units, tags): they share the blocks
    // of the thread's cache of texts, as keys do, rather than each taking a block of the heap.
    ShareText(texts, s, text, n);
    return;
  }
  vek::strings::Rep* rep = vek::strings::EmptyRep();
  // Longer than a block holds, or no memory: the empty text, as a failed build gives.
  if (n + escapes <= size_t(INT_MAX)) rep = NewTextRep(int(n + escapes));
  if (rep != vek::strings::EmptyRep()) {
    char* out = vek::strings::NarrowChars(rep);
    if (escapes == 0)
      std::memcpy(out, text, n);
    else
      EscapeUnits(text, n, out);
  }
  InstallRep(s, rep);
}

}  // namespace vek::json

using vek::json::EscapeUnits;
using vek::json::NeedsEscape;

HRESULT QELSysJSONStringEscape(VEKUnicodeString& text) {
  try {
    if (text.IsEmpty()) return S_OK;
    if (vek::json::IsUtf8Narrow(text)) {
      // UTF-8 never holds an escaped byte inside a multibyte character, so bytes escape as units.
      const std::string_view bytes = vek::json::NarrowView(text);
      if (!NeedsEscape(bytes.data(), bytes.size())) return S_OK;
      std::string escaped(2 * bytes.size() + 1, '\0');
      escaped.resize(EscapeUnits(bytes.data(), bytes.size(), escaped.data()));
      text = VEKUnicodeString(escaped.data(), escaped.size());
      return S_OK;
    }
    const auto* units = reinterpret_cast<const char16_t*>(text.ConvertToUCChar());
    const size_t n = size_t(text.GetLengthInChar());
    if (units == nullptr || !NeedsEscape(units, n)) return S_OK;
    std::u16string escaped(2 * n + 1, u'\0');
    escaped.resize(EscapeUnits(units, n, escaped.data()));
    vek::json::AssignUtf16(text, escaped.data(), escaped.size());
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT QELSysJSONStringEscape(char** output, size_t& outputLength, const char* input, size_t length) {
  if (output == nullptr || (input == nullptr && length != 0)) return E_INVALIDARG;
  if (length > (SIZE_MAX - 1) / 2) return E_OUTOFMEMORY;
  char* buffer = static_cast<char*>(std::malloc(2 * length + 1));
  if (buffer == nullptr) return E_OUTOFMEMORY;
  const size_t written = length == 0 ? 0 : EscapeUnits(input, length, buffer);
  buffer[written] = '\0';
  *output = buffer;
  outputLength = written;
  return S_OK;
}

HRESULT QELSysJSONStringUnescape(VEKUnicodeString& text) {
  try {
    if (vek::json::IsUtf8Narrow(text) && vek::json::NarrowView(text).find('\\') == std::string_view::npos)
      return S_OK;  // nothing to decode: the text stays as it is, in its own form
    const auto* units = reinterpret_cast<const char16_t*>(text.ConvertToUCChar());
    const size_t n = size_t(text.GetLengthInChar());
    if (units == nullptr || n == 0) return S_OK;
    std::u16string work(units, n);
    char16_t* cursor = work.data();
    size_t count = n;
    const HRESULT result = vek::json::DecodeEscapes(&cursor, &count);
    vek::json::AssignUtf16(text, work.data(), count);
    return result;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
