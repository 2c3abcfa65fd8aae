// VEKUnicodeString comparisons: equality with strings and narrow text, the three-way order (raw
// behind the relational operators, or the locale's collation), and the case-insensitive Compare.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <veksys/unicodestring.h>

#include "strings/locale/collation.h"
#include "strings/block/string_access.h"
#include "strings/encoding/utf_codec.h"

using namespace vek::strings;
using Access = QELStringRepAccess;

namespace {

bool EqualBlocks(Rep* a, Rep* b) {
  if (IsWide(a) == IsWide(b))
    return a->length == b->length &&
           std::memcmp(CharsOf(a), CharsOf(b), size_t(a->length) * (IsWide(a) ? 2 : 1)) == 0;
  int na = 0;
  int nb = 0;
  const unsigned short* ua = StringRep_WideUnits(a, &na);
  const unsigned short* ub = StringRep_WideUnits(b, &nb);
  return na == nb && std::memcmp(ua, ub, size_t(na) * 2) == 0;
}

int Sign(unsigned a, unsigned b) { return a < b ? -1 : a > b ? 1 : 0; }

#if defined(__SSE2__)
// Two mask bits for every unit at which the texts differ or a ends.
inline unsigned StopMask(__m128i x, __m128i y) {
  const __m128i same = _mm_cmpeq_epi16(x, y);
  return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(same, x), _mm_setzero_si128())));
}
inline __m128i Load8(const unsigned short* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load4(const unsigned short* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// The same two bits for sixteen units from p and q.
inline unsigned StopMask16(const unsigned short* p, const unsigned short* q) {
  return StopMask(Load8(p), Load8(q)) | StopMask(Load8(p + 8), Load8(q + 8)) << 16;
}
#endif

// Unsigned comparison of two NUL-terminated unit texts of na and nb units (before their NULs),
// up to the first difference or NUL. Unit min(na, nb) is a NUL of one of them, so every read
// stays within units 0..min(na, nb), and the last load of a text, which ends there, overlaps
// units already found equal and always stops.
inline int CompareUnitsToNul(const unsigned short* a, int na, const unsigned short* b, int nb) {
  const int last = na < nb ? na : nb;
#if defined(__SSE2__)
  int i = 0;
  unsigned stop = 0;
  if (last >= 15) {
    for (; i + 16 <= last; i += 16) {
      stop = StopMask16(a + i, b + i);
      if (stop != 0) break;
    }
    if (stop == 0) {
      if (i == last) return Sign(a[i], b[i]);
      i = last - 15;
      stop = StopMask16(a + i, b + i);
    }
  } else if (last >= 7) {
    stop = StopMask(Load8(a), Load8(b));
    if (stop == 0) {
      i = last - 7;
      stop = StopMask(Load8(a + i), Load8(b + i));
    }
  } else if (last >= 3) {
    stop = StopMask(Load4(a), Load4(b)) & 0xFF;
    if (stop == 0) {
      i = last - 3;
      stop = StopMask(Load4(a + i), Load4(b + i));
    }
  } else {
    while (a[i] == b[i] && a[i] != 0) ++i;
    return Sign(a[i], b[i]);
  }
  i += __builtin_ctz(stop) / 2;
  return Sign(a[i], b[i]);
#else
  int i = 0;
  while (a[i] == b[i] && a[i] != 0) ++i;
  return Sign(a[i], b[i]);
#endif
}

// Mode 0 order: unsigned bytes when both are narrow, else UTF-16 units; both up to the first NUL.
int RawOrder(Rep* a, Rep* b) {
  if (!IsWide(a) && !IsWide(b)) {
    const int c = std::strcmp(NarrowChars(a), NarrowChars(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // Two UTF-16 blocks, the common case of wide texts, read their own units without a view lookup.
  if (IsWide(a) && IsWide(b)) return CompareUnitsToNul(WideChars(a), a->length, WideChars(b), b->length);
  int na = 0;
  int nb = 0;
  const unsigned short* ua = StringRep_WideUnits(a, &na);
  const unsigned short* ub = StringRep_WideUnits(b, &nb);
  return CompareUnitsToNul(ua, na, ub, nb);
}

uint32_t LowerOf(uint32_t codePoint) {
  VEKUnicodeChar c = VEKUnicodeChar::BuildFromUCChar32(codePoint);
  c.ToLower();
  return c.ConvertToUCChar32();
}

// Result so far (2 or 1) after one pair of characters, or 0 when they differ beyond case.
int StepCompare(int result, uint32_t a, uint32_t b) {
  if (a == b) return result;
  return LowerOf(a) == LowerOf(b) ? 1 : 0;
}

// The next character of narrow text: ASCII bytes alone, others decoded in the environment code
// page, never reading past end.
uint32_t NextNarrow(const char*& p, const char* end) {
  const auto byte = static_cast<unsigned char>(*p);
  if (byte < 0x80) {
    ++p;
    return byte;
  }
  VEKUnicodeChar c;
  c.BuildFromChar(p, size_t(end - p));
  const size_t taken = std::strlen(c.ConvertToChar());
  p += taken < 1 ? 1 : std::min(taken, size_t(end - p));
  return c.ConvertToUCChar32();
}

template <typename Unit, typename Next>
int CaseCompare(const Unit* a, const Unit* ea, const Unit* b, const Unit* eb, Next next) {
  if (a == ea || b == eb) return a == ea && b == eb ? 2 : 0;
  int result = 2;
  while (a < ea && b < eb) {
    result = StepCompare(result, next(a, ea), next(b, eb));
    if (result == 0) return 0;
  }
  return a == ea && b == eb ? result : 0;
}

}  // namespace

bool VEKUnicodeString::operator==(const VEKUnicodeString& other) const {
  if (this == &other || m_pData == other.m_pData) return true;
  if (m_pData == nullptr || other.m_pData == nullptr) return false;
  return EqualBlocks(RepOf(m_pData), RepOf(other.m_pData));
}

bool VEKUnicodeString::operator!=(const VEKUnicodeString& other) const { return !(*this == other); }

bool VEKUnicodeString::operator!=(const char* text) const {
  if (text == nullptr || text[0] == 0) return !IsEmpty();
  if (m_pData == nullptr) return true;
  Rep* rep = RepOf(m_pData);
  if (!IsWide(rep)) return std::strcmp(NarrowChars(rep), text) != 0;
  // ASCII prefixes compare unit against byte, without a narrow view.
  const unsigned short* units = WideChars(rep);
  size_t i = 0;
  for (;; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) break;
    if (units[i] != byte) return true;
    if (byte == 0) return false;
  }
  int length = 0;
  const char* narrow = StringRep_NarrowUnits(rep, &length);
  return size_t(length) < i || std::strcmp(narrow + i, text + i) != 0;
}

bool VEKUnicodeString::operator==(const char* text) const { return !(*this != text); }

namespace {
// SortCompare; a moved-from string sorts first, a moved-from other counts as empty. Mode bit 0
// asks for the locale's collation (width ignored), which falls back to the units on failure.
int SortOrder(const char* self, const char* other, int mode = 0) {
  if (self == nullptr) return -1;
  Rep* a = RepOf(self);
  Rep* b = other != nullptr ? RepOf(other) : EmptyRep();
  if ((mode & 1) == 0) return RawOrder(a, b);
  int na = 0;
  int nb = 0;
  const unsigned short* ua = StringRep_WideUnits(a, &na);
  const unsigned short* ub = StringRep_WideUnits(b, &nb);
  const int collated = CollateIgnoringWidth(ua, na, ub, nb);
  return collated != kCollationFailed ? collated : CompareUnitsToNul(ua, na, ub, nb);
}
}  // namespace

namespace {
// SortOrder with mode 0, two UTF-16 blocks (the usual case of wide texts) compared in place.
inline int RawSortOrder(const char* self, const char* other) {
  if (self != nullptr && other != nullptr) {
    Rep* a = RepOf(self);
    Rep* b = RepOf(other);
    const uint16_t both = a->flags.load(std::memory_order_relaxed) & b->flags.load(std::memory_order_relaxed);
    if ((both & kFlagUTF16) != 0) return CompareUnitsToNul(WideChars(a), a->length, WideChars(b), b->length);
  }
  return SortOrder(self, other);
}
}  // namespace

int VEKUnicodeString::SortCompare(const VEKUnicodeString& other) const { return RawSortOrder(m_pData, other.m_pData); }
int VEKUnicodeString::SortCompare(const VEKUnicodeString& other, int mode) const {
  return SortOrder(m_pData, other.m_pData, mode);
}

bool VEKUnicodeString::operator<(const VEKUnicodeString& other) const { return RawSortOrder(m_pData, other.m_pData) < 0; }
bool VEKUnicodeString::operator<=(const VEKUnicodeString& other) const {
  return RawSortOrder(m_pData, other.m_pData) <= 0;
}
bool VEKUnicodeString::operator>(const VEKUnicodeString& other) const { return RawSortOrder(m_pData, other.m_pData) > 0; }
bool VEKUnicodeString::operator>=(const VEKUnicodeString& other) const {
  return RawSortOrder(m_pData, other.m_pData) >= 0;
}

int VEKUnicodeString::Compare(const VEKUnicodeString& other) const {
  if (m_pData == other.m_pData) return 2;
  if (m_pData == nullptr || other.m_pData == nullptr) return 0;
  Rep* a = RepOf(m_pData);
  Rep* b = RepOf(other.m_pData);
  if (!IsWide(a) && !IsWide(b)) {
    const char* pa = NarrowChars(a);
    const char* pb = NarrowChars(b);
    return CaseCompare(pa, pa + a->length, pb, pb + b->length, NextNarrow);
  }
  int na = 0;
  int nb = 0;
  const unsigned short* ua = StringRep_WideUnits(a, &na);
  const unsigned short* ub = StringRep_WideUnits(b, &nb);
  return CaseCompare(ua, ua + na, ub, ub + nb, [](const unsigned short*& p, const unsigned short* end) {
    return vek::NextUtf16(p, end);
  });
}

int QELSysCompareUnicodeStrings(VEKUnicodeString& a, VEKUnicodeString& b) {
  if (&a == &b || Access::Data(a) == Access::Data(b)) return 0;
  if (Access::Data(a) == nullptr) return -1;
  if (a == b) return 0;
  return a.SortCompare(b) >= 0 ? 1 : -1;
}

int QELSysCmpUnicodeStrings(VEKUnicodeString* a, VEKUnicodeString* b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : 1;
  return QELSysCompareUnicodeStrings(*a, *b);
}
