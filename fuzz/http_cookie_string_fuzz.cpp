// Cookies from a text: any "name=value; ..." text stores only cookies whose values a cookie line
// may carry, and the message that writes them keeps its announced size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/httprequest.h>

#include "fuzz/http_fuzz_stream.h"

using vek::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (const VEKSysSHMethod method : {VEKSysSHMethodGET, VEKSysSHMethodAnswer}) {
    VEKSysHTTPRequest message;
    message.SetMethod(method);
    message.SetURI("/");
    message.SetCookiesFromString(text.c_str(), data[0] & 1);
    char** names = nullptr;
    if (message.GetCookieNamesList(&names) == S_OK) {
      for (char** n = names; *n != nullptr; ++n) {
        char* value = nullptr;
        char* path = nullptr;
        Check(message.GetCookie(*n, &value, &path) == S_OK);
        Check(std::strpbrk(value, "; \r\n") == nullptr);
        std::free(value);
        std::free(path);
        std::free(*n);
      }
      std::free(names);
    }
    vek::fuzz::CheckFullMessage(message);
  }
  return 0;
}
