// Helper process for the identifier tests: prints its process id and two identifiers in hex, one
// per line, so that the node comes from this process's own VEKEthernetAddress. With the argument
// "adapters" the network information lists one made-up adapter, so the node comes from its MAC.
#include <veksys/uuid.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/net/net_adapters.h"

namespace {

bool OneAdapter(std::vector<vek::platform::NetworkAdapter>* adapters) {
  vek::platform::NetworkAdapter a;
  a.name = "eth7";
  const unsigned char mac[6] = {0x02, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
  std::memcpy(a.physical, mac, sizeof mac);
  a.physicalLength = 6;
  a.ethernet = true;
  a.up = true;
  adapters->push_back(a);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "adapters") == 0) vek::platform::SetNetworkAdapterSourceForTest(&OneAdapter);
  std::printf("%d\n", static_cast<int>(getpid()));
  for (int n = 0; n < 2; ++n) {
    unsigned char id[16];
    if (getuuid_impl(id) != 0) return 1;
    for (unsigned char b : id) std::printf("%02x", b);
    std::printf("\n");
  }
  return 0;
}
