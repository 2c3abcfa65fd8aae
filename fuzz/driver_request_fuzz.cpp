// The request side of the driver core on any input: caller header blocks (a refused one changes
// nothing), and URLs through the dot-segment normaliser and the rewriting of OpenRequest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/unicodestring.h>

#include "tests/support/scripted_transport.h"

using vek::test::ScriptedTransportDriver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  static const unsigned long kModifiers[] = {VEKHTTP_ADDREQ_REPLACE, VEKHTTP_ADDREQ_COALESCE_COMMA,
                                             VEKHTTP_ADDREQ_COALESCE_SEMICOLON, 0};
  ScriptedTransportDriver driver({});
  driver.NewAddHeaders(VEKUnicodeString("X-Old: 1"), VEKHTTP_ADDREQ_REPLACE);
  if (driver.NewAddHeaders(VEKUnicodeString(text.c_str()), kModifiers[data[0] & 3]) < 0 && !driver.HasHeader("X-Old"))
    std::abort();
  const std::string url = (data[0] & 4 ? "https://" : "http://") + text;
  if (driver.OpenRequest(data[0] & 8 ? "POST" : "GET", url.c_str(), 0, nullptr) == 0) {
    const char* rewritten = driver.GetLastRedirectUrl();
    if (rewritten == nullptr) std::abort();
    const std::string out(rewritten);
    const size_t query = out.find('?');
    const size_t dots = out.find("/../");
    if (dots != std::string::npos && (query == std::string::npos || dots < query)) std::abort();
  }
  driver.OpenRequest("GET", text.c_str(), 0, nullptr);
  return 0;
}
