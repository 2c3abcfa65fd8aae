// QEL::ConvertToNumEx and its context: the plain path over std::from_chars and the locale path
// over wcstod with the thread's decimal point, retried under a chosen numeric locale.
#include <veksys/numconvert.h>

#include <charconv>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include <veksys/clocale.h>
#include <veksys/localenames.h>
#include <veksys/nlscore.h>
#include <veksys/syserrors.h>
#include <veksys/ucalgorithm.h>
#include <veksys/unicodestring.h>

#include "strings/locale/collation.h"

namespace {

constexpr int kFoldBuffer = 261;  // texts up to 260 units fold without a heap buffer

bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// The UTF-16 form of the text with its length (a moved-from string counts as empty).
std::u16string UnitsOf(const VEKUnicodeString& text) {
  const unsigned short* units = text.ConvertToUCChar();
  if (units == nullptr) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(units), size_t(text.GetLengthInChar()));
}

HRESULT FromWin32(HRESULT mapped) { return mapped > 0 ? HRESULT_FROM_WIN32(uint32_t(mapped)) : mapped; }

// Whether the number at p (after its sign) starts as a fixed or scientific one does: a digit or
// the decimal point. Keeps wcstod from taking "inf", "nan(...)" and hexadecimal "0x".
template <class Char>
bool StartsFixedOrScientific(const Char* p, const Char* end, Char point) {
  if (p < end && (*p == '+' || *p == '-')) ++p;
  if (p == end) return true;  // what follows the sign decides on its own
  if (*p == '0' && p + 1 < end && (p[1] == 'x' || p[1] == 'X')) return false;
  return (*p >= '0' && *p <= '9') || *p == point;
}

// from_chars in the general format: fixed, scientific and the infinity and NaN spellings, never
// the hexadecimal form. The output is written only on success.
HRESULT ConvertPlain(double& out, const VEKUnicodeString& text) {
  const char* p = text.ConvertToChar();
  const char* end = p + text.GetLengthInByte();
  while (p < end && IsBlank(*p)) ++p;
  if (p < end && *p == '+') {
    ++p;
    if (p < end && *p == '-') return E_INVALIDARG;
  }
  double value = 0.0;
  const std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
  if (r.ec != std::errc()) {
    const int e = r.ec == std::errc::result_out_of_range ? ERANGE : EINVAL;
    return FromWin32(QELSysErrnoToWin32Error(e));
  }
  p = r.ptr;
  while (p < end && IsBlank(*p)) ++p;
  if (p != end) return E_INVALIDARG;
  out = value;
  return S_OK;
}

// wcstod over the whole text under the thread's current C locale, whose decimal point starts
// with point; the output is written only on success.
HRESULT Wcstod(double& out, const std::u16string& units, char16_t point) {
  std::wstring wide(units.size() + 1, L'\0');
  const char16_t* begin = units.data();
  wchar_t* wideEnd = reinterpret_cast<wchar_t*>(QELSysUCAlgorithm::unchecked::utf16to32(
      begin, begin + units.size(), reinterpret_cast<unsigned int*>(wide.data())));
  *wideEnd = 0;
  const wchar_t* start = wide.data();
  const wchar_t* number = start;
  while (number < wideEnd && std::iswspace(static_cast<wint_t>(*number))) ++number;
  if (!StartsFixedOrScientific(number, static_cast<const wchar_t*>(wideEnd), static_cast<wchar_t>(point)))
    return E_INVALIDARG;
  wchar_t* stop = nullptr;
  const double value = std::wcstod(start, &stop);
  const wchar_t* p = stop;
  if (!(value == 0.0 && stop == start))
    while (p < wideEnd && std::iswspace(static_cast<wint_t>(*p))) ++p;
  if (p != wideEnd) return E_INVALIDARG;
  out = value;
  return S_OK;
}

HRESULT ConvertLocalized(double& out, const std::u16string& units, char16_t separator) {
  QELSysCLocale::LConv conventions;
  QELSysCLocale::GetLCConv(conventions);
  const char16_t* point = conventions.decimal_point();
  const std::u16string decimalPoint = point != nullptr && point[0] != 0 ? point : u".";
  if (separator == decimalPoint[0]) return Wcstod(out, units, decimalPoint[0]);
  // At most one separator, which becomes the locale's point; a text that already uses the
  // locale's point is refused (it does not use the separator asked for). Counting first keeps a
  // point that contains the separator from being replaced again.
  const size_t first = units.find(separator);
  if (first != std::u16string::npos && units.find(separator, first + 1) != std::u16string::npos) return E_INVALIDARG;
  if (first == std::u16string::npos) {
    if (units.find(decimalPoint) != std::u16string::npos) return E_INVALIDARG;
    return Wcstod(out, units, decimalPoint[0]);
  }
  std::u16string copy = units;
  copy.replace(first, 1, decimalPoint);
  return Wcstod(out, copy, decimalPoint[0]);
}

}  // namespace

