// The Internet layer's network state over fake adapters and a fake route source, and the
// rtnetlink route decoder over dumps built here.
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/inet/internet.h"
#include "platform/net/net_adapters.h"
#include "platform/net/routes.h"
#include "tests/support/probe.h"

namespace vek::platform {
namespace {

// The test sources are plain function pointers that cannot carry state, so the fakes read these
// globals. Tests set them before asking, and TearDown clears them.
std::vector<NetworkAdapter> g_adapters;
bool g_defaultRoute = false;

bool FakeAdapters(std::vector<NetworkAdapter>* adapters) {
  *adapters = g_adapters;
  return true;
}
bool FakeRoute() { return g_defaultRoute; }

// Puts the fakes in place for each test and passes null afterwards, so that the later tests that
// ask the real system do not get the answers of the fakes.
class NetworkState : public ::testing::Test {
 protected:
  void SetUp() override {
    SetNetworkAdapterSourceForTest(&FakeAdapters);
    SetDefaultRouteSourceForTest(&FakeRoute);
  }
  void TearDown() override {
    SetNetworkAdapterSourceForTest(nullptr);
    SetDefaultRouteSourceForTest(nullptr);
    g_adapters.clear();
    g_defaultRoute = false;
  }
  // An empty address gives an adapter without any unicast entry, which is a case of its own below.
  // Otherwise the address must have 4 or 16 bytes, as its length alone picks the family.
  static NetworkAdapter Adapter(const char* name, bool up, std::vector<unsigned char> address) {
    NetworkAdapter adapter;
    adapter.name = name;
    adapter.up = up;
    if (!address.empty()) {
      NetworkAdapterAddress entry;
      // These are the Windows family numbers, 2 for IPv4 and 23 for IPv6; the Linux AF_INET6 has
      // another value and would not do here.
      entry.family = address.size() == 4 ? 2 : 23;
      std::memcpy(entry.bytes, address.data(), address.size());
      adapter.unicast.push_back(entry);
    }
    return adapter;
  }
  // The flags start with a value no test expects, so an answer of 0 shows that the call wrote them
  // even when it returned FALSE.
  std::pair<BOOL, DWORD> State() {
    DWORD flags = 0xFFFF;
    const BOOL connected = InternetGetConnectedState(&flags, 0);
    return {connected, flags};
  }
};

TEST_F(NetworkState, AnInterfaceCountsWhenUpWithAnAddressAndTheInternetNeedsARoute) {
  std::vector<unsigned char> none;
  std::vector<unsigned char> lan = {192, 168, 1, 5};
  std::vector<unsigned char> loop = {127, 0, 0, 1};
  std::vector<unsigned char> loop6(16, 0);
  loop6[15] = 1;
  // The route is present for the first three cases, so only the adapters can be the reason for
  // FALSE.
  g_defaultRoute = true;
  g_adapters = {Adapter("lo", true, loop), Adapter("lo6", true, loop6)};
  EXPECT_EQ(State(), std::make_pair(FALSE, 0u)) << "loopback only";
  g_adapters = {Adapter("eth0", true, none)};
  EXPECT_EQ(State(), std::make_pair(FALSE, 0u)) << "up without an address";
  g_adapters = {Adapter("eth0", false, lan)};
  EXPECT_EQ(State(), std::make_pair(FALSE, 0u)) << "down with an address";
  g_adapters = {Adapter("eth0", true, lan)};
  // A usable adapter without a default route still reports the LAN flag, but the call returns
  // FALSE: the flag follows the adapters, the result needs the route too.
  g_defaultRoute = false;
  EXPECT_EQ(State(), std::make_pair(FALSE, INTERNET_CONNECTION_LAN)) << "local only";
  g_defaultRoute = true;
  EXPECT_EQ(State(), std::make_pair(TRUE, INTERNET_CONNECTION_LAN)) << "both";
}

// A dump buffer of route messages (destination length, type, table) and an optional end.
std::vector<unsigned char> Dump(std::vector<std::tuple<int, int, int>> routes, bool end, bool tableAttribute = false) {
  // Builds the bytes as the kernel lays them out: each message is a netlink header, a route header
  // and perhaps one attribute, padded to the netlink alignment so that the next one starts where
  // the decoder looks for it.
  std::vector<unsigned char> buffer;
  for (auto [dstLen, type, table] : routes) {
    const size_t attributeLength = tableAttribute ? RTA_SPACE(sizeof(uint32_t)) : 0;
    // The length in the header leaves out trailing padding, while the vector is sized with it. A
    // plain route takes 16 + 12 = 28 bytes, and one with the table attribute 36.
    const size_t length = NLMSG_LENGTH(sizeof(rtmsg) + attributeLength);
    std::vector<unsigned char> message(NLMSG_ALIGN(length), 0);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(length);
    header.nlmsg_type = RTM_NEWROUTE;
    std::memcpy(message.data(), &header, sizeof header);
    rtmsg route{};
    route.rtm_family = AF_INET;
    route.rtm_dst_len = static_cast<unsigned char>(dstLen);
    route.rtm_type = static_cast<unsigned char>(type);
    // This field is a single byte, so a table such as 1000 does not fit. The header then says
    // RT_TABLE_COMPAT and the real number follows as a 32-bit RTA_TABLE attribute.
    route.rtm_table = static_cast<unsigned char>(tableAttribute ? RT_TABLE_COMPAT : table);
    std::memcpy(message.data() + NLMSG_HDRLEN, &route, sizeof route);
    if (tableAttribute) {
      rtattr attribute{};
      attribute.rta_len = RTA_LENGTH(sizeof(uint32_t));
      attribute.rta_type = RTA_TABLE;
      const uint32_t value = static_cast<uint32_t>(table);
      // The attribute starts behind both headers, at byte 28; its value follows the 4-byte
      // attribute header, at byte 32.
      unsigned char* at = message.data() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof route);
      std::memcpy(at, &attribute, sizeof attribute);
      std::memcpy(at + RTA_LENGTH(0), &value, sizeof value);
    }
    buffer.insert(buffer.end(), message.begin(), message.end());
  }
  // The end message carries an int status, left at zero, and takes 20 bytes. Without it the
  // decoder has to report that more is to come.
  if (end) {
    nlmsghdr done{};
    done.nlmsg_len = NLMSG_LENGTH(sizeof(int));
    done.nlmsg_type = NLMSG_DONE;
    std::vector<unsigned char> message(NLMSG_ALIGN(done.nlmsg_len), 0);
    std::memcpy(message.data(), &done, sizeof done);
    buffer.insert(buffer.end(), message.begin(), message.end());
  }
  return buffer;
}

TEST(RouteDump, TheDefaultRouteIsAUnicastMainRouteWithAnEmptyDestination) {
  // The three flags are the expected return value, whether a default route was seen, and whether
  // the end message was reached. An empty buffer is well formed but settles nothing, so it
  // succeeds with the other two false.
  struct Case {
    const char* what;
    std::vector<unsigned char> dump;
    bool ok;
    bool defaultRoute;
    bool done;
  } cases[] = {
      {"default", Dump({{0, RTN_UNICAST, RT_TABLE_MAIN}}, true), true, true, true},
      {"a /24 only", Dump({{24, RTN_UNICAST, RT_TABLE_MAIN}}, true), true, false, true},
      {"local table", Dump({{0, RTN_UNICAST, RT_TABLE_LOCAL}}, true), true, false, true},
      {"unreachable", Dump({{0, RTN_UNREACHABLE, RT_TABLE_MAIN}}, true), true, false, true},
      {"table by attribute", Dump({{0, RTN_UNICAST, RT_TABLE_MAIN}}, false, true), true, true, false},
      {"other table by attribute", Dump({{0, RTN_UNICAST, 1000}}, false, true), true, false, false},
      {"more to come", Dump({{24, RTN_UNICAST, RT_TABLE_MAIN}, {0, RTN_UNICAST, RT_TABLE_MAIN}}, false), true, true,
       false},
      {"empty", {}, true, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both outputs start false, as they do for a caller beginning a dump, so a true can only come
    // from the buffer decoded here.
    bool defaultRoute = false, done = false;
    EXPECT_EQ(DecodeRouteDump(c.dump.data(), c.dump.size(), &defaultRoute, &done), c.ok);
    EXPECT_EQ(defaultRoute, c.defaultRoute);
    EXPECT_EQ(done, c.done);
  }
}

TEST(RouteDump, MalformedBuffersAreRefusedWithoutReadingPastThem) {
  // One route and the end message, 28 + 20 = 48 bytes. The lengths tried below are therefore 49,
  // one past the buffer, and 4, less than the 16-byte header.
  std::vector<unsigned char> dump = Dump({{0, RTN_UNICAST, RT_TABLE_MAIN}}, true);
  // A length past the buffer, a length below the header, and an error message.
  for (uint32_t length : {static_cast<uint32_t>(dump.size() + 1), 4u}) {
    std::vector<unsigned char> bad = dump;
    // The length is the first field of the header, so overwriting the first four bytes changes
    // nothing else.
    std::memcpy(bad.data(), &length, sizeof length);
    bool defaultRoute = false, done = false;
    EXPECT_FALSE(DecodeRouteDump(bad.data(), bad.size(), &defaultRoute, &done)) << length;
  }
  std::vector<unsigned char> error = dump;
  const uint16_t type = NLMSG_ERROR;
  // The 16-bit type follows the 32-bit length, hence offset 4.
  std::memcpy(error.data() + 4, &type, sizeof type);
  bool defaultRoute = false, done = false;
  EXPECT_FALSE(DecodeRouteDump(error.data(), error.size(), &defaultRoute, &done));
  // A cut buffer: the whole messages before the cut are read.
  EXPECT_TRUE(DecodeRouteDump(dump.data(), 10, &defaultRoute, &done));
  // Ten bytes do not even hold one header, so there is no whole message to read: the call succeeds
  // and finds no route.
  EXPECT_FALSE(defaultRoute);
}

TEST(RouteDump, TheSystemCanBeAsked) {
  // Whatever the answer, asking the kernel must work and not hang.
  (void)HasDefaultRoute();
  DWORD flags = 0;
  (void)InternetGetConnectedState(&flags, 0);
  // The answer depends on the machine, so only the set of possible flags is checked.
  EXPECT_TRUE(flags == 0 || flags == INTERNET_CONNECTION_LAN);
}

// Each thread reads its dumps into a buffer of its own, made on its first dump and freed as it
// ends: threads asking at once, and new threads asking once, get the first thread's answer.
TEST(RouteDump, EveryThreadGetsTheSameAnswer) {
  // Taken on the main thread before the others start. The comparison assumes that the routes stay
  // as they are while the test runs.
  const unsigned expected = DefaultRouteFamilies();
  const bool expectedAny = HasDefaultRoute();
  constexpr int kThreads = 6;
  // One slot per thread, so the threads count without a lock; the slots are read only after all
  // have been joined.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Threads 0 and 3 ask once, 1 and 4 twice, 2 and 5 three times, so both the first use of a
      // thread's buffer and its reuse are covered.
      for (int round = 0; round < 1 + t % 3; ++round) {
        if (DefaultRouteFamilies() != expected) ++wrong[t];
        if (HasDefaultRoute() != expectedAny) ++wrong[t];
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

}  // namespace
}  // namespace vek::platform

namespace vek::platform {
namespace {

TEST(NetworkStateChanges, AKeptStateGoesWithEveryRouteChange) {
  // The check runs in a process of its own. Its exit code is tested first, then a leading "skip:"
  // ends the test as skipped, and only then is the output compared as a whole, so a missing, extra
  // or reordered line fails.
  const vek::test::ProbeResult r = vek::test::RunProbe("network_changes_probe");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  if (r.out.rfind("skip:", 0) == 0) GTEST_SKIP() << r.out;
  EXPECT_EQ(r.out, "0 1\n0 1\n1 1\n0 1\n");
}

}  // namespace
}  // namespace vek::platform
