// The network list over fake adapters and a fake route source, the differences it reports, its
// listener woken as rtnetlink would wake it, and the change decoder over buffers built here.
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/inet/inet_network_list.h"
#include "platform/net/net_adapters.h"
#include "platform/net/routes.h"

namespace vek::platform {
namespace {

// Runs the network list, its change report and the netlink decoders on invented data instead of
// the machine's interfaces. Tests fill the globals below, and FakeAdapters and FakeRoute,
// installed by the fixture, hand them to ReadNetworkList. Two such readings, compared by
// ReportNetworkChanges or by a running listener, become calls on a Recorder, whose text lines are
// checked in order. The lock is there because the listener reads the fakes while the test thread
// goes on. The decoder tests at the end use none of this and build their message buffers by hand.
std::mutex g_fakeLock;
std::vector<NetworkAdapter> g_adapters;
bool g_defaultRoute = false;
bool g_adaptersFail = false;

bool FakeAdapters(std::vector<NetworkAdapter>* adapters) {
  std::lock_guard lock(g_fakeLock);
  // A failing read leaves the caller's vector as it was, so what ReadNetworkList returns then is
  // its own doing.
  if (g_adaptersFail) return false;
  *adapters = g_adapters;
  return true;
}
bool FakeRoute() {
  std::lock_guard lock(g_fakeLock);
  return g_defaultRoute;
}

NetworkAdapterAddress Address(std::vector<unsigned char> bytes) {
  NetworkAdapterAddress address;
  // The length alone picks the family: the four bytes of kLan give 2, the sixteen of kGlobal6 give
  // 23.
  address.family = bytes.size() == 4 ? 2 : 23;
  std::memcpy(address.bytes, bytes.data(), bytes.size());
  return address;
}

const std::vector<unsigned char> kLan = {192, 168, 1, 5};
const std::vector<unsigned char> kLoop = {127, 0, 0, 1};
const std::vector<unsigned char> kGlobal6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const std::vector<unsigned char> kLinkLocal6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

NetworkAdapter Adapter(const char* name, int index, bool up, std::vector<std::vector<unsigned char>> addresses,
                       bool loopback = false) {
  NetworkAdapter adapter;
  adapter.name = name;
  adapter.index = index;
  adapter.up = up;
  adapter.loopback = loopback;
  // The last byte is the index cut to eight bits, so adapters with small indexes get different
  // addresses; index 0x1234 ends in 0x34.
  const unsigned char mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, static_cast<unsigned char>(index)};
  std::memcpy(adapter.physical, mac, 6);
  adapter.physicalLength = 6;
  adapter.ethernet = true;
  for (const auto& bytes : addresses) adapter.unicast.push_back(Address(bytes));
  return adapter;
}

class FakeNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    SetNetworkAdapterSourceForTest(&FakeAdapters);
    SetDefaultRouteSourceForTest(&FakeRoute);
  }
  // The sources go back first and the shared state is emptied after, so the next test starts
  // without adapters, route or failures. An armed route dump failure that nothing used is cleared
  // here too.
  void TearDown() override {
    SetNetworkAdapterSourceForTest(nullptr);
    SetDefaultRouteSourceForTest(nullptr);
    FailRouteDumpsForTest(0);
    std::lock_guard lock(g_fakeLock);
    g_adapters.clear();
    g_defaultRoute = false;
    g_adaptersFail = false;
  }
  // Replaces adapters and route under one hold of the lock. It leaves g_adaptersFail alone, and a
  // caller must not hold g_fakeLock, since std::mutex cannot be locked twice by one thread.
  static void Set(std::vector<NetworkAdapter> adapters, bool route) {
    std::lock_guard lock(g_fakeLock);
    g_adapters = std::move(adapters);
    g_defaultRoute = route;
  }
};

