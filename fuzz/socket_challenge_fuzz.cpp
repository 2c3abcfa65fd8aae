// The challenge scan of the socket driver: a 401 or 407 answer's header block (first byte picks
// the status) read for a Basic realm.
#include <cstddef>
#include <cstdint>
#include <string>

#include <veksys/httpqxdriver.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static VEKHttpQXDriver* driver = new VEKHttpQXDriver(nullptr, 1, 1);
  std::string headers(reinterpret_cast<const char*>(data) + 1, size - 1);
  driver->Authenticate("http://h/", (data[0] & 1) ? 407 : 401, headers.data(), headers.size());
  return 0;
}
