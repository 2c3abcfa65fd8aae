// ICU-backed code-page conversions. A UConverter must not be shared between threads, so each
// thread keeps one converter per code page it has used, closed when the thread ends.
#include "platform/icu_codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <cstdint>
#include <cstring>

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

// One page's overrides in ICU's terms: the unit ICU decodes each byte to, and the byte ICU encodes each unit
// to (none when ICU lacks the unit: then the from-Unicode callback writes the byte).
struct PageFix {
  int count = 0;
  Override entry[kMaxOverrides];
  uint16_t icuUnit[kMaxOverrides];
  int icuByte[kMaxOverrides];
  // Which units below 256 and which bytes may change, so that the scans cost a test per element.
  uint64_t unitMap[4] = {};
  uint64_t byteMap[4] = {};
  bool hasHighUnits = false;  // an ICU unit of 256 or above (437: U+03BC)

  static bool In(const uint64_t (&map)[4], unsigned v) { return (map[v >> 6] >> (v & 63)) & 1u; }

  void FixUnits(unsigned short* units, int n) const {
    for (int i = 0; i < n; ++i) {
      const unsigned u = units[i];
      if (u < 256 ? !In(unitMap, u) : !hasHighUnits) continue;
      for (int k = 0; k < count; ++k)
        if (u == icuUnit[k]) {
          units[i] = entry[k].unit;
          break;
        }
    }
  }
  void FixBytes(char* bytes, int n) const {
    for (int i = 0; i < n; ++i) {
      const unsigned b = static_cast<uint8_t>(bytes[i]);
      if (!In(byteMap, b)) continue;
      for (int k = 0; k < count; ++k)
        if (static_cast<int>(b) == icuByte[k]) {
          bytes[i] = static_cast<char>(entry[k].byte);
          break;
        }
    }
  }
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
      const int k = fix.count++;
      fix.entry[k] = o;
      UErrorCode status = U_ZERO_ERROR;
      const char byte = static_cast<char>(o.byte);
      UChar unit = 0;
      fix.icuUnit[k] = ucnv_toUChars(c, &unit, 1, &byte, 1, &status) == 1 ? unit : o.unit;
      status = U_ZERO_ERROR;
      const UChar wanted = o.unit;
      char out[4];
      ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
      const int32_t n = ucnv_fromUChars(c, out, sizeof out, &wanted, 1, &status);
      fix.icuByte[k] = U_SUCCESS(status) && n == 1 ? static_cast<uint8_t>(out[0]) : -1;
      if (fix.icuUnit[k] < 256) {
        fix.unitMap[fix.icuUnit[k] >> 6] |= uint64_t{1} << (fix.icuUnit[k] & 63);
      } else {
        fix.hasHighUnits = true;
      }
      if (fix.icuByte[k] >= 0) fix.byteMap[fix.icuByte[k] >> 6] |= uint64_t{1} << (fix.icuByte[k] & 63);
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
  if (capacity > 0 && fix->count > 0) fix->FixUnits(destination, result);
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
  if (capacity > 0 && fix->count > 0) fix->FixBytes(destination, result);
  return result;
}

}  // namespace vek::platform
