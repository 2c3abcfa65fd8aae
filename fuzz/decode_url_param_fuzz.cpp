// Parameter decoding on any text: a result no longer than the text, '+' kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/httptools.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  char* out = nullptr;
  if (VEKSysDecodeUrlParam(text.c_str(), &out, 0) != 0 || out == nullptr) std::abort();
  const size_t length = std::strlen(out);
  if (length > text.size()) std::abort();
  if (text.find('%') == std::string::npos && text != out) std::abort();
  std::free(out);
  return 0;
}