// The table pins how the value is built. A LAN address gives 0x20 and the default route adds 0x40,
// so 0x60; a global IPv6 address adds 0x200 and 0x400 in the same way, so both make 0x660. A
// loop-back adapter yields no network, while one that is down is still listed, with 0. An idle
// network's 0x1 is not mixed into the machine's value: 0x1 beside 0x20 gives 0x20.
TEST_F(FakeNetwork, ConnectivityComesFromTheAddressesOfUpInterfacesAndTheDefaultRoute) {
  struct Case {
    const char* what;
    std::vector<NetworkAdapter> adapters;
    bool route;
    DWORD machine;
    std::vector<DWORD> networks;
  } cases[] = {
      {"nothing", {}, true, 0, {}},
      {"loop-back only", {Adapter("lo", 1, true, {kLoop}, true)}, true, 0, {}},
      {"down with an address", {Adapter("eth0", 2, false, {kLan})}, true, 0, {0}},
      {"up without an address", {Adapter("eth0", 2, true, {})}, true, 0x1, {0x1}},
      {"link-local IPv6 only", {Adapter("eth0", 2, true, {kLinkLocal6})}, true, 0x1, {0x1}},
      {"IPv4 local", {Adapter("eth0", 2, true, {kLan})}, false, 0x20, {0x20}},
      {"IPv4 internet", {Adapter("eth0", 2, true, {kLan, kLinkLocal6})}, true, 0x60, {0x60}},
      {"both families", {Adapter("eth0", 2, true, {kLan, kGlobal6})}, true, 0x660, {0x660}},
      {"IPv6 local", {Adapter("eth0", 2, true, {kGlobal6})}, false, 0x200, {0x200}},
      {"one idle beside one local",
       {Adapter("eth0", 2, true, {}), Adapter("eth1", 3, true, {kLan})},
       false,
       0x20,
       {0x1, 0x20}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Set(c.adapters, c.route);
    NetworkListState state;
    ASSERT_TRUE(ReadNetworkList(&state));
    EXPECT_EQ(state.connectivity, c.machine);
    // Asserted rather than expected, because the loop below indexes state.networks by the expected
    // count.
    ASSERT_EQ(state.networks.size(), c.networks.size());
    for (size_t i = 0; i < c.networks.size(); ++i) {
      EXPECT_EQ(state.networks[i].connectivity, c.networks[i]) << i;
      ASSERT_EQ(state.networks[i].connections.size(), 1u);
      EXPECT_EQ(state.networks[i].connections[0].connectivity, c.networks[i]);
    }
  }
}

// The three ids of one adapter differ in Data2 alone: 0 for the network, 1 for its connection, 2
// for the adapter. Data1 is the index, and the last six bytes of Data4 are the physical address.
TEST_F(FakeNetwork, IdsComeFromTheIndexAndThePhysicalAddressAndTellTheirKindsApart) {
  Set({Adapter("eth0", 0x1234, true, {kLan})}, false);
  NetworkListState state;
  ASSERT_TRUE(ReadNetworkList(&state));
  ASSERT_EQ(state.networks.size(), 1u);
  const NetworkEntry& network = state.networks[0];
  EXPECT_EQ(network.name, "eth0");
  EXPECT_EQ(network.description, "eth0");
  EXPECT_EQ(network.category, 0u);
  EXPECT_EQ(network.domainType, 0u);
  const GUID expected = {0x1234, 0, 0, {0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x34}};
  EXPECT_TRUE(network.networkId == expected);
  GUID connection = expected, adapter = expected;
  connection.Data2 = 1;
  adapter.Data2 = 2;
  EXPECT_TRUE(network.connections[0].connectionId == connection);
  EXPECT_TRUE(network.connections[0].adapterId == adapter);

  NetworkEntry found;
  EXPECT_TRUE(FindNetwork(expected, &found));
  EXPECT_EQ(found.name, "eth0");
  // The connection's id matches the network's in all but Data2, so this lookup fails only if the
  // kind is compared as well.
  EXPECT_FALSE(FindNetwork(connection, &found));
}

TEST_F(FakeNetwork, AnUnreadableAdapterListGivesAnEmptyStateAndFindsNothing) {
  Set({Adapter("eth0", 2, true, {kLan})}, true);
  {
    std::lock_guard lock(g_fakeLock);
    g_adaptersFail = true;
  }
  NetworkListState state;
  // A leftover value from an earlier reading, to show that a failed one clears the state and does
  // not merely return false.
  state.connectivity = 0x60;
  EXPECT_FALSE(ReadNetworkList(&state));
  EXPECT_EQ(state.connectivity, 0u);
  EXPECT_TRUE(state.networks.empty());
  NetworkEntry found;
  // The id eth0 would have if the list could be read: index 2, and a physical address ending in 2.
  EXPECT_FALSE(FindNetwork(GUID{2, 0, 0, {0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 2}}, &found));
}

TEST_F(FakeNetwork, AnUnansweredRouteDumpMakesTheListUnreadable) {
  Set({Adapter("eth0", 2, true, {kLan})}, true);
  // Two failures for two calls: ReadNetworkList below uses one and FindNetwork the other. The
  // count is then 0, and the next reading succeeds with 0x60.
  FailRouteDumpsForTest(2);
  NetworkListState state;
  // Not a network without internet: nothing is known of its routes.
  EXPECT_FALSE(ReadNetworkList(&state));
  EXPECT_EQ(state.connectivity, 0u);
  EXPECT_TRUE(state.networks.empty());
  NetworkEntry found;
  EXPECT_FALSE(FindNetwork(GUID{2, 0, 0, {0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 2}}, &found));
  EXPECT_EQ(RouteDumpFailuresLeftForTest(), 0);
  ASSERT_TRUE(ReadNetworkList(&state));
  EXPECT_EQ(state.connectivity, 0x60u);
  // Without an up interface the routes are not asked: the list reads.
  Set({Adapter("eth0", 2, false, {kLan})}, true);
  // Armed but not to be used: had this reading asked for the routes, it would have failed.
  FailRouteDumpsForTest(1);
  EXPECT_TRUE(ReadNetworkList(&state));
  EXPECT_EQ(state.networks.size(), 1u);
  FailRouteDumpsForTest(0);
}

// Records the notifications as text lines.
class Recorder : public NetworkEventSink {
 public:
  // Ids are shortened to Data1, the adapter's index, and connection lines add Data2. Connectivity
  // is written in hex without a prefix and property changes in decimal, so "connection 2.1 60" is
  // adapter 2, kind 1, value 0x60.
  void ConnectivityChanged(DWORD value) override { Add("machine " + Hex(value)); }
  void NetworkAdded(const GUID& id) override { Add("added " + std::to_string(id.Data1)); }
  void NetworkDeleted(const GUID& id) override { Add("deleted " + std::to_string(id.Data1)); }
  void NetworkConnectivityChanged(const GUID& id, DWORD value) override {
    Add("network " + std::to_string(id.Data1) + " " + Hex(value));
  }
  void NetworkPropertyChanged(const GUID& id, DWORD change) override {
    Add("property " + std::to_string(id.Data1) + " " + std::to_string(change));
  }
  void NetworkConnectionConnectivityChanged(const GUID& id, DWORD value) override {
    Add("connection " + std::to_string(id.Data1) + "." + std::to_string(id.Data2) + " " + Hex(value));
  }
  void NetworkConnectionPropertyChanged(const GUID& id, DWORD change) override {
    Add("connection property " + std::to_string(id.Data1) + " " + std::to_string(change));
  }

  // Returns a copy made under the lock, so a test can compare it while the listener may still be
  // adding lines.
  std::vector<std::string> Lines() {
    std::lock_guard lock(m_lock);
    return m_lines;
  }
  // Waits (at most 20 s) until a line equal to line was recorded.
  bool WaitFor(const std::string& line) {
    std::unique_lock lock(m_lock);
    // The predicate runs before the first sleep and looks through the whole record. A line that
    // came earlier therefore ends the wait at once, and a test must wait for text that was not
    // recorded before.
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const std::string& l : m_lines)
        if (l == line) return true;
      return false;
    });
  }

 private:
  static std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
  }
  void Add(std::string line) {
    std::lock_guard lock(m_lock);
    m_lines.push_back(std::move(line));
    m_changed.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};

