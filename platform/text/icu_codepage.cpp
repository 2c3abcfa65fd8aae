// ICU-backed code-page conversions. A UConverter must not be shared between threads, so each
// thread keeps one converter per code page it has used, closed when the thread ends.
#include "platform/text/icu_codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vek::platform {
namespace {

struct IcuPage {
  unsigned int codePage;
  const char* icuName;
};

constexpr IcuPage kPages[] = {
    {437, "ibm-437"},          {874, "windows-874"},   {932, "windows-932"},   {936, "windows-936"},
    {949, "windows-949"},      {950, "windows-950"},   {1250, "windows-1250"}, {1251, "windows-1251"},
    {1252, "windows-1252"},    {1253, "windows-1253"}, {1254, "windows-1254"}, {1255, "windows-1255"},
    {1256, "windows-1256"},    {1257, "windows-1257"}, {1258, "windows-1258"},
};
constexpr int kPageCount = sizeof kPages / sizeof kPages[0];

int PageIndex(unsigned int codePage) {
  for (int i = 0; i < kPageCount; ++i)
    if (kPages[i].codePage == codePage) return i;
  return -1;
}

// Where ICU's table is IBM's rather than Windows': IBM rotates the controls 1A, 1C and 7F (1A decodes to
// U+001C, 1C to U+007F, 7F to U+001A and back), Windows maps them to themselves; 437's E6 is U+00B5 on
// Windows (U+03BC in ICU, which writes U+00B5 as "?"). Both ways, on top of ICU's conversion.
struct Override {
  unsigned int codePage;
  uint8_t byte;
  uint16_t unit;
};
constexpr Override kOverrides[] = {
    {437, 0x1A, 0x001A}, {437, 0x1C, 0x001C}, {437, 0x7F, 0x007F}, {437, 0xE6, 0x00B5},
    {932, 0x1A, 0x001A}, {932, 0x1C, 0x001C}, {932, 0x7F, 0x007F},
};
constexpr int kMaxOverrides = 4;

// Replaces each element of [p, p + n) that equals from[k] by to[k]; 16 bytes at a time while no element
// matches, so that a text without the few overridden values costs little more than a read.
template <typename T>
void ReplaceEach(T* p, int n, const T* from, const T* to, int count) {
  if (count == 0) return;
  int i = 0;
#if defined(__SSE2__)
  constexpr int kLanes = 16 / sizeof(T);
  __m128i wanted[kMaxOverrides];
  for (int k = 0; k < count; ++k)
    wanted[k] = sizeof(T) == 1 ? _mm_set1_epi8(static_cast<char>(from[k])) : _mm_set1_epi16(static_cast<short>(from[k]));
  for (; i + kLanes <= n; i += kLanes) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_setzero_si128();
    for (int k = 0; k < count; ++k)
      hit = _mm_or_si128(hit, sizeof(T) == 1 ? _mm_cmpeq_epi8(v, wanted[k]) : _mm_cmpeq_epi16(v, wanted[k]));
    if (_mm_movemask_epi8(hit) == 0) continue;
    for (int j = i; j < i + kLanes; ++j)
      for (int k = 0; k < count; ++k)
        if (p[j] == from[k]) {
          p[j] = to[k];
          break;
        }
  }
#endif
  for (; i < n; ++i)
    for (int k = 0; k < count; ++k)
      if (p[i] == from[k]) {
        p[i] = to[k];
        break;
      }
}

// One page's overrides in ICU's terms: the unit ICU decodes each overridden byte to, and the byte ICU
// encodes each overridden unit to (none when ICU lacks the unit: then the from-Unicode callback writes
// the byte).
struct PageFix {
  int count = 0;
  Override entry[kMaxOverrides];
  int unitCount = 0;
  unsigned short unitFrom[kMaxOverrides], unitTo[kMaxOverrides];
  int byteCount = 0;
  char byteFrom[kMaxOverrides], byteTo[kMaxOverrides];

  void FixUnits(unsigned short* units, int n) const { ReplaceEach(units, n, unitFrom, unitTo, unitCount); }
  void FixBytes(char* bytes, int n) const { ReplaceEach(bytes, n, byteFrom, byteTo, byteCount); }
};

// ICU's substitute callback skips default-ignorable characters a page lacks (U+200B, U+FEFF, U+00AD on
// 437 ...), so text would vanish: every character a page lacks becomes the substitute "?" here, except the
// overridden units, which get their Windows byte.
void SubstituteEveryMissing(const void* context, UConverterFromUnicodeArgs* args, const UChar*, int32_t,
                            UChar32 codePoint, UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  *status = U_ZERO_ERROR;
  const auto* fix = static_cast<const PageFix*>(context);
  for (int k = 0; k < fix->count; ++k) {
    if (fix->entry[k].unit == codePoint) {
      const char byte = static_cast<char>(fix->entry[k].byte);
      ucnv_cbFromUWriteBytes(args, &byte, 1, 0, status);
      return;
    }
  }
  ucnv_cbFromUWriteSub(args, 0, status);
}

