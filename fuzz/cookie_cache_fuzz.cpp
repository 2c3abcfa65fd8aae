// The legacy cookie cache's record reader on any file: every cookie read is whole (its line is
// its name, '=' and value; its path begins with '/'), and all of it is freed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/client/cookies/cookie_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  VEKHttpCookie* cookie = vek::http::ParseCookieCacheRecords(file);
  while (cookie != nullptr) {
    VEKHttpCookie* next = cookie->next;
    if (std::string(cookie->line, std::strlen(cookie->line)) !=
            std::string(cookie->name, cookie->nameLength) + "=" + std::string(cookie->value, cookie->valueLength) ||
        cookie->path[0] != '/')
      std::abort();
    vek::http::FreeCookie(cookie);
    cookie = next;
  }
  return 0;
}
