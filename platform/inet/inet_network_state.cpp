// The network state of the Internet layer: a usable interface (up, not loopback, with an address)
// from the adapter list, and a way out (a default route) from the routing table.
#include <vector>

#include "platform/inet/internet.h"
#include "platform/net/net_adapters.h"
#include "platform/net/network_changes.h"
#include "platform/net/routes.h"
#include "platform/system/errors.h"

namespace vek::platform {
namespace {

bool HasUsableInterface() {
  std::vector<NetworkAdapter> adapters;
  if (!ReadNetworkAdapters(&adapters)) return false;
  for (const NetworkAdapter& adapter : adapters) {
    if (!adapter.up) continue;
    for (const NetworkAdapterAddress& address : adapter.unicast)
      if (!IsLoopbackAddress(address)) return true;
  }
  return false;
}

}  // namespace

BOOL InternetGetConnectedState(DWORD* flags, DWORD /*reserved*/) {
  // Every request asks: the answer is kept until rtnetlink reports a change, as reading the
  // adapter list and the routing table costs two netlink dumps.
  const bool fromSystem = NetworkAdaptersFromSystem() && DefaultRouteFromSystem();
  NetworkStateCache& cache = TheNetworkStateCache();
  bool local = false, internet = false;
  if (!fromSystem || !cache.Get(&local, &internet)) {
    local = HasUsableInterface();
    internet = local && HasDefaultRoute();
    if (fromSystem) cache.Store(local, internet);
  }
  if (flags != nullptr) *flags = local ? INTERNET_CONNECTION_LAN : 0;
  if (!internet) SetLastError(ERROR_INTERNET_DISCONNECTED);
  return internet ? TRUE : FALSE;
}

}  // namespace vek::platform
