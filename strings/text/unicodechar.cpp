// VEKUnicodeChar: decoding from narrow text, the cached narrow form, case mapping,
// classification and collation order of one character.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <veksys/codepage.h>
#include <veksys/ucalgorithm.h>
#include <veksys/unicodechar.h>

#include "platform/text/text_case.h"

namespace {

// Each character lives as a code point in m_codePoint, with its narrow text cached in m_mbChar.
// Decoding from narrow text fills both at once, while building or case mapping by code point
// leaves the narrow text to be converted by _EnsureMbChar on first request. An empty first byte in
// m_mbChar means "not converted yet", so code that changes m_codePoint must also refill or clear
// the cache. Ordering and classification read the code point alone.
constexpr unsigned int kReplacement = '?';
// Marks text whose length is unknown. It has to be tested for before any pointer arithmetic, since
// text + SIZE_MAX is not a usable end.
constexpr size_t kUnbounded = SIZE_MAX;

using vek::platform::CharClass;

// Only the low 16 bits take part, so U+1F600 is looked up as 0xF600.
bool Classify(unsigned int codePoint, CharClass kind) {
  return vek::platform::IsCharClass(codePoint & 0xFFFFu, kind);
}

}  // namespace

VEKUnicodeChar::VEKUnicodeChar(char c) : m_codePoint(0), m_mbChar{} { _BuildFromChar(c); }

VEKUnicodeChar& VEKUnicodeChar::operator=(char c) {
  _BuildFromChar(c);
  return *this;
}

// Null or undecodable text turns into '?'; the status from BuildFromChar is dropped here.
VEKUnicodeChar& VEKUnicodeChar::operator=(const char* text) {
  BuildFromChar(text, kUnbounded);
  return *this;
}

void VEKUnicodeChar::_BuildFromChar(char c) {
  if (static_cast<unsigned char>(c) < 0x80) {
    m_codePoint = static_cast<unsigned char>(c);
    m_mbChar[0] = c;
    m_mbChar[1] = 0;
    return;
  }
  // A byte from 0x80 up is decoded as a text of length 1, so a UTF-8 lead byte such as 0xC3 has no
  // continuation to read.
  BuildFromChar(&c, 1);
}

// Returns 0 when the character at text was stored and 1 when '?' took its place. The decoders
// advance cursor past the bytes they use, and that distance is what gets cached.
int VEKUnicodeChar::BuildFromChar(const char* text, size_t length) {
  const char* cursor = text;
  bool decoded = false;
  unsigned int codePoint = 0;
  if (text != nullptr && length != 0) {
    const QELSysCodePage& converter = QELSysCodePage::GetEnvConverter();
    if (converter.IsUTF8()) {
      // No UTF-8 sequence is longer than four bytes, so that bound stands in for an unknown
      // length.
      const size_t room = length == kUnbounded ? 4 : length;
      decoded = QELSysUTF8DecodeChar(cursor, text + room, codePoint) == QELSysUTF8_OK;
    } else {
      unsigned short units[2] = {0, 0};
      size_t remaining = length;
      const int produced = length == kUnbounded ? converter.GetNextMultiByteCharAsUTF16_unsafe(units, cursor)
                                                : converter.GetNextMultiByteCharAsUTF16(units, cursor, remaining);
      // units[0] can be the whole code point only if a single unit came out; any other result ends
      // as '?'.
      decoded = produced == 1;
      codePoint = units[0];
    }
  }
  // A leading NUL counts as character 0 even when decoded is false, but a 0 decoded from other
  // bytes is refused. A decoded '?' also takes the fallback: same stored character, but the return
  // value is 1.
  if (text != nullptr && length != 0 && ((decoded && codePoint != 0) || text[0] == 0) &&
      codePoint != kReplacement) {
    m_codePoint = text[0] == 0 ? 0 : codePoint;
    const size_t taken = text[0] == 0 ? 0 : std::min<size_t>(size_t(cursor - text), sizeof m_mbChar - 1);
    std::memcpy(m_mbChar, text, taken);
    m_mbChar[taken] = 0;
    return 0;
  }
  m_codePoint = kReplacement;
  m_mbChar[0] = '?';
  m_mbChar[1] = 0;
  return 1;
}

// The unit is stored as it stands, so a surrogate half is not joined with its neighbour.
void VEKUnicodeChar::BuildFromUC2Bytes(const unsigned short& unit) {
  m_codePoint = unit;
  m_mbChar[0] = 0;
}

// The cache is not touched, so this relies on a default-constructed character having an empty one.
VEKUnicodeChar VEKUnicodeChar::BuildFromUCChar32(unsigned int codePoint) {
  VEKUnicodeChar c;
  c.m_codePoint = codePoint;
  return c;
}