// A network that comes or goes gives one line and then the machine's, with no connectivity line of
// its own. A change in a network that stays gives the network's line, its connection's, then the
// machine's. A renamed adapter keeps index and physical address, hence its id, so it is a property
// change and not a deletion and an addition.
TEST_F(FakeNetwork, ChangesAreReportedNetworksFirstAndTheMachineLast) {
  struct Case {
    const char* what;
    std::vector<NetworkAdapter> before, after;
    bool routeBefore, routeAfter;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing changed", {Adapter("eth0", 2, true, {kLan})}, {Adapter("eth0", 2, true, {kLan})}, true, true, {}},
      {"a network comes with an address",
       {},
       {Adapter("eth0", 2, true, {kLan})},
       false,
       false,
       {"added 2", "machine 20"}},
      {"the route comes",
       {Adapter("eth0", 2, true, {kLan})},
       {Adapter("eth0", 2, true, {kLan})},
       false,
       true,
       {"network 2 60", "connection 2.1 60", "machine 60"}},
      {"the network goes",
       {Adapter("eth0", 2, true, {kLan}), Adapter("eth1", 3, false, {})},
       {Adapter("eth1", 3, false, {})},
       true,
       true,
       {"deleted 2", "machine 0"}},
      {"renamed",
       {Adapter("eth0", 2, false, {})},
       {Adapter("lan0", 2, false, {})},
       false,
       false,
       {"property 2 4"}},
      {"the address goes, the link stays up",
       {Adapter("eth0", 2, true, {kLan})},
       {Adapter("eth0", 2, true, {})},
       false,
       false,
       {"network 2 1", "connection 2.1 1", "machine 1"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    NetworkListState before, after;
    Set(c.before, c.routeBefore);
    ASSERT_TRUE(ReadNetworkList(&before));
    // The fakes are switched between the two readings, so before and after are complete states
    // that no longer depend on the globals.
    Set(c.after, c.routeAfter);
    ASSERT_TRUE(ReadNetworkList(&after));
    Recorder recorder;
    ReportNetworkChanges(before, after, recorder);
    EXPECT_EQ(recorder.Lines(), c.lines);
  }
}

TEST_F(FakeNetwork, TheListenerReportsWhatChangedSinceItsStartWhenWoken) {
  // Set before Start, because the state at the start is what the first report is compared with:
  // from an empty list, eth0 shows up as "added 2".
  Set({}, false);
  Recorder recorder;
  // Declared after recorder and so destroyed before it, which keeps the sink alive as long as the
  // listener.
  std::unique_ptr<NetworkEventListener> listener;
  ASSERT_EQ(NetworkEventListener::Start(&recorder, &listener), S_OK);
  ASSERT_NE(listener, nullptr);
  EXPECT_NE(listener->Cookie(), 0u);  // the kernel's port id

  Set({Adapter("eth0", 2, true, {kLan})}, true);
  EXPECT_GE(SignalNetworkChangeForTest(), 1);
  // The machine's line is the last of a report, so once it is there the exact comparison below
  // cannot run too early.
  ASSERT_TRUE(recorder.WaitFor("machine 60"));
  EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"added 2", "machine 60"}));

  // An unreadable list is no change: nothing is reported, and the state before it is kept.
  {
    std::lock_guard lock(g_fakeLock);
    g_adaptersFail = true;
  }
  SignalNetworkChangeForTest();
  {
    std::lock_guard lock(g_fakeLock);
    g_adaptersFail = false;
    g_defaultRoute = false;
  }
  // The first wake may be handled while the adapters fail or only after they are readable again.
  // Both ways give the same lines, since a failed reading keeps the old state and the route's loss
  // is then reported once.
  SignalNetworkChangeForTest();
  ASSERT_TRUE(recorder.WaitFor("machine 20"));
  EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"added 2", "machine 60", "network 2 20", "connection 2.1 20",
                                                        "machine 20"}));

  // Neither is a route dump that went unanswered: the internet is lost only when the route is.
  {
    std::lock_guard lock(g_fakeLock);
    g_defaultRoute = true;
  }
  SignalNetworkChangeForTest();
  // Waits for the network's line, because "machine 60" is already in the record from the first
  // report and would end the wait at once.
  ASSERT_TRUE(recorder.WaitFor("network 2 60"));
  FailRouteDumpsForTest(1);
  SignalNetworkChangeForTest();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The failure must be used up before the next change is made. If both wakes ended in one
  // reading, that reading would fail and "added 3" would not come.
  while (RouteDumpFailuresLeftForTest() != 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(RouteDumpFailuresLeftForTest(), 0) << "the listener never read the list";
  {
    std::lock_guard lock(g_fakeLock);
    // An adapter that is down and has no address changes no connectivity, so "added 3" stands
    // alone. Had the failed dump counted as a lost route, lines with 20 would come before it.
    g_adapters.push_back(Adapter("eth1", 3, false, {}));
  }
  SignalNetworkChangeForTest();
  ASSERT_TRUE(recorder.WaitFor("added 3"));
  EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"added 2", "machine 60", "network 2 20", "connection 2.1 20",
                                                        "machine 20", "network 2 60", "connection 2.1 60",
                                                        "machine 60", "added 3"}));
  listener->Stop();
  listener->Stop();  // nothing the second time
  EXPECT_EQ(SignalNetworkChangeForTest(), 0);
}

