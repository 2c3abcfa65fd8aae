// getifaddrs implementation of the adapter list: AF_PACKET entries give the physical address,
// the hardware type and the running flag, AF_INET and AF_INET6 entries the unicast addresses.
#include "platform/net/net_adapters.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

namespace vek::platform {

namespace {

// Builds a list of network adapters, one record per interface name, and classifies their
// addresses. ReadNetworkAdapters asks the source stored here, or the system when it is null. The
// system reader walks the getifaddrs list, where one interface appears once per address, and
// merges those entries into the record of that name. The address checks work on the records alone.
std::atomic<NetworkAdapterSource> g_source{nullptr};

// Finds the record by name or appends a new one. The reference points into the vector, so a later
// append may invalidate it; the caller fetches it anew for each entry.
NetworkAdapter& AdapterNamed(std::vector<NetworkAdapter>* adapters, const char* name) {
  for (NetworkAdapter& a : *adapters)
    if (a.name == name) return a;
  adapters->emplace_back();
  adapters->back().name = name;
  return adapters->back();
}

bool ReadSystemAdapters(std::vector<NetworkAdapter>* adapters) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  // Freed also when a record cannot be allocated on the way.
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    NetworkAdapter& adapter = AdapterNamed(adapters, entry->ifa_name);
    // The flags are read before the null address check, so an interface without an address still
    // gets its record and state.
    if ((entry->ifa_flags & IFF_RUNNING) != 0) adapter.up = true;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) adapter.loopback = true;
    if (entry->ifa_addr == nullptr) continue;
    switch (entry->ifa_addr->sa_family) {
      case AF_PACKET: {
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        adapter.ethernet = link->sll_hatype == ARPHRD_ETHER;
        adapter.index = link->sll_ifindex;
        // A hardware address longer than the record's array is cut to the array's size, so the
        // copy cannot overrun it.
        adapter.physicalLength = link->sll_halen < sizeof adapter.physical ? link->sll_halen : sizeof adapter.physical;
        std::memcpy(adapter.physical, link->sll_addr, adapter.physicalLength);
        break;
      }
      case AF_INET: {
        NetworkAdapterAddress address;
        address.family = 2;
        std::memcpy(address.bytes, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
        adapter.unicast.push_back(address);
        break;
      }
      case AF_INET6: {
        NetworkAdapterAddress address;
        // Records use the Windows family numbers, 2 and 23, while Linux's AF_INET6 is 10. Compare
        // with these numbers, not with the system constants.
        address.family = 23;
        std::memcpy(address.bytes, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, 16);
        adapter.unicast.push_back(address);
        break;
      }
      default: break;
    }
  }
  return true;
}

}  // namespace

bool IsLoopbackAddress(const NetworkAdapterAddress& address) {
  if (address.family == 2) return address.bytes[0] == 127;
  static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return address.family == 23 && std::memcmp(address.bytes, kLoopback6, 16) == 0;
}

bool IsLinkLocalAddress(const NetworkAdapterAddress& address) {
  // Tests the ten-bit prefix fe80::/10: a second byte from 0x80 to 0xBF passes, and 0xC0 does not.
  return address.family == 23 && address.bytes[0] == 0xFE && (address.bytes[1] & 0xC0) == 0x80;
}

bool ReadNetworkAdapters(std::vector<NetworkAdapter>* adapters) {
  adapters->clear();
  const NetworkAdapterSource source = g_source.load(std::memory_order_acquire);
  try {
    if (source != nullptr ? source(adapters) : ReadSystemAdapters(adapters)) return true;
  } catch (const std::bad_alloc&) {
  }
  // Reached when the source answers false or memory runs out; clearing again keeps a half-filled
  // list from the caller.
  adapters->clear();
  return false;
}

void SetNetworkAdapterSourceForTest(NetworkAdapterSource source) { g_source.store(source, std::memory_order_release); }

bool NetworkAdaptersFromSystem() { return g_source.load(std::memory_order_acquire) == nullptr; }

}  // namespace vek::platform
