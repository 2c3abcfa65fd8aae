// The cookie quote stripper and the cookie masker on any text: no read past the text, and a
// cookie's value never shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/cas/cas_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string stripped = vek::cas::StripCookieQuotes(text);
  if (stripped.size() > text.size() || text.find(stripped) == std::string_view::npos) std::abort();
  vek::cas::MaskCookieValues(text);
  std::string value(text);
  for (char& c : value)
    if (c == ';' || c == '\r' || c == '\n') c = 'x';
  if (!value.empty() && vek::cas::MaskCookieValues("CASTGC=" + value + "; Path=/") != "CASTGC=***; Path=/") std::abort();
  return 0;
}
