// The network-event texts, the callback dispatch driven by the machine's connectivity, and the
// trace lines of every notification (in a child process with the channel configured).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <veksys/networkstate.h>

#include "http/network/network_events.h"
#include "http/network/network_jobs.h"
#include "tests/support/probe.h"

namespace vek::http {
namespace {

// Checks the network-event code at three levels: the text functions called directly, the callback
// dispatch driven in this process through NetworkEventTraceSink, and the trace lines of
// network_events_probe run as a child. Registrations and connectivity flags outlive a sink, so the
// Dispatch fixture resets them around each of its tests. Its recorders write into one shared list,
// which shows the order of calls across callbacks. For the child, TraceMessages cuts its standard
// error down to the message texts, which are then compared in full, so an extra or missing line
// fails as well.
TEST(NetworkEventTexts, ConnectivityNamesTheKnownBitsInOrder) {
  // Zero has a text of its own, while a value whose bits are all unnamed gives an empty one. Named
  // bits are joined from the lowest up: 0x661 is 0x1, 0x20, 0x40, 0x200 and 0x400, which makes
  // five names. 0xFFFFF800 has only bits above 0x400, the highest named one, and so stays empty.
  struct Case {
    DWORD value;
    const char16_t* text;
  } cases[] = {
      {0, u"network disconnected"},
      {0x60, u"IPv4 local connectivity | IPv4 internet connectivity"},
      {0x2, u""},
      {0x1, u"network no traffic"},
      {0x10, u""},    // subnet bits have no name
      {0x110, u""},
      {0x661, u"network no traffic | IPv4 local connectivity | IPv4 internet connectivity | IPv6 local connectivity | "
               u"IPv6 internet connectivity"},
      {0x400, u"IPv6 internet connectivity"},
      {0xFFFFF800, u""},
  };
  for (const auto& c : cases) EXPECT_EQ(ConnectivityText(c.value), c.text) << std::hex << c.value;
}

TEST(NetworkEventTexts, PropertyChangesAreNamedByTheirWholeValue) {
  // The value is compared as a whole and not bit by bit: 3 is 1 and 2 together, yet it has no name
  // in either column. Of these values only 1 is named for a connection.
  struct Case {
    DWORD value;
    const char16_t* network;
    const char16_t* connection;
  } cases[] = {
      {0, u"", u""},
      {1, u"NLM_NETWORK_PROPERTY_CHANGE_CONNECTION", u"NLM_CONNECTION_PROPERTY_CHANGE_AUTHENTICATION"},
      {2, u"NLM_NETWORK_PROPERTY_CHANGE_DESCRIPTION", u""},
      {3, u"", u""},
      {4, u"NLM_NETWORK_PROPERTY_CHANGE_NAME", u""},
      {8, u"", u""},
      {16, u"NLM_NETWORK_PROPERTY_CHANGE_CATEGORY_VALUE", u""},
      {17, u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkPropertyChangeText(c.value), c.network) << c.value;
    EXPECT_EQ(ConnectionPropertyChangeText(c.value), c.connection) << c.value;
  }
}

TEST(NetworkEventTexts, DomainTypesCategoriesAndIds) {
  // The last entry is one past the known values: a number without a name is printed as the number
  // itself.
  const char* domains[] = {"NLM_DOMAIN_TYPE_NON_DOMAIN_NETWORK", "NLM_DOMAIN_TYPE_DOMAIN_NETWORK",
                           "NLM_DOMAIN_TYPE_DOMAIN_AUTHENTICATED", "3"};
  const char* categories[] = {"NLM_NETWORK_CATEGORY_PUBLIC", "NLM_NETWORK_CATEGORY_PRIVATE",
                              "NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED", "3"};
  for (DWORD i = 0; i < 4; ++i) {
    EXPECT_EQ(DomainTypeText(i), domains[i]);
    EXPECT_EQ(CategoryText(i), categories[i]);
  }
  EXPECT_EQ(DomainTypeText(0xFFFFFFFF), "-1");  // printed as a signed value
  EXPECT_EQ(GuidText(kNetworkListManagerEventsId), u"{DCB00001-570F-4A9B-8D69-199FDBA5723B}");
  // Small fields are padded with zeros to their full width, so 0xA becomes 0000000A, and the
  // letters are upper case. The first two of the eight trailing bytes form a group of their own.
  EXPECT_EQ(GuidText(GUID{0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 0xFE, 0xFF}}), u"{0000000A-000B-000C-0102-03040506FEFF}");
}

// Records the calls of each registered callback as "<name>.<operation>".
struct Calls {
  std::vector<std::string> lines;
};

// Owns neither the name nor the list, so both must outlive it. Several recorders share one list,
// and the name in front of each entry tells them apart.
class Recording : public QELSysNetworkEventCallback {
 public:
  Recording(const char* name, Calls* calls) : m_name(name), m_calls(calls) {}
  HRESULT OnInternetConnected() override { return Add("InternetConnected"); }
  HRESULT OnNetworkDisconnected() override { return Add("NetworkDisconnected"); }
  HRESULT OnNetworkConnected() override { return Add("NetworkConnected"); }
  HRESULT OnInternetDisconnected() override { return Add("InternetDisconnected"); }

