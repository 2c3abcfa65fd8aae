// URL coding in every mode on any text: the result fits the buffer each mode sizes, encoding
// leaves no byte above the authority that its mode escapes, and decoding never grows the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/httptools.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const DWORD modes[] = {0x80000007, 0x80000001, 0x80000002, 0x80000006, 0x20000000, 0x10000000, 0, 0xA0000007};
  const DWORD mode = modes[data[0] % 8];
  std::string url(reinterpret_cast<const char*>(data + 1), size - 1);
  url = url.substr(0, url.find('\0'));
  char* out = nullptr;
  const int result = VEKSysCodeUrl(url.c_str(), &out, mode);
  if (result < 0) {
    if (out != nullptr) std::abort();
    return 0;
  }
  if (out == nullptr) std::abort();
  const size_t length = std::strlen(out);
  if (mode == 0x10000000 || (mode & 0x20000000) != 0) {
    if (length > url.size()) std::abort();
  } else if (length > url.size() * 3) {
    std::abort();
  }
  if (mode == 0x80000007) {
    // Every byte after the scheme's authority is printable ASCII once path, query and fragment are coded.
    const size_t authority = url.find("://") + 3;
    const char* start = std::strchr(out + authority, '/');
    for (const char* c = start; c != nullptr && *c != '\0'; ++c)
      if (static_cast<unsigned char>(*c) <= 0x20 || static_cast<unsigned char>(*c) >= 0x7F) std::abort();
  }
  std::free(out);
  return 0;
}
