// Lead-byte tables and character sizes of the supported code pages.
#include "strings/encoding/codepage_tables.h"

#include <cstdint>

#include "platform/icu_codepage.h"

namespace vek::strings {
namespace {

struct LeadBytes {
  uint8_t first[2];
  uint8_t last[2];
};

// 932 (Shift JIS) has two lead ranges; GBK, UHC and Big5 lead with 81-FE.
constexpr LeadBytes kShiftJis{{0x81, 0xE0}, {0x9F, 0xFC}};
constexpr LeadBytes kWideLead{{0x81, 0x81}, {0xFE, 0xFE}};

const LeadBytes* LeadBytesOf(unsigned int codePage) {
  switch (codePage) {
    case 932: return &kShiftJis;
    case 936:
    case 949:
    case 950: return &kWideLead;
    default: return nullptr;
  }
}

}  // namespace

bool IsSupportedCodePage(unsigned int codePage) {
  return codePage == kUTF8CodePage || vek::platform::IsIcuCodePage(codePage);
}

bool IsDoubleByteCodePage(unsigned int codePage) { return LeadBytesOf(codePage) != nullptr; }

int CharLengthAt(unsigned int codePage, const char* p) {
  const uint8_t b = static_cast<uint8_t>(*p);
  if (b == 0) return 0;
  const LeadBytes* lead = LeadBytesOf(codePage);
  if (lead == nullptr) return 1;
  for (int i = 0; i < 2; ++i)
    if (b >= lead->first[i] && b <= lead->last[i]) return 2;
  return 1;
}

int RuntimeMaxCharSize(unsigned int codePage) {
  if (codePage == kUTF8CodePage) return 4;
  return IsDoubleByteCodePage(codePage) ? 2 : 1;
}

}  // namespace vek::strings
