// Lead-byte tables and character sizes of the supported code pages.
#include "strings/encoding/codepage_tables.h"

#include <cstdint>

#include "platform/text/icu_codepage.h"

namespace vek::strings {
namespace {

// The byte ranges of a double-byte page: two lead ranges and two trail ranges, as ICU's tables decode
// them. A lead byte before a byte outside the trail ranges is a character of its own (U+FFFD) and the
// byte after it starts the next one, so that each character is one UTF-16 unit.
struct DoubleBytePage {
  uint8_t leadFirst[2];
  uint8_t leadLast[2];
  uint8_t trailFirst[2];
  uint8_t trailLast[2];
};

// 932 (Shift JIS) has two lead ranges; GBK, UHC and Big5 lead with 81-FE.
constexpr DoubleBytePage kShiftJis{{0x81, 0xE0}, {0x9F, 0xFC}, {0x40, 0x80}, {0x7E, 0xFC}};
constexpr DoubleBytePage kWideLead{{0x81, 0x81}, {0xFE, 0xFE}, {0x40, 0x80}, {0x7E, 0xFE}};

const DoubleBytePage* DoubleBytePageOf(unsigned int codePage) {
  switch (codePage) {
    case 932: return &kShiftJis;
    case 936:
    case 949:
    case 950: return &kWideLead;
    default: return nullptr;
  }
}

bool InRanges(uint8_t b, const uint8_t (&first)[2], const uint8_t (&last)[2]) {
  return (b >= first[0] && b <= last[0]) || (b >= first[1] && b <= last[1]);
}

}  // namespace

bool IsSupportedCodePage(unsigned int codePage) {
  return codePage == kUTF8CodePage || vek::platform::IsIcuCodePage(codePage);
}

bool IsDoubleByteCodePage(unsigned int codePage) { return DoubleBytePageOf(codePage) != nullptr; }

int CharLengthAt(unsigned int codePage, const char* p, const char* end) {
  const uint8_t b = static_cast<uint8_t>(*p);
  if (b == 0) return 0;
  const DoubleBytePage* page = DoubleBytePageOf(codePage);
  if (page == nullptr || !InRanges(b, page->leadFirst, page->leadLast)) return 1;
  // A lead byte cut by the end still spans two bytes: the caller sees the cut.
  if (end - p < 2) return 2;
  return InRanges(static_cast<uint8_t>(p[1]), page->trailFirst, page->trailLast) ? 2 : 1;
}

int RuntimeMaxCharSize(unsigned int codePage) {
  if (codePage == kUTF8CodePage) return 4;
  return IsDoubleByteCodePage(codePage) ? 2 : 1;
}

}  // namespace vek::strings
