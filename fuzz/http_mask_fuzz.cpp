// The masking of HTTP header blocks: the value of a credential header never survives and the rest
// of the block is unchanged; a plain header of a plain value is left as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "trace/secret_mask.h"

namespace {

constexpr const char* kNames[] = {"Authorization", "proxy-authorization", "COOKIE", "Set-Cookie",
                                  "Accept",        "Host",                "X-Trace", "Content-Type"};
constexpr int kSecretNames = 4;

bool Plain(std::string_view value) {
  for (const char c : value)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
          c == '-' || c == '/'))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int name = data[0] % 8;
  std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
  // A header value: one line, no quote, not starting with a blank (those are skipped over).
  if (value.find_first_of("\r\n\"") != std::string::npos || value.front() == ' ' || value.front() == '\t') return 0;
  const std::string head = "GET / HTTP/1.1\r\nHost: h\r\n";
  const std::string tail = "\r\nAccept: */*\r\n\r\n";
  const std::string block = head + kNames[name] + ": " + value + tail;
  const std::string masked = vek::trace::MaskMessage(block);
  if (name < kSecretNames) {
    if (masked != head + kNames[name] + ": ***" + tail) std::abort();
  } else if (Plain(value) && masked != block) {
    std::abort();
  }
  return 0;
}
