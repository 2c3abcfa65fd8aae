// Unit tests and bounds shared by the path sources; internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <veksys/unicodestring.h>

namespace vek::files {

// A build accepts at most this many units (URLs excepted); the length field holds 65,535.
constexpr size_t kMaxBuildLength = 32767;
constexpr size_t kMaxTextLength = 65535;
// Components are measured only in texts longer than this, and bounded by it.
constexpr size_t kMaxComponentLength = 255;
// Dot components are resolved only in tails shorter than this; it is also the canonicaliser's
// output capacity, terminator included.
constexpr size_t kCanonicalCapacity = 260;

constexpr char16_t kLogicalPrefix[] = u"\u0001\u0002\\";
constexpr char16_t kHttpPrefix[] = u"http://";
constexpr char16_t kHttpsPrefix[] = u"https://";
constexpr char16_t kExtendedPrefix[] = u"\\\\?\\";
constexpr char16_t kExtendedUncPrefix[] = u"\\\\?\\UNC\\";

inline bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// True when the n units at text begin with the NUL-terminated prefix.
template <size_t N>
bool StartsWith(const char16_t* text, size_t n, const char16_t (&prefix)[N]) {
  if (n < N - 1) return false;
  for (size_t i = 0; i + 1 < N; ++i)
    if (text[i] != prefix[i]) return false;
  return true;
}

// The UTF-16 units of a string; empty for a moved-from one.
inline std::u16string_view UnitsOf(const VEKUnicodeString& s) {
  const unsigned short* units = s.ConvertToUCChar();
  if (units == nullptr) return {};
  return {reinterpret_cast<const char16_t*>(units), size_t(s.GetLengthInChar())};
}

// iswalpha of the C runtime: ASCII directly, other letters by the C.UTF-8 classification.
bool IsLetter(char16_t c);

// Units up to the NUL; 0 for null.
size_t UnitLength(const char16_t* text);

// Folds case as _wcsicmp does (ASCII always, others by the current C locale) and compares.
bool EqualIgnoringCase(const char16_t* a, size_t an, const char16_t* b, size_t bn);

// Resolves the dot and dot-dot components of a drive tail ("C:..." , isUnc false) or a UNC tail
// ("server\share\...", isUnc true) that has '\' only and no runs of it, into out (capacity
// units, terminator included). Returns the result's length, -1 when it does not fit, or
// kNoServer for a UNC tail that names no server.
constexpr long kNoServer = -2;
long CanonicalizeTail(const char16_t* tail, size_t n, bool isUnc, char16_t* out, size_t capacity);

}  // namespace vek::files
