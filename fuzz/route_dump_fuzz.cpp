// The rtnetlink route decoder on any buffer: it reads nothing past it (ASan watches a copy of
// exactly that size) and never finds a route in a buffer too short for one message.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/net/routes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  bool defaultRoute = false;
  bool done = false;
  (void)vek::platform::DecodeRouteDump(copy.data(), copy.size(), &defaultRoute, &done);
  if (defaultRoute && size < NLMSG_HDRLEN + sizeof(rtmsg)) std::abort();
  return 0;
}
