// The masking of traced request texts: any text is scanned without crashing, and a text with no
// JSON string, no assignment and no ':' (of a header line or a URL) comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "trace/secret_mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string masked = vek::trace::MaskMessage(text);
  if (text.find_first_of("=\":") == std::string_view::npos && masked != text) std::abort();
  return 0;
}
