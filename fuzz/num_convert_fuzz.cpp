// QEL::ConvertToNumEx over texts of number characters: what the plain path accepts, strtod reads
// whole to the same value, and what strtod reads whole in range without a hexadecimal form, the
// plain path accepts (infinities and NaNs included); the same finite number with ',' as the
// chosen decimal separator, and with full-width digits folded, gives the same value again. A
// failure leaves the output untouched.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/numconvert.h>
#include <veksys/unicodestring.h>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Bit for bit, but any two NaNs of one sign are the same: a payload is strtod's own.
bool Same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whether strtod reads the whole text (blanks around it) to a value in range, not hexadecimal.
bool StrtodTakes(const std::string& text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || errno == ERANGE) return false;
  for (const char* p = text.c_str(); p < end; ++p)
    if (*p == 'x' || *p == 'X') return false;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0';
}

VEKUnicodeString Text(const std::u16string& units) {
  VEKUnicodeString s;
  s.BuildFromUCChar(reinterpret_cast<const unsigned short*>(units.data()), int(units.size()));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kAlphabet[] = "0123456789.eE+- \t1x5in0fa9";
  std::string text;
  for (size_t i = 0; i < size && i < 64; ++i) text += kAlphabet[data[i] % (sizeof kAlphabet - 1)];
  const std::u16string units(text.begin(), text.end());

  double out = -7.0;
  const HRESULT plain = QEL::ConvertToNumEx(out, Text(units));
  double expected = 0.0;
  const bool strtodTakes = StrtodTakes(text, expected);
  if (plain != S_OK) {
    Check(Same(out, -7.0) && !strtodTakes);
    return 0;
  }
  char* end = nullptr;
  expected = std::strtod(text.c_str(), &end);
  while (*end == ' ' || *end == '\t') ++end;
  Check(*end == '\0' && Same(out, expected));
  // The locale path reads only fixed and scientific numbers.
  if (!std::isfinite(expected)) return 0;

  std::u16string comma = units;
  for (char16_t& c : comma)
    if (c == u'.') c = u',';
  QEL::NumConvertCtx separator;
  Check(separator.SetDecimalSeparator(','));
  double again = -7.0;
  Check(QEL::ConvertToNumEx(again, Text(comma), &separator) == S_OK && Same(again, expected));

  std::u16string wide = units;
  for (char16_t& c : wide)
    if (c >= u'0' && c <= u'9') c = char16_t(0xFF10 + (c - u'0'));
  QEL::NumConvertCtx folding(QEL::NumConvertCtx::kFoldWidth);
  double folded = -7.0;
  Check(QEL::ConvertToNumEx(folded, Text(wide), &folding) == S_OK && Same(folded, expected));
  return 0;
}
