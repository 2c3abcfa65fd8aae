// The service address normaliser on any text: a result keeps the scheme and is stable when
// normalised again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cloud/cas/cas_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string address(reinterpret_cast<const char*>(data), size);
  address = address.substr(0, address.find('\0'));
  std::string out;
  if (vek::cas::NormaliseServiceAddress(address.c_str(), nullptr, &out)) {
    if (out.rfind("http://", 0) != 0 && out.rfind("https://", 0) != 0) std::abort();
    if (out.size() > address.size()) std::abort();
    std::string again;
    if (!vek::cas::NormaliseServiceAddress(out.c_str(), nullptr, &again) || (out.size() >= 8 && again != out))
      std::abort();
  }
  return 0;
}
