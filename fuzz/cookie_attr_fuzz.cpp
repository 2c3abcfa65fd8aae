// The cookie line readers on any text: the attribute split stays inside the text, the lower-casing
// changes only attribute names, and the date and age readers never read past their input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <veksys/httpcookies.h>

#include "http/client/cookies/cookie_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* name = nullptr;
  const char* value = nullptr;
  size_t nameLength = 0, valueLength = 0;
  if (GetCookieAttr(text.data(), text.size(), &name, &nameLength, &value, &valueLength, nullptr) == S_OK) {
    const char* end = text.data() + text.size();
    if (name < text.data() || name + nameLength > end || value < text.data() || value + valueLength > end)
      std::abort();
  }
  std::string lowered = text.substr(0, text.find('\0'));
  const std::string before = lowered;
  CookieToLower(lowered.data());
  const size_t semicolon = before.find(';');
  if (lowered.size() != before.size() || lowered.compare(0, semicolon, before, 0, semicolon) != 0) std::abort();
  std::string_view attribute;
  vek::http::FindAttribute(lowered, "path", &attribute);
  vek::http::HasFlagAttribute(lowered, "secure");
  int64_t seconds = 0;
  vek::http::ReadCookieExpires(text, &seconds);
  vek::http::ReadCookieMaxAge(text, &seconds);
  return 0;
}
