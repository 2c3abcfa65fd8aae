// Number reading in the C locale through a locale object of its own (strtod_l), so the process
// and thread locales never change how a number is read.
#include "platform/text/c_locale_number.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace vek::platform {

double ParseDoubleC(const char* text) {
  static const locale_t c = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  if (c == static_cast<locale_t>(nullptr)) return std::strtod(text, nullptr);
  return ::strtod_l(text, nullptr, c);
}

}  // namespace vek::platform
