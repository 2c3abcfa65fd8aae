// The proxy helper's lists on any input: the proxy chosen is one entry of the list, and "*"
// bypasses every host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/inet/inet_proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = input.find('\n');
  const std::string list = input.substr(0, cut);
  const std::string host = cut == std::string::npos ? "example.com" : input.substr(cut + 1);
  const std::string proxy = vek::platform::ProxyFromList(list, (data[0] & 1) != 0);
  if (!proxy.empty() && list.find(proxy) == std::string::npos) std::abort();
  (void)vek::platform::HostBypassesProxy(list, host, data[0]);
  if (!vek::platform::HostBypassesProxy(list + ";*", host, data[0])) std::abort();
  return 0;
}
