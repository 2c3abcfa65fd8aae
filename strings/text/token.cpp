// VEKToken: the tokenizer over a shared VEKUnicodeString.
#include <veksys/token.h>

#include <algorithm>

#include "strings/block/string_access.h"
#include "strings/text/unicodestring_edit.h"

using namespace vek::strings;

namespace {

bool IsSeparator(unsigned short unit, const UnitSpan& separators) {
  return std::find(separators.units, separators.units + separators.length, unit) !=
         separators.units + separators.length;
}

VEKUnicodeString End(unsigned char* found) {
  if (found != nullptr) *found = 0;
  return VEKUnicodeString();
}

}  // namespace

VEKToken::VEKToken(const VEKUnicodeString& text, unsigned char oneSeparator)
    : m_text(text), m_cursor(0), m_oneSeparator(oneSeparator) {}

VEKToken::~VEKToken() = default;

void VEKToken::Reset() { m_cursor = 0; }

VEKUnicodeString VEKToken::GetNextToken(const VEKUnicodeString& separators, unsigned char* found) {
  const UnitSpan text = WideSpan(QELStringRepAccess::Data(m_text));
  const UnitSpan stops = WideSpan(QELStringRepAccess::Data(separators));
  const uint64_t length = uint64_t(text.length);
  if (m_cursor >= length) return End(found);
  if (stops.length > 0) {
    while (m_cursor < length && IsSeparator(text.units[m_cursor], stops)) {
      ++m_cursor;
      if (m_oneSeparator != 0) break;
    }
    if (m_oneSeparator == 0 && m_cursor == length) return End(found);
  }
  const uint64_t start = m_cursor;
  uint64_t index = start;
  while (index < length && !IsSeparator(text.units[index], stops)) ++index;
  // The cursor rests on the separator that ended the token; the next call skips it.
  m_cursor = index;
  if (found != nullptr) *found = 1;
  return m_text.SubString(static_cast<int>(start), static_cast<int>(index - start));
}

VEKUnicodeString VEKToken::GetNextToken(unsigned char* found) {
  // Never destroyed: a caller may tokenize during exit, after statics were torn down.
  static const VEKUnicodeString& blanks = *new VEKUnicodeString(" \t\n");
  return GetNextToken(blanks, found);
}
