// The CAS reason reader on any answer: the reason is a bounded piece of the body without quotes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/cas/cas_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string reason;
  if (vek::cas::FindCasReason(body, &reason)) {
    if (reason.size() > 1023 || reason.find('"') != std::string::npos) std::abort();
    if (body.find(reason) == std::string_view::npos) std::abort();
  }
  return 0;
}
