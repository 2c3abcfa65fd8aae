// libFuzzer target of the STEP string decoding and the one-character decoders and iterators: the
// input is taken as STEP text, as narrow and UTF-8 text and as UTF-16 units, and the properties
// that must hold for any input are checked.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "veksys/encodingviews.h"
#include "veksys/unicodechar.h"
#include "veksys/unicodestring.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

std::u16string Units(const VEKUnicodeString& s) {
  const unsigned short* p = s;
  return std::u16string(reinterpret_cast<const char16_t*>(p), size_t(s.GetLengthInChar()));
}

// A decoded text without NUL units encodes to a STEP form that decodes back to it.
void StepRoundTrip(const char* text) {
  VEKUnicodeString s("seed");
  if (s.BuildFromSTEP(text) != 0) return;
  const std::u16string units = Units(s);
  if (units.find(u'\0') != std::u16string::npos) return;
  std::vector<char> out(5 + 4 * units.size() + 1, '#');
  s.ConvertToSTEP(out.data());
  Check(out.back() == '#');
  VEKUnicodeString back;
  Check(back.BuildFromSTEP(out.data()) == 0);
  Check(Units(back) == units);
}

// Walks NUL-terminated text with each step: every step advances and none passes the NUL.
void WalkNarrow(const char* text, size_t n) {
  const char* end = text + n;
  for (const char* p = text; p < end;) {
    char out[5];
    const long long taken = QEL::internal::_GetNext(out, p);
    Check(taken >= 1 && taken <= 4 && p + taken <= end);
    p += taken;
  }
  for (const char* p = text; p < end;) {
    unsigned int cp = 0;
    const long long taken = QEL::internal::_GetNextMbcs(cp, p);
    char out[5];
    unsigned short units[3];
    Check(QEL::internal::_GetNextMbcs(out, p) == taken && QEL::internal::_GetNextMbcs(units, p) == taken);
    Check(taken >= 1 && p + taken <= end);
    p += taken;
  }
}

void WalkUnits(const unsigned short* units, size_t n) {
  const unsigned short* end = units + n;
  for (const unsigned short* p = units; p < end;) {
    unsigned int cp = 0;
    const long long taken = QEL::internal::_GetNext(cp, p);
    unsigned short copy[3];
    char bytes[5];
    Check(QEL::internal::_GetNext(copy, p) == taken && QEL::internal::_GetNext(bytes, p) == taken);
    Check((taken == 1 || taken == 2) && p + taken <= end);
    p += taken;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text up to the first NUL, in an allocation of its own so that a read past the NUL is seen.
  const size_t n = strnlen(reinterpret_cast<const char*>(data), size);
  std::vector<char> text(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + n);
  text.push_back(0);

  StepRoundTrip(text.data());
  WalkNarrow(text.data(), n);

  // One character decoded bounded and unbounded; a success keeps the bytes it took.
  VEKUnicodeChar c;
  if (c.BuildFromChar(reinterpret_cast<const char*>(data), size) == 0 && size > 0 && data[0] != 0)
    Check(std::memcmp(c.ConvertToChar(), data, std::strlen(c.ConvertToChar())) == 0);
  c.BuildFromChar(text.data(), SIZE_MAX);
  const char* cursor = reinterpret_cast<const char*>(data);
  unsigned int codePoint = 0;
  if (QELSysUTF8DecodeChar(cursor, cursor + size, codePoint) == QELSysUTF8_OK)
    Check(codePoint <= 0x10FFFF && cursor > reinterpret_cast<const char*>(data));

  std::vector<unsigned short> units(size / 2 + 1, 0);
  std::memcpy(units.data(), data, size / 2 * 2);
  size_t unitCount = 0;
  while (unitCount < size / 2 && units[unitCount] != 0) ++unitCount;
  WalkUnits(units.data(), unitCount);

  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  VEKUnicodeString line;
  size_t consumed = 0;
  while (line.BuildFromStream(in, size & 1)) {
    consumed += size_t(line.GetLengthInByte());
    Check(consumed <= size);
  }
  return 0;
}