 private:
  HRESULT Add(const char* what) {
    m_calls->lines.push_back(std::string(m_name) + "." + what);
    return E_FAIL;  // not looked at
  }
  const char* m_name;
  Calls* m_calls;
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { ResetNetworkEventsForTest(); }
  // The recorders are locals of the test body and are gone by now, so their registrations have to
  // be dropped before another test sends a notification.
  void TearDown() override { ResetNetworkEventsForTest(); }
  // The calls one machine-connectivity notification makes (the trace channel is off here).
  std::vector<std::string> Notify(DWORD value) {
    // Emptied first, so the returned list holds this notification's calls alone.
    calls.lines.clear();
    // A new sink for each notification is enough, because the flags and the callbacks are not kept
    // in it.
    NetworkEventTraceSink().ConnectivityChanged(value);
    return calls.lines;
  }
  Calls calls;
};

TEST_F(Dispatch, CallbacksFollowTheChangesOfTheNetworkAndInternetFlags) {
  Recording a("A", &calls), b("B", &calls);
  ASSERT_EQ(QELSysAddCallbackToNetworkEvent(&a), S_OK);
  ASSERT_EQ(QELSysAddCallbackToNetworkEvent(&b), S_OK);
  using Lines = std::vector<std::string>;
  // A loss reports the internet before the network, a gain the network before the internet. One
  // operation goes to all callbacks in the order of their registration before the next operation
  // starts.
  const Lines lost = {"A.InternetDisconnected", "B.InternetDisconnected", "A.NetworkDisconnected",
                      "B.NetworkDisconnected"};
  const Lines both = {"A.NetworkConnected", "B.NetworkConnected", "A.InternetConnected", "B.InternetConnected"};
  const Lines network = {"A.NetworkConnected", "B.NetworkConnected"};
  const Lines internet = {"A.InternetConnected", "B.InternetConnected"};
  // The steps depend on each other, since each starts from the flags the earlier ones left; adding
  // or moving one changes what the later ones expect. The subnet values 0x10 and 0x100 count as a
  // network although they have no text. A loss reports both operations even when only the network
  // had come back: 0x10 followed by 0 gives the full list.
  struct Step {
    DWORD value;
    Lines calls;
  } steps[] = {
      {0x60, {}},  // both flags start set
      {0, lost},     {0, {}},         {0x40, both},    {0, lost},     {0x20, network}, {0x60, internet},
      {0x20, {}},  // a drop to local only tells nothing
      {0x1, {}},     {0x2, {}},       {0x20, {}},      {0, lost},     {0x1, {}},       {0x2, {}},
      {0x10, network},  // the flags stayed clear through the no-traffic values
      {0, lost},     {0x200, network}, {0x400, internet}, {0, lost}, {0x100, network}, {0, lost},
      {0x400, both}, {0, lost},       {0x440, both},   {0x660, {}},
  };
  for (const Step& step : steps) EXPECT_EQ(Notify(step.value), step.calls) << std::hex << step.value;
}

TEST_F(Dispatch, ANullRegistrationEndsTheDispatchAndASixthIsRefused) {
  Recording a("A", &calls), b("B", &calls), c("C", &calls), d("D", &calls), e("E", &calls), f("F", &calls);
  ASSERT_EQ(QELSysAddCallbackToNetworkEvent(&a), S_OK);
  // A null registration is accepted and takes a place in the list. The dispatch stops at it, so B,
  // registered successfully behind it, is not called.
  ASSERT_EQ(QELSysAddCallbackToNetworkEvent(nullptr), S_OK);
  ASSERT_EQ(QELSysAddCallbackToNetworkEvent(&b), S_OK);
  EXPECT_EQ(Notify(0), (std::vector<std::string>{"A.InternetDisconnected", "A.NetworkDisconnected"}));

  // Sets the flags again as well. The loss above has cleared them, and without the reset the next
  // Notify(0) would report nothing.
  ResetNetworkEventsForTest();
  for (Recording* r : {&a, &b, &c, &d, &e}) ASSERT_EQ(QELSysAddCallbackToNetworkEvent(r), S_OK);
  // Five places are all there are; a null is refused like any other callback once they are taken.
  EXPECT_EQ(QELSysAddCallbackToNetworkEvent(&f), E_FAIL);
  EXPECT_EQ(QELSysAddCallbackToNetworkEvent(nullptr), E_FAIL);
  EXPECT_EQ(Notify(0), (std::vector<std::string>{"A.InternetDisconnected", "B.InternetDisconnected",
                                                 "C.InternetDisconnected", "D.InternetDisconnected",
                                                 "E.InternetDisconnected", "A.NetworkDisconnected",
                                                 "B.NetworkDisconnected", "C.NetworkDisconnected",
                                                 "D.NetworkDisconnected", "E.NetworkDisconnected"}));
}

TEST_F(Dispatch, WithoutCallbacksOnlyTheFlagsChange) {
  // The flags start set, so this loss must clear them even with nobody registered. Otherwise 0x20
  // below would be no change and A would not be called.
  EXPECT_TRUE(Notify(0).empty());
  Recording a("A", &calls);
  ASSERT_EQ(QELSysAddCallbackToNetworkEvent(&a), S_OK);
  EXPECT_EQ(Notify(0x20), (std::vector<std::string>{"A.NetworkConnected"}));  // the flags were cleared
}

// The message part of each line of the channel in a child's standard error.
std::vector<std::string> TraceMessages(const std::string& err) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    // The last line may lack its newline. Setting the position one past the end then finishes the
    // loop.
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(at, end - at);
    at = end + 1;
    const size_t channel = line.find("][NetworkEventTrace][");
    if (channel == std::string::npos) continue;
    // 21 is the length of the channel marker found above. The search goes on behind it, through
    // the next bracketed field, to that field's closing "] ", after which the message begins.
    // Lines of other channels, or without this shape, are passed over.
    const size_t message = line.find("] ", channel + 21);
    if (message != std::string::npos) out.push_back(line.substr(message + 2));
  }
  return out;
}

