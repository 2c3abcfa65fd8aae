// The rtnetlink change decoder on any buffer: it reads nothing past it (ASan watches a copy of
// exactly that size), reports only its three change bits, and counts nothing in a buffer too
// short for one message.
#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/net/routes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  unsigned changes = 0;
  (void)vek::platform::DecodeNetworkChanges(copy.data(), copy.size(), &changes);
  using namespace vek::platform;
  if ((changes & ~(kNetworkChangeLink | kNetworkChangeAddress | kNetworkChangeRoute)) != 0) std::abort();
  if (changes != 0 && size < NLMSG_HDRLEN) std::abort();
  return 0;
}
