// VEKUnicodeString length queries and the unit search behind every substring search.
#include <veksys/unicodestring.h>

#include "strings/block/string_access.h"
#include "strings/text/unicodestring_search.h"

using namespace vek::strings;

namespace vek::strings {

// Answers length and substring queries, with positions and lengths counted in UTF-16 units
// whatever the block's encoding, so they fit the range edits directly. A moved-from string has
// length 0 and is never found or searched.
int SearchUnits(const unsigned short* text, int n, const unsigned short* sub, int m, int start, bool forward) {
  return SearchUnitsOf(text, n, sub, m, start, forward);
}

}  // namespace vek::strings

int VEKUnicodeString::GetLengthInChar() const {
  if (m_pData == nullptr) return 0;
  int length = 0;
  StringRep_WideUnits(RepOf(m_pData), &length);
  return length;
}

bool VEKUnicodeString::IsEmpty() const { return m_pData == nullptr || RepOf(m_pData)->length == 0; }

int VEKUnicodeString::SearchSubString(const VEKUnicodeString& sub, int start, VEKSearchMode mode) const {
  if (m_pData == nullptr || sub.m_pData == nullptr) return -1;
  int n = 0;
  int m = 0;
  const unsigned short* text = StringRep_WideUnits(RepOf(m_pData), &n);
  const unsigned short* units = StringRep_WideUnits(RepOf(sub.m_pData), &m);
  // Backward, with n 10, m 3 and start 2, the first position tried is 5.
  return SearchUnits(text, n, units, m, start, mode == VEKSearchForward);
}
