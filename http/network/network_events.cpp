// The network-event trace: texts of the network list's values, the notification lines, the
// dump of a new network, and the channel made once.
#include "http/network/network_events.h"

#include <atomic>

#include <veksys/trace.h>

#include "http/network/network_jobs.h"
#include "platform/inet/inet_headers.h"
#include "platform/text/format.h"

namespace vek::http {
namespace {

using vek::platform::NetworkConnectionEntry;
using vek::platform::NetworkEntry;

// Turns notifications about network changes into lines on a trace channel. Each
// NetworkEventTraceSink method asks NetworkEventTrace for the channel, converts identifiers and
// numeric values with the text functions, and writes its line; most then close the event with a
// separator. An added network is also looked up and dumped with its connections. A change of the
// machine's connectivity goes on to DispatchNetworkConnectivity whether or not the channel is on.
// The one shared state is this pointer, which starts null and, once set, is not replaced or
// cleared here, so callers can keep using the channel they got.
std::atomic<QELSysTrace*> g_trace{nullptr};

constexpr char kSeparator[] =
    "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";
// The array's size counts the terminating null, hence 93 for 92 marks.
static_assert(sizeof kSeparator == 93, "the separator is 92 marks");

const char* TruthText(bool value) { return value ? "TRUE" : "FALSE"; }

// Clears the two no-traffic bits and tests what is left, so an interface that is up without
// traffic counts as not connected, as does 0. With IPv4 no-traffic as 0x1, the value 0x1 gives
// false and 0x21 gives true.
bool IsConnected(DWORD connectivity) {
  return (connectivity & ~(vek::platform::NLM_CONNECTIVITY_IPV4_NOTRAFFIC | vek::platform::NLM_CONNECTIVITY_IPV6_NOTRAFFIC)) != 0;
}
bool IsConnectedToInternet(DWORD connectivity) {
  return (connectivity & (vek::platform::NLM_CONNECTIVITY_IPV4_INTERNET | vek::platform::NLM_CONNECTIVITY_IPV6_INTERNET)) != 0;
}

// Passes the marks as an argument to "%s" rather than as the format itself. Accepts a null
// channel.
void Separator(QELSysTrace* trace) {
  if (trace != nullptr) trace->Info("%s", kSeparator);
}

// One event line and the separator; nothing while the channel is off.
template <class... Args>
void EventLine(const char* format, Args... args) {
  // Fetches the channel once, so the event line and its separator go to the same one. Callers pass
  // c_str() of temporary strings; these live until the end of the calling statement, which covers
  // the Info call here.
  QELSysTrace* trace = NetworkEventTrace();
  if (trace == nullptr) return;
  trace->Info(format, args...);
  Separator(trace);
}

}  // namespace

// The header's extern declarations give these constants external linkage; without that include,
// const at namespace scope would make them local to this file. The three identifiers differ in the
// last digit of their first field alone.
const GUID kNetworkConnectionEventsId = {0xDCB00007, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
const GUID kNetworkEventsId = {0xDCB00004, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
const GUID kNetworkListManagerEventsId = {0xDCB00001, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};

QELSysTrace* NetworkEventTrace() {
  // The acquire load pairs with the release in the exchange below, so a thread that sees the
  // pointer also sees the finished channel behind it.
  QELSysTrace* trace = g_trace.load(std::memory_order_acquire);
  if (trace != nullptr) return trace;
  // Several threads may get here at once: the slot keeps the first channel, the others are deleted.
  QELSysTrace* slot = nullptr;
  QELSysTraceCreate__(&slot, kNetworkEventTraceName);
  // Nothing is stored when no channel was made, which is what lets a later call try again.
  if (slot == nullptr) return nullptr;
  QELSysTrace* expected = nullptr;
  // Succeeds just for the thread that finds the slot still null. On failure the exchange loads the
  // winner's pointer into expected. The strong form cannot fail spuriously, so expected is not
  // null when it is returned below.
  if (g_trace.compare_exchange_strong(expected, slot, std::memory_order_acq_rel)) return slot;
  // Destroys this thread's own surplus channel, which was never published, so no other thread can
  // be holding it.
  QELSysTraceDestroy__(&slot);
  return expected;
}

std::u16string GuidText(const GUID& id) {
  // The text takes 38 characters: 32 digits, 4 hyphens and 2 braces. With the terminating null
  // that is 39, which fits in 40.
  char16_t text[40];
  vek::platform::FormatWide(text, 40, u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1, id.Data2,
                            id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
                            id.Data4[6], id.Data4[7]);
  return text;
}

std::u16string ConnectivityText(DWORD connectivity) {
  // Zero has no bits for the loop to find, so it needs its own text.
  if (connectivity == 0) return u"network disconnected";
  static const struct {
    DWORD bit;
    const char16_t* text;
  } kBits[] = {
      {0x0001, u"network no traffic"},
      {0x0020, u"IPv4 local connectivity"},
      {0x0040, u"IPv4 internet connectivity"},
      {0x0200, u"IPv6 local connectivity"},
      {0x0400, u"IPv6 internet connectivity"},
  };
  std::u16string text;
  for (const auto& entry : kBits) {
    if ((connectivity & entry.bit) == 0) continue;
    // The separator goes in front of each name but the first, so none trails. For example 0x0440
    // matches two entries and gives "IPv4 internet connectivity | IPv6 internet connectivity", in
    // table order.
    if (!text.empty()) text += u" | ";
    text += entry.text;
  }
  return text;
}

std::u16string NetworkPropertyChangeText(DWORD change) {
  // Compares the whole value, unlike ConnectivityText, which tests bits: a combination such as 3
  // (1 and 2 together) falls to the default and gives an empty text.
  switch (change) {
    case 1: return u"NLM_NETWORK_PROPERTY_CHANGE_CONNECTION";
    case 2: return u"NLM_NETWORK_PROPERTY_CHANGE_DESCRIPTION";
    case 4: return u"NLM_NETWORK_PROPERTY_CHANGE_NAME";
    case 16: return u"NLM_NETWORK_PROPERTY_CHANGE_CATEGORY_VALUE";
    default: return u"";
  }
}

std::u16string ConnectionPropertyChangeText(DWORD change) {
  return change == 1 ? u"NLM_CONNECTION_PROPERTY_CHANGE_AUTHENTICATION" : u"";
}

std::string DomainTypeText(DWORD type) {
  switch (type) {
    case 0: return "NLM_DOMAIN_TYPE_NON_DOMAIN_NETWORK";
    case 1: return "NLM_DOMAIN_TYPE_DOMAIN_NETWORK";
    case 2: return "NLM_DOMAIN_TYPE_DOMAIN_AUTHENTICATED";
    // The cast to int makes the decimal signed, so 0xFFFFFFFF is written as -1.
    default: return std::to_string(static_cast<int>(type));
  }
}

std::string CategoryText(DWORD category) {
  switch (category) {
    case 0: return "NLM_NETWORK_CATEGORY_PUBLIC";
    case 1: return "NLM_NETWORK_CATEGORY_PRIVATE";
    case 2: return "NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED";
    default: return std::to_string(static_cast<int>(category));
  }
}

// Writes no separator of its own; NetworkAdded adds it after the dump. In the formats %S goes with
// the UTF-16 texts and %s with the narrow ones, and a changed argument type needs the matching
// letter.
void TraceNetworkDump(QELSysTrace* trace, const NetworkEntry& network) {
  if (trace == nullptr) return;
  // The entry holds its name and description as narrow text, so both are converted to UTF-16 for
  // the %S lines below.
  const std::u16string name = vek::platform::inet::Utf16FromUtf8(network.name);
  const std::u16string description = vek::platform::inet::Utf16FromUtf8(network.description);
  trace->Info("Network Name                   : %S", name.c_str());
  trace->Info("Network Description            : %S", description.c_str());
  trace->Info("Connected to Network          : %s", TruthText(IsConnected(network.connectivity)));
  trace->Info("Connected to Internet          : %s", TruthText(IsConnectedToInternet(network.connectivity)));
  trace->Info("Network Connectivity bitmask           : 0x%08x %S", network.connectivity,
              ConnectivityText(network.connectivity).c_str());
  trace->Info("Network domain type: ");
  trace->Info("%s", DomainTypeText(network.domainType).c_str());
  trace->Info("Network Category: ");
  trace->Info("%s", CategoryText(network.category).c_str());
  trace->Info("Network Id                     : %S", GuidText(network.networkId).c_str());
  // Each connection reports its own connectivity and domain type, which are read from the
  // connection and not from the network. A network without connections ends after its identifier
  // line.
  for (const NetworkConnectionEntry& connection : network.connections) {
    trace->Info("    Connection Id              : %S", GuidText(connection.connectionId).c_str());
    trace->Info("    Adapter Id                 : %S", GuidText(connection.adapterId).c_str());
    trace->Info("    Connected to Network       : %s", TruthText(IsConnected(connection.connectivity)));
    trace->Info("    Connected to Internet      : %s", TruthText(IsConnectedToInternet(connection.connectivity)));
    trace->Info("    Connectivity bitmask       : 0x%08x (%S)", connection.connectivity,
                ConnectivityText(connection.connectivity).c_str());
    trace->Info("    Connection domain type: ");
    trace->Info("%s", DomainTypeText(connection.domainType).c_str());
  }
}

void NetworkEventTraceSink::ConnectivityChanged(DWORD connectivity) {
  if (QELSysTrace* trace = NetworkEventTrace())
    trace->Info("EVENT: New machine connectivity : %08x %S", connectivity, ConnectivityText(connectivity).c_str());
  // Stands outside the if above, so the callbacks are dispatched even when the channel is off. The
  // trace line comes first, which puts it ahead of anything the dispatch itself may trace.
  DispatchNetworkConnectivity(connectivity);
}

void NetworkEventTraceSink::NetworkAdded(const GUID& network) {
  // Does not use EventLine, because the dump has to come between the event line and the separator.
  // With the channel off it returns before the network is looked up.
  QELSysTrace* trace = NetworkEventTrace();
  if (trace == nullptr) return;
  trace->Info("EVENT: Network added : %S", GuidText(network).c_str());
  NetworkEntry entry;
  // The notification carries just the identifier, so the details are looked up now. If the lookup
  // fails, the event line and the separator are still written, without a dump.
  if (vek::platform::FindNetwork(network, &entry)) TraceNetworkDump(trace, entry);
  Separator(trace);
}

void NetworkEventTraceSink::NetworkDeleted(const GUID& network) {
  EventLine("EVENT: Network deleted : %S", GuidText(network).c_str());
}

void NetworkEventTraceSink::NetworkConnectivityChanged(const GUID& network, DWORD connectivity) {
  EventLine("EVENT: Network connectivity changed : %S to %08x(%S)", GuidText(network).c_str(), connectivity,
            ConnectivityText(connectivity).c_str());
}

void NetworkEventTraceSink::NetworkPropertyChanged(const GUID& network, DWORD change) {
  // A change value without a name leaves the part after the hyphen empty; the number itself is not
  // written.
  EventLine("EVENT: Network property changed : %S - %S", GuidText(network).c_str(),
            NetworkPropertyChangeText(change).c_str());
}

void NetworkEventTraceSink::NetworkConnectionConnectivityChanged(const GUID& connection, DWORD connectivity) {
  EventLine("EVENT: Network connection connectivity changed : %S to %08x (%S)", GuidText(connection).c_str(),
            connectivity, ConnectivityText(connectivity).c_str());
}

void NetworkEventTraceSink::NetworkConnectionPropertyChanged(const GUID& connection, DWORD change) {
  EventLine("EVENT: Network connection property changed : %S - %S", GuidText(connection).c_str(),
            ConnectionPropertyChangeText(change).c_str());
}

}  // namespace vek::http
