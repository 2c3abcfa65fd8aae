// Locale orderings of strings: the collation of SortCompare's mode 1 (width ignored) and
// QEL::StrCollate over the C library's collation.
#include "strings/locale/collation.h"

#include <cstring>
#include <cwchar>
#include <string>

#include <veksys/codepage.h>
#include <veksys/localenames.h>
#include <veksys/ucalgorithm.h>
#include <veksys/unicodestring.h>

#include "platform/text/collation.h"
#include "strings/block/string_access.h"

using namespace vek::strings;

namespace vek::strings {
namespace {

constexpr int kLocaleNameMax = 85;
constexpr int kCollateCategory = 1;  // the collation category in Windows numbering

std::u16string Folded(const unsigned short* units, int n) {
  std::u16string text(size_t(n), u'\0');
  for (int i = 0; i < n; ++i) text[size_t(i)] = static_cast<char16_t>(FoldFullWidth(units[i]));
  return text;
}

// UTF-16 as the C library's wide characters (UTF-32), pairs combined, NUL-terminated.
std::wstring AsWide(const unsigned short* units, int n) {
  std::wstring text(size_t(n) + 1, L'\0');
  wchar_t* end = reinterpret_cast<wchar_t*>(QELSysUCAlgorithm::unchecked::utf16to32(
      units, units + n, reinterpret_cast<unsigned int*>(text.data())));
  text.resize(size_t(end - text.data()));
  return text;
}

}  // namespace

int CollateIgnoringWidth(const unsigned short* a, int na, const unsigned short* b, int nb) {
  char16_t wideName[kLocaleNameMax];
  const char16_t* name = QELGetNormalizedLocaleNameFromCLocale(kCollateCategory, wideName, kLocaleNameMax);
  char narrowName[kLocaleNameMax];
  int i = 0;
  for (; name[i] != 0 && i + 1 < kLocaleNameMax; ++i) narrowName[i] = static_cast<char>(name[i] & 0x7F);
  narrowName[i] = 0;
  if (i == 0) return kCollationFailed;
  try {
    const std::u16string left = Folded(a, na);
    const std::u16string right = Folded(b, nb);
    const int r = vek::platform::CollateUtf16(narrowName, left.data(), na, right.data(), nb);
    return r == vek::platform::kCollateUnavailable ? kCollationFailed : r;
  } catch (...) {
    return kCollationFailed;  // no memory for the folded copies: the caller falls back
  }
}

}  // namespace vek::strings

namespace QEL {

int StrCollate(const VEKUnicodeString& a, const VEKUnicodeString& b) {
  const char* da = QELStringRepAccess::Data(a);
  const char* db = QELStringRepAccess::Data(b);
  if (da == nullptr) return -1;
  Rep* ra = RepOf(da);
  Rep* rb = db != nullptr ? RepOf(db) : EmptyRep();
  if (!IsWide(ra) && !IsWide(rb) && !QELSysCodePage::GetEnvConverter().IsUTF8())
    return std::strcoll(NarrowChars(ra), NarrowChars(rb));
  int na = 0;
  int nb = 0;
  const unsigned short* ua = StringRep_WideUnits(ra, &na);
  const unsigned short* ub = StringRep_WideUnits(rb, &nb);
  try {
    return std::wcscoll(AsWide(ua, na).c_str(), AsWide(ub, nb).c_str());
  } catch (...) {
    // No memory for the wide copies: the raw order of the units stands in.
    for (int i = 0;; ++i)
      if (ua[i] != ub[i] || ua[i] == 0) return ua[i] < ub[i] ? -1 : ua[i] > ub[i] ? 1 : 0;
  }
}

}  // namespace QEL