VEKUnicodeChar VEKUnicodeChar::BuildFromChar32(char32_t codePoint) { return BuildFromUCChar32(codePoint); }

// Although const, this may write the cache. For code point 0 the first byte stays 0, so the
// conversion runs again on each call.
char* VEKUnicodeChar::_EnsureMbChar() const {
  if (m_mbChar[0] != 0) return m_mbChar;
  unsigned short units[2];
  const unsigned int codePoint = m_codePoint;
  const int count = static_cast<int>(QELSysUCAlgorithm::unchecked::utf32to16(&codePoint, &codePoint + 1, units) - units);
  // Converted into room for the converter's longest forms, so a code page with long characters
  // cannot overrun the cache; the cache keeps what fits.
  char scratch[2 * 8 + 1];
  const QELSysCodePage& converter = QELSysCodePage::GetEnvConverter();
  int produced = 0;
  // Two units of at most 8 bytes plus a NUL fill the 17 bytes of scratch. With a larger maximum
  // nothing is converted and the narrow text is empty.
  if (converter.GetMultiByteCharMaxSize() <= 8) converter.ConvertUTF16ToMBCS(units, count, scratch, &produced);
  const size_t kept = std::min<size_t>(size_t(produced > 0 ? produced : 0), sizeof m_mbChar - 1);
  std::memcpy(m_mbChar, scratch, kept);
  m_mbChar[kept] = 0;
  return m_mbChar;
}

const char* VEKUnicodeChar::ConvertToChar() const { return _EnsureMbChar(); }
// Gives just the first byte of the narrow form: for U+00E9 in UTF-8 that is 0xC3.
VEKUnicodeChar::operator char() const { return _EnsureMbChar()[0]; }

bool VEKUnicodeChar::operator<(const VEKUnicodeChar& other) const {
  return vek::platform::CollateCodePoints(m_codePoint, other.m_codePoint) < 0;
}
bool VEKUnicodeChar::operator<=(const VEKUnicodeChar& other) const {
  return vek::platform::CollateCodePoints(m_codePoint, other.m_codePoint) < 1;
}
bool VEKUnicodeChar::operator>(const VEKUnicodeChar& other) const { return !(*this <= other); }
bool VEKUnicodeChar::operator>=(const VEKUnicodeChar& other) const { return !(*this < other); }

bool VEKUnicodeChar::IsAlnum() const { return Classify(m_codePoint, CharClass::Alnum); }
bool VEKUnicodeChar::IsAlpha() const { return Classify(m_codePoint, CharClass::Alpha); }
bool VEKUnicodeChar::IsCntrl() const { return Classify(m_codePoint, CharClass::Cntrl); }
bool VEKUnicodeChar::IsDigit() const { return Classify(m_codePoint, CharClass::Digit); }
bool VEKUnicodeChar::IsGraph() const { return Classify(m_codePoint, CharClass::Graph); }
bool VEKUnicodeChar::IsLower() const { return Classify(m_codePoint, CharClass::Lower); }
bool VEKUnicodeChar::IsPrint() const { return Classify(m_codePoint, CharClass::Print); }
bool VEKUnicodeChar::IsPunct() const { return Classify(m_codePoint, CharClass::Punct); }
bool VEKUnicodeChar::IsSpace() const { return Classify(m_codePoint, CharClass::Space); }
bool VEKUnicodeChar::IsUpper() const { return Classify(m_codePoint, CharClass::Upper); }
bool VEKUnicodeChar::IsXDigit() const { return Classify(m_codePoint, CharClass::XDigit); }

// An unchanged code point keeps its cached narrow text; a new one must drop it, or ConvertToChar
// would return the old character.
void VEKUnicodeChar::SetMapped(unsigned int codePoint) {
  if (codePoint == m_codePoint) return;
  m_codePoint = codePoint;
  m_mbChar[0] = 0;
}

// ASCII is mapped by arithmetic without a platform call: 'A' is 65 and becomes 97, while '[' (91)
// stays.
void VEKUnicodeChar::ToLower() {
  if (m_codePoint < 0x80)
    SetMapped(m_codePoint >= 'A' && m_codePoint <= 'Z' ? m_codePoint + 32 : m_codePoint);
  else
    SetMapped(vek::platform::ToLowerCodePoint(m_codePoint));
}

void VEKUnicodeChar::ToUpper() {
  if (m_codePoint < 0x80)
    SetMapped(m_codePoint >= 'a' && m_codePoint <= 'z' ? m_codePoint - 32 : m_codePoint);
  else
    SetMapped(vek::platform::ToUpperCodePoint(m_codePoint));
}
