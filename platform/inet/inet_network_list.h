// The machine's networks as a network list sees them, from the adapter list and the routing
// table, and a listener that reports their changes as rtnetlink announces them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace vek::platform {

// Connectivity bits (NLM_CONNECTIVITY). A network is local in a family when it has an address of
// it that is neither loop-back nor link-local, on the internet when that family also has a
// default route; an up network with neither has "no traffic" (IPv4 bit only).
inline constexpr DWORD NLM_CONNECTIVITY_DISCONNECTED = 0;
inline constexpr DWORD NLM_CONNECTIVITY_IPV4_NOTRAFFIC = 0x1;
inline constexpr DWORD NLM_CONNECTIVITY_IPV6_NOTRAFFIC = 0x2;
inline constexpr DWORD NLM_CONNECTIVITY_IPV4_SUBNET = 0x10;
inline constexpr DWORD NLM_CONNECTIVITY_IPV4_LOCALNETWORK = 0x20;
inline constexpr DWORD NLM_CONNECTIVITY_IPV4_INTERNET = 0x40;
inline constexpr DWORD NLM_CONNECTIVITY_IPV6_SUBNET = 0x100;
inline constexpr DWORD NLM_CONNECTIVITY_IPV6_LOCALNETWORK = 0x200;
inline constexpr DWORD NLM_CONNECTIVITY_IPV6_INTERNET = 0x400;

inline constexpr DWORD NLM_NETWORK_PROPERTY_CHANGE_CONNECTION = 1;
inline constexpr DWORD NLM_NETWORK_PROPERTY_CHANGE_DESCRIPTION = 2;
inline constexpr DWORD NLM_NETWORK_PROPERTY_CHANGE_NAME = 4;
inline constexpr DWORD NLM_NETWORK_PROPERTY_CHANGE_ICON = 8;
inline constexpr DWORD NLM_NETWORK_PROPERTY_CHANGE_CATEGORY_VALUE = 16;
inline constexpr DWORD NLM_CONNECTION_PROPERTY_CHANGE_AUTHENTICATION = 1;

// One connection of a network: here the network's interface itself.
struct NetworkConnectionEntry {
  GUID connectionId{};
  GUID adapterId{};
  DWORD connectivity = 0;
  DWORD domainType = 0;  // NLM_DOMAIN_TYPE_NON_DOMAIN_NETWORK
};

// One network: an interface that is not loop-back. Its ids are GUID forms of the interface index
// (first field) and its physical address (last six bytes); the second field tells network (0),
// connection (1) and adapter (2) apart.
struct NetworkEntry {
  GUID networkId{};
  std::string name;         // the interface name
  std::string description;  // the interface name as well: Linux keeps no other
  DWORD connectivity = 0;
  DWORD category = 0;    // NLM_NETWORK_CATEGORY_PUBLIC
  DWORD domainType = 0;  // NLM_DOMAIN_TYPE_NON_DOMAIN_NETWORK
  bool up = false;
  std::vector<NetworkConnectionEntry> connections;
};

struct NetworkListState {
  DWORD connectivity = 0;  // the machine's: the local and internet bits of all its networks
  std::vector<NetworkEntry> networks;
};

// Reads the networks from the adapter list (its test source included) and the default routes;
// false (with an empty state) when the adapter list or, with an interface up, the routes cannot
// be read.
VEK_API bool ReadNetworkList(NetworkListState* state);
// The network of that id as it is now; false when there is none or the list cannot be read.
VEK_API bool FindNetwork(const GUID& id, NetworkEntry* network);

// Receives the changes a listener finds; called on the listener's thread, one at a time.
class VEK_API NetworkEventSink {
 public:
  virtual ~NetworkEventSink();
  virtual void ConnectivityChanged(DWORD connectivity) = 0;
  virtual void NetworkAdded(const GUID& network) = 0;
  virtual void NetworkDeleted(const GUID& network) = 0;
  virtual void NetworkConnectivityChanged(const GUID& network, DWORD connectivity) = 0;
  virtual void NetworkPropertyChanged(const GUID& network, DWORD change) = 0;
  virtual void NetworkConnectionConnectivityChanged(const GUID& connection, DWORD connectivity) = 0;
  virtual void NetworkConnectionPropertyChanged(const GUID& connection, DWORD change) = 0;
};

// Tells sink every difference from before to after: deleted networks, added ones, name changes,
// network and connection connectivity, and last the machine's connectivity.
VEK_API void ReportNetworkChanges(const NetworkListState& before, const NetworkListState& after,
                                  NetworkEventSink& sink);

// A thread reading a NETLINK_ROUTE socket bound to the link, address and route groups; after each
// buffer that touches them it reads the network list again and reports the differences to its
// sink. Stopped through an eventfd. Not copyable; destroying it stops it.
class VEK_API NetworkEventListener {
 public:
  // Subscribes (socket, eventfd, the starting state) and starts the thread: S_OK with *listener
  // set, or the failure as an HRESULT (nothing runs then). sink must outlive the listener.
  static HRESULT Start(NetworkEventSink* sink, std::unique_ptr<NetworkEventListener>* listener);
  // Start in two steps, for a caller that writes something between the subscription and the
  // first report: Subscribe (nothing is reported yet; changes from then on are kept in the
  // socket), then Run, which starts the thread (S_OK, or the failure; once only).
  static HRESULT Subscribe(NetworkEventSink* sink, std::unique_ptr<NetworkEventListener>* listener);
  HRESULT Run();
  ~NetworkEventListener();
  NetworkEventListener(const NetworkEventListener&) = delete;
  NetworkEventListener& operator=(const NetworkEventListener&) = delete;

  // Ends the thread and waits for it; nothing the second time. Not from the sink's own calls.
  void Stop();
  // The socket's netlink port id, as a subscription cookie.
  uint32_t Cookie() const { return m_cookie; }

  struct Impl;

 private:
  explicit NetworkEventListener(std::unique_ptr<Impl> impl, uint32_t cookie);
  std::unique_ptr<Impl> m_impl;
  uint32_t m_cookie;
};

// Wakes every running listener as if rtnetlink had announced a change: tests that replace the
// adapter list and the routes use it. Returns how many listeners were woken.
VEK_API int SignalNetworkChangeForTest();
// While set, Start fails as a refused subscription would (E_FAIL). For tests.
VEK_API void SetNetworkSubscriptionFailureForTest(bool fail);

}  // namespace vek::platform