// Covers a missing sink, a missing place for the result and a refused subscription. After these
// the pointer is still null and a signal finds no listener to wake.
TEST_F(FakeNetwork, ARefusedSubscriptionStartsNothing) {
  Recorder recorder;
  std::unique_ptr<NetworkEventListener> listener;
  EXPECT_EQ(NetworkEventListener::Start(nullptr, &listener), E_POINTER);
  EXPECT_EQ(NetworkEventListener::Start(&recorder, nullptr), E_POINTER);
  SetNetworkSubscriptionFailureForTest(true);
  EXPECT_EQ(NetworkEventListener::Start(&recorder, &listener), E_FAIL);
  // Has to be undone here, since TearDown does not reset this switch and a later Start would fail.
  SetNetworkSubscriptionFailureForTest(false);
  EXPECT_EQ(listener, nullptr);
  EXPECT_EQ(SignalNetworkChangeForTest(), 0);
}

// One notification buffer of messages (type, payload length) and an optional end.
std::vector<unsigned char> Notifications(std::vector<std::pair<int, size_t>> messages, int table = RT_TABLE_MAIN) {
  std::vector<unsigned char> buffer;
  for (auto [type, payload] : messages) {
    // The header carries the unpadded length while the message takes up the aligned one. A link
    // payload of 15 bytes gives a length of 31 in a slot of 32, so the decoder has to judge by the
    // length and not by the room.
    const size_t length = NLMSG_LENGTH(payload);
    std::vector<unsigned char> message(NLMSG_ALIGN(length), 0);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(length);
    header.nlmsg_type = static_cast<uint16_t>(type);
    std::memcpy(message.data(), &header, sizeof header);
    // The table is written only where a whole rtmsg fits; a route made too short on purpose keeps
    // zero bytes as payload.
    if ((type == RTM_NEWROUTE || type == RTM_DELROUTE) && payload >= sizeof(rtmsg)) {
      rtmsg route{};
      route.rtm_table = static_cast<unsigned char>(table);
      std::memcpy(message.data() + NLMSG_HDRLEN, &route, sizeof route);
    }
    buffer.insert(buffer.end(), message.begin(), message.end());
  }
  return buffer;
}

