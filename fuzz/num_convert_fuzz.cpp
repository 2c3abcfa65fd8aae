// QEL::ConvertToNumEx over texts of number characters: what the plain path accepts, strtod reads
// whole to the same value; the same text with ',' as the chosen decimal separator, and with
// full-width digits folded, gives the same value again. A failure leaves the output untouched.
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

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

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
  if (plain != S_OK) {
    Check(Same(out, -7.0));
    return 0;
  }
  char* end = nullptr;
  const double expected = std::strtod(text.c_str(), &end);
  while (*end == ' ' || *end == '\t') ++end;
  Check(*end == '\0' && Same(out, expected));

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