// Closes the lines of each notification except those of the machine's connectivity.
const std::string kSeparator(92, '!');

TEST(NetworkEventTrace, EveryNotificationWritesItsLinesAndANewNetworkIsDumped) {
  const vek::test::ProbeResult r = vek::test::RunProbe("network_events_probe", {"notifications"},
                                                       {"QELSysTrace=-E NetworkEventTrace"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The first notification, 0x60, calls nothing because both flags start set; only the following 0
  // is a change.
  EXPECT_EQ(r.out, "A.InternetDisconnected\nA.NetworkDisconnected\n");
  const std::string connectivity = "IPv4 local connectivity | IPv4 internet connectivity";
  // The ids come from the probe's fake adapter: index 2 leads, and the hardware address
  // 02:11:22:33:44:02 ends them. The second group is 0 for the network, 1 for its connection and 2
  // for the adapter. The dump shows 0x60 although the notification before it said 0, since it
  // describes the network in the list. Property value 8 has no name, so its line ends after the
  // dash.
  const std::vector<std::string> expected = {
      "EVENT: New machine connectivity : 00000060 " + connectivity,
      "EVENT: New machine connectivity : 00000000 network disconnected",
      "EVENT: Network added : {00000002-0000-0000-0000-021122334402}",
      "Network Name                   : eth0",
      "Network Description            : eth0",
      "Connected to Network          : TRUE",
      "Connected to Internet          : TRUE",
      "Network Connectivity bitmask           : 0x00000060 " + connectivity,
      "Network domain type: ",
      "NLM_DOMAIN_TYPE_NON_DOMAIN_NETWORK",
      "Network Category: ",
      "NLM_NETWORK_CATEGORY_PUBLIC",
      "Network Id                     : {00000002-0000-0000-0000-021122334402}",
      "    Connection Id              : {00000002-0001-0000-0000-021122334402}",
      "    Adapter Id                 : {00000002-0002-0000-0000-021122334402}",
      "    Connected to Network       : TRUE",
      "    Connected to Internet      : TRUE",
      "    Connectivity bitmask       : 0x00000060 (" + connectivity + ")",
      "    Connection domain type: ",
      "NLM_DOMAIN_TYPE_NON_DOMAIN_NETWORK",
      kSeparator,
      // A network the list does not hold: no dump.
      "EVENT: Network added : {00000009-0000-0000-0000-000000000000}",
      kSeparator,
      "EVENT: Network deleted : {00000002-0000-0000-0000-021122334402}",
      kSeparator,
      "EVENT: Network connectivity changed : {00000002-0000-0000-0000-021122334402} to 00000001(network no traffic)",
      kSeparator,
      "EVENT: Network property changed : {00000002-0000-0000-0000-021122334402} - ",
      kSeparator,
      "EVENT: Network property changed : {00000002-0000-0000-0000-021122334402} - NLM_NETWORK_PROPERTY_CHANGE_NAME",
      kSeparator,
      "EVENT: Network connection connectivity changed : {00000002-0001-0000-0000-021122334402} to 00000020 (IPv4 "
      "local connectivity)",
      kSeparator,
      "EVENT: Network connection property changed : {00000002-0001-0000-0000-021122334402} - "
      "NLM_CONNECTION_PROPERTY_CHANGE_AUTHENTICATION",
      kSeparator,
  };
  EXPECT_EQ(TraceMessages(r.err), expected) << r.err;
}

TEST(NetworkEventTrace, TheListenerNamesItsSubscriptionsAndTracesTheChangesItFinds) {
  const vek::test::ProbeResult r =
      vek::test::RunProbe("network_events_probe", {"listener"}, {"QELSysTrace=-E NetworkEventTrace"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "stopped\n");
  const std::vector<std::string> lines = TraceMessages(r.err);
  // Must stop the test here, because the loop and the iterator below rely on three lines being
  // there.
  ASSERT_GE(lines.size(), 3u) << r.err;
  const char* ids[] = {"{DCB00007-570F-4A9B-8D69-199FDBA5723B}", "{DCB00004-570F-4A9B-8D69-199FDBA5723B}",
                       "{DCB00001-570F-4A9B-8D69-199FDBA5723B}"};
  // The text between "Got back " and " cookie" is left unchecked; the start of the line, the
  // interface id and the order of the three subscriptions are fixed.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].rfind("Got back ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(std::string(" cookie for riid ") + ids[i]), std::string::npos) << lines[i];
  }
  // The probe wakes the listener until a wake is received, before it removes the adapter. Such
  // wakes find nothing changed and must add no lines, so only the deletion and then the machine's
  // new state may follow.
  const std::vector<std::string> rest(lines.begin() + 3, lines.end());
  const std::vector<std::string> expected = {
      "EVENT: Network deleted : {00000002-0000-0000-0000-021122334402}",
      kSeparator,
      "EVENT: New machine connectivity : 00000000 network disconnected",
  };
  EXPECT_EQ(rest, expected) << r.err;
}

TEST(NetworkEventTrace, NothingIsWrittenWhileTheChannelIsNotConfigured) {
  const vek::test::ProbeResult r = vek::test::RunProbe("network_events_probe", {"notifications"}, {}, {"QELSysTrace"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The callbacks do not depend on the trace: they are called just as they are with the channel
  // on.
  EXPECT_EQ(r.out, "A.InternetDisconnected\nA.NetworkDisconnected\n");
  EXPECT_TRUE(TraceMessages(r.err).empty()) << r.err;
}

TEST(NetworkEventTrace, AChannelConfiguredLaterIsMadeAtTheNextLineAndOnlyOnce) {
  const vek::test::ProbeResult r =
      vek::test::RunProbe("network_events_probe", {"late"}, {"QELSysTrace=-E SomeOtherChannel"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "off\none\n");
  // The probe reports the same deletion twice, once before the channel is attached and once after.
  // Only the second may appear: the earlier one is dropped, not kept and written later.
  EXPECT_EQ(TraceMessages(r.err),
            (std::vector<std::string>{"EVENT: Network deleted : {00000002-0000-0000-0000-021122334402}", kSeparator}))
      << r.err;
}

}  // namespace
}  // namespace vek::http