namespace QEL {

NumConvertCtxOwned::~NumConvertCtxOwned() = default;

NumConvertCtx::NumConvertCtx(int flags) : m_owner(nullptr), m_flags(0), m_separator('.') {
  Reset();
  SetFlags(flags);
}

NumConvertCtx::~NumConvertCtx() { delete m_owner; }

NumConvertCtx::NumConvertCtx(const NumConvertCtx& other)
    : m_owner(nullptr), m_flags(other.m_flags), m_separator(other.m_separator) {}

NumConvertCtx& NumConvertCtx::operator=(const NumConvertCtx& other) {
  // The owned object is not shared: two contexts deleting one object would free it twice.
  m_flags = other.m_flags;
  m_separator = other.m_separator;
  return *this;
}

void NumConvertCtx::Reset() {
  m_flags = 0;
  m_separator = '.';
}

bool NumConvertCtx::SetDecimalSeparator(int c) {
  if ((m_flags & kUseEnvironment) != 0 || c < 0 || c > 0xFFFF) return false;
  m_separator = c == 0 ? '.' : c;
  return true;
}

void NumConvertCtx::SetFlags(int flags) {
  m_flags = flags;
  if ((flags & kUseEnvironment) == 0) return;
  QELSysNLSEnv env{};
  GetEnvNLSData(&env);
  m_separator = env.decimalPoint[0] != 0 ? env.decimalPoint[0] : '.';
}

int NumConvertCtx::GetFlags() const { return m_flags; }
int NumConvertCtx::GetDecimalSeparator() const { return m_separator; }

HRESULT ConvertToNumEx(double& out, const VEKUnicodeString& text, NumConvertCtx* ctx) {
  const int flags = ctx != nullptr ? ctx->GetFlags() : 0;
  VEKUnicodeString folded;
  const VEKUnicodeString* source = &text;
  if ((flags & NumConvertCtx::kFoldWidth) != 0) {
    char16_t localeName[85];
    QELGetUserDefaultLocaleName(localeName);
    const std::u16string units = UnitsOf(text);
    unsigned short fixed[kFoldBuffer];
    std::unique_ptr<unsigned short[]> heap;
    unsigned short* mapped = fixed;
    if (units.size() + 1 > size_t(kFoldBuffer)) {
      heap.reset(new (std::nothrow) unsigned short[units.size() + 1]);
      if (heap == nullptr) return E_OUTOFMEMORY;
      mapped = heap.get();
    }
    for (size_t i = 0; i < units.size(); ++i) mapped[i] = vek::strings::FoldFullWidth(units[i]);
    mapped[units.size()] = 0;
    folded.BuildFromUCChar(mapped, int(units.size()));
    source = &folded;
  }

  const bool localePath =
      ctx != nullptr && ((flags & NumConvertCtx::kUseEnvironment) != 0 || ctx->GetDecimalSeparator() != '.');
  if (!localePath) return ConvertPlain(out, *source);

  const std::u16string units = UnitsOf(*source);
  const char16_t separator = static_cast<char16_t>(ctx->GetDecimalSeparator());
  bool retry = false;
  if (!QELSysCLocaleIsPerThread() && QELSysCLocaleSetPerThread(true) < 0) retry = true;
  if (!retry) {
    const HRESULT r = ConvertLocalized(out, units, separator);
    if (r == S_OK || units.find(separator) == std::u16string::npos) return r;
  }
  char environ[QELSysCLocaleEnvironSize] = "C";
  if ((flags & NumConvertCtx::kUseEnvironment) != 0) {
    QELSysCLocaleEnvironGet(environ);
    if (environ[0] == 0) std::strcpy(environ, "C");
  }
  QELSysCLocale::ThreadLC numeric(QEL_LC_NUMERIC, environ);
  return ConvertLocalized(out, units, separator);
}

}  // namespace QEL