class ThreadConverters {
 public:
  ~ThreadConverters() {
    for (UConverter* c : m_converters)
      if (c != nullptr) ucnv_close(c);
  }
  // Null when ICU cannot open the page.
  UConverter* Get(int index, const PageFix*& fix) {
    UConverter*& slot = m_converters[index];
    fix = &m_fixes[index];
    if (slot == nullptr) {
      UErrorCode status = U_ZERO_ERROR;
      UConverter* c = ucnv_open(kPages[index].icuName, &status);
      if (U_FAILURE(status)) return nullptr;
      // ICU's own substitute for most Windows tables is 0x1A; the library answers "?".
      ucnv_setSubstChars(c, "?", 1, &status);
      LearnFix(c, kPages[index].codePage, m_fixes[index]);
      ucnv_setFromUCallBack(c, SubstituteEveryMissing, &m_fixes[index], nullptr, nullptr, &status);
      if (U_FAILURE(status)) {
        ucnv_close(c);
        return nullptr;
      }
      slot = c;
    }
    return slot;
  }

 private:
  // Asks ICU, before the callback is set, what it makes of each overridden byte and unit.
  static void LearnFix(UConverter* c, unsigned int codePage, PageFix& fix) {
    for (const Override& o : kOverrides) {
      if (o.codePage != codePage || fix.count == kMaxOverrides) continue;
      fix.entry[fix.count++] = o;
      UErrorCode status = U_ZERO_ERROR;
      const char byte = static_cast<char>(o.byte);
      UChar unit = 0;
      if (ucnv_toUChars(c, &unit, 1, &byte, 1, &status) == 1 && U_SUCCESS(status) && unit != o.unit) {
        fix.unitFrom[fix.unitCount] = unit;
        fix.unitTo[fix.unitCount++] = o.unit;
      }
      status = U_ZERO_ERROR;
      const UChar wanted = o.unit;
      char out[4];
      ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
      if (ucnv_fromUChars(c, out, sizeof out, &wanted, 1, &status) == 1 && U_SUCCESS(status) && out[0] != byte) {
        fix.byteFrom[fix.byteCount] = out[0];
        fix.byteTo[fix.byteCount++] = byte;
      }
    }
  }

  UConverter* m_converters[kPageCount] = {};
  PageFix m_fixes[kPageCount];
};

UConverter* ConverterFor(unsigned int codePage, const PageFix*& fix) {
  const int index = PageIndex(codePage);
  if (index < 0) return nullptr;
  thread_local ThreadConverters converters;
  return converters.Get(index, fix);
}

// The count that a Windows call reports: ICU's length, or 0 when the output did not fit.
int Result(int32_t length, UErrorCode status, int capacity) {
  if (capacity == 0) return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status) ? length : 0;
  return U_SUCCESS(status) ? length : 0;
}

}  // namespace

bool IsIcuCodePage(unsigned int codePage) { return PageIndex(codePage) >= 0; }

int CodePageToUTF16(unsigned int codePage, const char* source, int length, unsigned short* destination,
                    int capacity) {
  const PageFix* fix = nullptr;
  UConverter* c = ConverterFor(codePage, fix);
  if (c == nullptr || source == nullptr || length == 0 || length < -1 || capacity < 0) return 0;
  if (capacity > 0 && destination == nullptr) return 0;
  // The Windows count of a NUL-terminated source includes the terminator.
  if (length == -1) length = static_cast<int>(std::strlen(source)) + 1;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(c, reinterpret_cast<UChar*>(destination), capacity, source, length, &status);
  const int result = Result(n, status, capacity);
  if (capacity > 0) fix->FixUnits(destination, result);
  return result;
}

int UTF16ToCodePage(unsigned int codePage, const unsigned short* source, int length, char* destination,
                    int capacity) {
  const PageFix* fix = nullptr;
  UConverter* c = ConverterFor(codePage, fix);
  if (c == nullptr || source == nullptr || length == 0 || length < -1 || capacity < 0) return 0;
  if (capacity > 0 && destination == nullptr) return 0;
  if (length == -1) {
    length = 1;
    while (source[length - 1] != 0) ++length;
  }
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n =
      ucnv_fromUChars(c, destination, capacity, reinterpret_cast<const UChar*>(source), length, &status);
  const int result = Result(n, status, capacity);
  if (capacity > 0) fix->FixBytes(destination, result);
  return result;
}

}  // namespace vek::platform
