// The network-event listener's notifications: each writes its lines to the "NetworkEventTrace"
// channel with the network list's values as texts; the machine's connectivity also drives the
// callback dispatch.
#pragma once

#include <string>

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include "platform/inet/inet_network_list.h"

class QELSysTrace;

namespace vek::http {

inline constexpr const char* kNetworkEventTraceName = "NetworkEventTrace";

// The channel, made once while tracing of its name is active; null otherwise (tried again on the
// next call).
VEK_API QELSysTrace* NetworkEventTrace();

// The registry form of an identifier, braces included, upper-case digits.
VEK_API std::u16string GuidText(const GUID& id);
// "network disconnected" for 0, else the names of the set bits among 0x1, 0x20, 0x40, 0x200 and
// 0x400 joined by " | "; empty when none of them is set.
VEK_API std::u16string ConnectivityText(DWORD connectivity);
// The name of a whole network property-change value (1, 2, 4, 16); empty for any other.
VEK_API std::u16string NetworkPropertyChangeText(DWORD change);
// "NLM_CONNECTION_PROPERTY_CHANGE_AUTHENTICATION" for 1; empty for any other.
VEK_API std::u16string ConnectionPropertyChangeText(DWORD change);
// The domain-type and category names (0 to 2), or the value in decimal.
VEK_API std::string DomainTypeText(DWORD type);
VEK_API std::string CategoryText(DWORD category);

// The event interfaces a listener stands for, in the order it subscribes to them.
VEK_API extern const GUID kNetworkConnectionEventsId;
VEK_API extern const GUID kNetworkEventsId;
VEK_API extern const GUID kNetworkListManagerEventsId;

// Writes the notifications' lines; ConnectivityChanged then runs the callback dispatch.
class VEK_API NetworkEventTraceSink final : public vek::platform::NetworkEventSink {
 public:
  void ConnectivityChanged(DWORD connectivity) override;
  void NetworkAdded(const GUID& network) override;
  void NetworkDeleted(const GUID& network) override;
  void NetworkConnectivityChanged(const GUID& network, DWORD connectivity) override;
  void NetworkPropertyChanged(const GUID& network, DWORD change) override;
  void NetworkConnectionConnectivityChanged(const GUID& connection, DWORD connectivity) override;
  void NetworkConnectionPropertyChanged(const GUID& connection, DWORD change) override;
};

// The lines of one network and its connections, as a new network is traced.
VEK_API void TraceNetworkDump(QELSysTrace* trace, const vek::platform::NetworkEntry& network);

}  // namespace vek::http
