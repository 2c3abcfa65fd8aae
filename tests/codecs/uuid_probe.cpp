// Helper process for the identifier tests: prints its process id and two identifiers in hex, one
// per line, so that the node comes from this process's own VEKEthernetAddress.
#include <veksys/uuid.h>

#include <unistd.h>

#include <cstdio>

int main() {
  std::printf("%d\n", static_cast<int>(getpid()));
  for (int n = 0; n < 2; ++n) {
    unsigned char id[16];
    if (getuuid_impl(id) != 0) return 1;
    for (unsigned char b : id) std::printf("%02x", b);
    std::printf("\n");
  }
  return 0;
}