// Messages too short for their type and routes outside the main table are passed over, and the
// call still succeeds. An error message makes it return false, yet the link seen before it stays
// in changes.
TEST(NetworkChangeDecoder, TellsLinksAddressesAndMainRoutesApart) {
  struct Case {
    const char* what;
    std::vector<unsigned char> buffer;
    bool ok;
    unsigned changes;
  } cases[] = {
      {"empty", {}, true, 0},
      {"new link", Notifications({{RTM_NEWLINK, sizeof(ifinfomsg)}}), true, kNetworkChangeLink},
      {"deleted link", Notifications({{RTM_DELLINK, sizeof(ifinfomsg)}}), true, kNetworkChangeLink},
      {"link too short", Notifications({{RTM_NEWLINK, sizeof(ifinfomsg) - 1}}), true, 0},
      {"address", Notifications({{RTM_NEWADDR, sizeof(ifaddrmsg)}}), true, kNetworkChangeAddress},
      {"deleted address", Notifications({{RTM_DELADDR, sizeof(ifaddrmsg)}}), true, kNetworkChangeAddress},
      {"address too short", Notifications({{RTM_NEWADDR, sizeof(ifaddrmsg) - 1}}), true, 0},
      {"main route", Notifications({{RTM_NEWROUTE, sizeof(rtmsg)}}), true, kNetworkChangeRoute},
      {"deleted main route", Notifications({{RTM_DELROUTE, sizeof(rtmsg)}}), true, kNetworkChangeRoute},
      {"local route", Notifications({{RTM_NEWROUTE, sizeof(rtmsg)}}, RT_TABLE_LOCAL), true, 0},
      {"route too short", Notifications({{RTM_NEWROUTE, sizeof(rtmsg) - 1}}), true, 0},
      {"neighbour", Notifications({{RTM_NEWNEIGH, 12}}), true, 0},
      {"several",
       Notifications({{RTM_NEWLINK, sizeof(ifinfomsg)}, {RTM_NEWNEIGH, 12}, {RTM_DELADDR, sizeof(ifaddrmsg)}}),
       true,
       kNetworkChangeLink | kNetworkChangeAddress},
      {"error after a link", Notifications({{RTM_NEWLINK, sizeof(ifinfomsg)}, {NLMSG_ERROR, 4}}), false,
       kNetworkChangeLink},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned changes = 0;
    EXPECT_EQ(DecodeNetworkChanges(c.buffer.data(), c.buffer.size(), &changes), c.ok);
    EXPECT_EQ(changes, c.changes);
  }
}

