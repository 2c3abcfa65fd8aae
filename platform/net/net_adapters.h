// The machine's network adapters as getifaddrs lists them, grouped per interface, behind a seam
// that tests fill with adapters of their own.
#pragma once

#include <string>
#include <vector>

#include <veksys/export.h>

namespace vek::platform {

struct NetworkAdapterAddress {
  int family = 0;  // 2 IPv4, 23 IPv6
  unsigned char bytes[16] = {};
};

struct NetworkAdapter {
  std::string name;
  unsigned char physical[8] = {};
  unsigned int physicalLength = 0;
  bool ethernet = false;  // ARPHRD_ETHER
  bool up = false;        // IFF_RUNNING
  bool loopback = false;  // IFF_LOOPBACK
  int index = 0;          // the interface index, 0 when the system gave none
  std::vector<NetworkAdapterAddress> unicast;  // in the order the system lists them
};

// 127.0.0.0/8 and ::1.
bool IsLoopbackAddress(const NetworkAdapterAddress& address);
// fe80::/10.
bool IsLinkLocalAddress(const NetworkAdapterAddress& address);

using NetworkAdapterSource = bool (*)(std::vector<NetworkAdapter>* adapters);

// The adapters in the order their interfaces first appear; false when the system call fails or
// memory runs out (the list is then empty).
VEK_API bool ReadNetworkAdapters(std::vector<NetworkAdapter>* adapters);
// Replaces the system as the source of ReadNetworkAdapters; null restores it. For tests.
VEK_API void SetNetworkAdapterSourceForTest(NetworkAdapterSource source);
// True while the system (no test source) answers ReadNetworkAdapters.
bool NetworkAdaptersFromSystem();

}  // namespace vek::platform
