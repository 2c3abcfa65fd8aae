// Single-character case mapping and classification through one C.UTF-8 locale object, used with
// the *_l functions so that no thread's current locale is touched.
#include "platform/text/text_case.h"

#include <clocale>
#include <cwchar>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace vek::platform {
namespace {

// Passes single code points to the C library's wide-character functions to map, classify and
// compare them. Case mapping and classification share one locale object, built on first use and
// kept from then on, while ToLowerCodePointCurrentLocale and CollateCodePoints follow whatever
// locale the calling thread has current. If no locale object could be created, mapping returns its
// input and classification answers false.
locale_t Utf8Locale() {
  static const locale_t locale = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // Where C.UTF-8 is not available the "C" locale stands in, and mapping then changes ASCII
    // letters only: U+00C4 comes back as it was.
    return l != static_cast<locale_t>(nullptr) ? l : ::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return locale;
}

}  // namespace

uint32_t ToLowerCodePoint(uint32_t codePoint) {
  const locale_t l = Utf8Locale();
  if (l == static_cast<locale_t>(nullptr)) return codePoint;
  return static_cast<uint32_t>(::towlower_l(static_cast<wint_t>(codePoint), l));
}

uint32_t ToUpperCodePoint(uint32_t codePoint) {
  const locale_t l = Utf8Locale();
  if (l == static_cast<locale_t>(nullptr)) return codePoint;
  return static_cast<uint32_t>(::towupper_l(static_cast<wint_t>(codePoint), l));
}

uint32_t ToLowerCodePointCurrentLocale(uint32_t codePoint) {
  return static_cast<uint32_t>(::towlower(static_cast<wint_t>(codePoint)));
}

bool IsCharClass(uint32_t codePoint, CharClass kind) {
  const locale_t l = Utf8Locale();
  if (l == static_cast<locale_t>(nullptr)) return false;
  const auto c = static_cast<wint_t>(codePoint);
  switch (kind) {
    case CharClass::Alnum: return ::iswalnum_l(c, l) != 0;
    case CharClass::Alpha: return ::iswalpha_l(c, l) != 0;
    case CharClass::Cntrl: return ::iswcntrl_l(c, l) != 0;
    case CharClass::Digit: return ::iswdigit_l(c, l) != 0;
    case CharClass::Graph: return ::iswgraph_l(c, l) != 0;
    case CharClass::Lower: return ::iswlower_l(c, l) != 0;
    case CharClass::Print: return ::iswprint_l(c, l) != 0;
    case CharClass::Punct: return ::iswpunct_l(c, l) != 0;
    case CharClass::Space: return ::iswspace_l(c, l) != 0;
    case CharClass::Upper: return ::iswupper_l(c, l) != 0;
    case CharClass::XDigit: return ::iswxdigit_l(c, l) != 0;
  }
  // Reached only for a kind outside the enumerators, since each case returns.
  return false;
}

int CollateCodePoints(uint32_t a, uint32_t b) {
  // wcscoll needs NUL-terminated strings, hence the second element; code point 0 therefore
  // compares as an empty string.
  const wchar_t left[2] = {static_cast<wchar_t>(a), 0};
  const wchar_t right[2] = {static_cast<wchar_t>(b), 0};
  return std::wcscoll(left, right);
}

}  // namespace vek::platform