TEST(NetworkChangeDecoder, RefusesLengthsOutsideTheBufferAndSkipsACutMessage) {
  std::vector<unsigned char> buffer = Notifications({{RTM_NEWLINK, sizeof(ifinfomsg)}});
  // The buffer is 32 bytes long, so the lengths tried are 33, one past its end, and 15, one less
  // than a header.
  for (uint32_t length : {static_cast<uint32_t>(buffer.size() + 1), static_cast<uint32_t>(sizeof(nlmsghdr) - 1)}) {
    std::vector<unsigned char> bad = buffer;
    // nlmsg_len is the first field of nlmsghdr, so copying to the start replaces just the length.
    std::memcpy(bad.data(), &length, sizeof length);
    unsigned changes = 0;
    EXPECT_FALSE(DecodeNetworkChanges(bad.data(), bad.size(), &changes)) << length;
    EXPECT_EQ(changes, 0u);
  }
  // A length of exactly the header is a message without payload: nothing to count.
  std::vector<unsigned char> bare(buffer.begin(), buffer.begin() + sizeof(nlmsghdr));
  const uint32_t header = sizeof(nlmsghdr);
  std::memcpy(bare.data(), &header, sizeof header);
  unsigned changes = 0;
  EXPECT_TRUE(DecodeNetworkChanges(bare.data(), bare.size(), &changes));
  EXPECT_EQ(changes, 0u);
  // Less than a header: nothing read.
  EXPECT_TRUE(DecodeNetworkChanges(buffer.data(), sizeof(nlmsghdr) - 1, &changes));
  EXPECT_EQ(changes, 0u);
}

TEST(RouteDumpFamilies, EachDefaultRouteAddsItsFamily) {
  std::vector<unsigned char> buffer;
  // Each family's message is decoded alone first, then both from one buffer, which shows that the
  // second route adds its flag without replacing the first one's.
  for (int family : {AF_INET6, AF_INET}) {
    const size_t length = NLMSG_LENGTH(sizeof(rtmsg));
    std::vector<unsigned char> message(NLMSG_ALIGN(length), 0);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(length);
    header.nlmsg_type = RTM_NEWROUTE;
    std::memcpy(message.data(), &header, sizeof header);
    // Zeroed, so rtm_dst_len is 0: a destination prefix of no bits is what makes this a default
    // route.
    rtmsg route{};
    route.rtm_family = static_cast<unsigned char>(family);
    route.rtm_table = RT_TABLE_MAIN;
    route.rtm_type = RTN_UNICAST;
    std::memcpy(message.data() + NLMSG_HDRLEN, &route, sizeof route);
    unsigned families = 0;
    bool done = false;
    ASSERT_TRUE(DecodeRouteDumpFamilies(message.data(), message.size(), &families, &done));
    EXPECT_EQ(families, family == AF_INET6 ? kRouteFamilyIPv6 : kRouteFamilyIPv4);
    buffer.insert(buffer.end(), message.begin(), message.end());
  }
  unsigned families = 0;
  bool done = false;
  ASSERT_TRUE(DecodeRouteDumpFamilies(buffer.data(), buffer.size(), &families, &done));
  EXPECT_EQ(families, kRouteFamilyIPv4 | kRouteFamilyIPv6);
  // No NLMSG_DONE message was put in the buffer, so the dump is not over yet.
  EXPECT_FALSE(done);
}

}  // namespace
}  // namespace vek::platform
