// Free ports probed with real listeners, and the adapter snapshot over a fake adapter list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <veksys/netinfo.h>
#include <veksys/sockets.h>

#include "platform/net/net_adapters.h"

namespace {

using vek::platform::NetworkAdapter;

// The free-port tests hold real loopback ports, so what they meet depends on the machine. The
// adapter tests replace the platform's source with FakeSource, which copies out g_fakeAdapters;
// the fixture fills that list before each test and withdraws the source afterwards. A
// QELSysNetworkInfo has a current record, moved by the walking calls and the interface searches
// and read by the address and MAC getters, so the order of calls matters.
TEST(FreePorts, TheSearchStepsPastAHeldPort) {
  QELSysNetstatInfo ports;
  const unsigned int free = ports.GetLocalFreePort();
  ASSERT_NE(free, 0u);
  ASSERT_LT(free, 65535u);
  // Hold the port the search would start with; the next one that listens is returned.
  VEKSocketConnector held(static_cast<unsigned short>(free), 10, VEKSocketFamilyIPv4);
  ASSERT_EQ(held.Declare("127.0.0.1"), VEKSockOK);
  EXPECT_FALSE(ports.IsLocalPortNumberFree(free));
  // The search starts one above its argument, so free - 1 makes the held port the first candidate.
  const unsigned int next = ports.GetNextLocalFreePort(free - 1);
  EXPECT_GT(next, free);
  EXPECT_TRUE(ports.IsLocalPortNumberFree(next));
  EXPECT_NE(ports.GetFreePort(), 0u);
}

TEST(FreePorts, TheSearchEndsAtTheLastPort) {
  QELSysNetstatInfo ports;
  VEKSocketConnector held(65535, 10, VEKSocketFamilyIPv4);
  if (held.Declare("127.0.0.1") != VEKSockOK) GTEST_SKIP() << "port 65535 is taken";
  // The only candidate above 65534 is held here, so 65535 marks where the search stops, not a free
  // port.
  EXPECT_EQ(ports.GetNextLocalFreePort(65534), 65535u);
}

std::vector<NetworkAdapter> g_fakeAdapters;
bool FakeSource(std::vector<NetworkAdapter>* adapters) {
  *adapters = g_fakeAdapters;
  return true;
}

// The copies are sized by the vectors, so mac and each address must fit their fixed arrays. Four
// bytes give family 2, any other length 23.
NetworkAdapter Adapter(const char* name, std::vector<unsigned char> mac, bool ethernet, bool up,
                       std::vector<std::vector<unsigned char>> addresses) {
  NetworkAdapter a;
  a.name = name;
  std::memcpy(a.physical, mac.data(), mac.size());
  a.physicalLength = static_cast<unsigned int>(mac.size());
  a.ethernet = ethernet;
  a.up = up;
  for (const auto& bytes : addresses) {
    vek::platform::NetworkAdapterAddress address;
    address.family = bytes.size() == 4 ? 2 : 23;
    std::memcpy(address.bytes, bytes.data(), bytes.size());
    a.unicast.push_back(address);
  }
  return a;
}

class FakeAdapters : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<unsigned char> v6(16, 0);
    v6[0] = 0xFE;
    v6[1] = 0x80;
    v6[15] = 0x2A;
    // Each entry isolates one rule: lo has an address but a zero MAC, maconly the reverse, and
    // wlan0 is ethernet but down. Ghost is ethernet, up and ahead of eth1, so keeping it could
    // change the default interface.
    g_fakeAdapters = {
        Adapter("lo", {0, 0, 0, 0, 0, 0}, false, true, {{127, 0, 0, 1}}),
        Adapter("ghost", {0x12, 0x34, 0, 0, 0, 0}, true, true, {}),  // zero tail: no MAC, dropped
        Adapter("wlan0", {0xab, 0xcd, 0xef, 0x01, 0x02, 0x03}, true, false, {{10, 0, 0, 1}, v6}),
        Adapter("maconly", {0x00, 0x00, 0x00, 0x00, 0x00, 0x07}, false, true, {}),
        Adapter("eth1", {0x02, 0xfc, 0x00, 0x00, 0x00, 0x01}, true, true, {{192, 168, 1, 9}}),
    };
    vek::platform::SetNetworkAdapterSourceForTest(FakeSource);
  }
  // The system test below has no fixture and needs the real adapters back.
  void TearDown() override { vek::platform::SetNetworkAdapterSourceForTest(nullptr); }
};

std::vector<std::string> Walk(QELSysNetworkInfo& info) {
  std::vector<std::string> names;
  char* name = nullptr;
  for (int rc = info.GetFirstIf(name); rc == 0; rc = info.GetNextIf(name)) names.push_back(name);
  return names;
}

TEST_F(FakeAdapters, AdaptersWithAnAddressOrAMACAreListedInOrder) {
  QELSysNetworkInfo info;
  EXPECT_EQ(Walk(info), (std::vector<std::string>{"lo", "wlan0", "maconly", "eth1"}));
  // A non-null start value, never dereferenced, proves that the failing call itself clears the
  // pointer.
  char* name = reinterpret_cast<char*>(1);
  EXPECT_EQ(info.GetNextIf(name), -1);  // at the end: the last stays current
  EXPECT_EQ(name, nullptr);
  char text[24];
  EXPECT_EQ(info.GetMAC(text), 0);
  EXPECT_STREQ(text, "02:FC:00:00:00:01");
}

TEST_F(FakeAdapters, AddressesReadAsNumbersAndTexts) {
  QELSysNetworkInfo info;
  char* name = nullptr;
  ASSERT_EQ(info.GetFirstIf(name), 0);
  ASSERT_EQ(info.GetNextIf(name), 0);
  ASSERT_STREQ(name, "wlan0");
  char ip[16];
  EXPECT_EQ(info.GetIP(ip), 0);
  EXPECT_STREQ(ip, "10.0.0.1");
  unsigned char b[4];
  EXPECT_EQ(info.GetIP(b[0], b[1], b[2], b[3]), 0);
  EXPECT_EQ(b[0], 10);
  EXPECT_EQ(b[3], 1);
  char ip6[48];
  EXPECT_EQ(info.GetIPV6(ip6), 0);
  EXPECT_STREQ(ip6, "FE80:0000:0000:0000:0000:0000:0000:002A");
  unsigned short g[8];
  EXPECT_EQ(info.GetIPV6(g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]), 0);
  EXPECT_EQ(g[0], 0xFE80);
  EXPECT_EQ(g[7], 0x002A);
  char mac[24];
  EXPECT_EQ(info.GetMAC(mac), 0);
  EXPECT_STREQ(mac, "AB:CD:EF:01:02:03");
  int m[6];
  EXPECT_EQ(info.GetMAC(m[0], m[1], m[2], m[3], m[4], m[5]), 0);
  EXPECT_EQ(m[0], 0xAB);
  // Moves on to maconly, which has no address, so both families must fail.
  ASSERT_EQ(info.GetNextIf(name), 0);
  EXPECT_FALSE(info.IsIPV4());
  EXPECT_EQ(info.GetIP(ip), -1);
  EXPECT_EQ(info.GetIPV6(ip6), -1);
}

TEST_F(FakeAdapters, TheDefaultInterfaceIsAnEthernetAdapterThatIsUp) {
  QELSysNetworkInfo info;
  char* name = nullptr;
  ASSERT_EQ(info.GetDefaultInterface(name), 0);
  EXPECT_STREQ(name, "eth1");
  // This search accepts an adapter that is down, and starts from the front: wlan0 comes before the
  // current eth1.
  ASSERT_EQ(info.GetFirstInterfaceWithMAC(name), 0);
  EXPECT_STREQ(name, "wlan0");
  int m[6];
  ASSERT_EQ(info.GetMAC(m[0], m[1], m[2], m[3], m[4], m[5]), 0);
  // The last byte tells the records apart: 0x03 is wlan0, 0x01 would be eth1.
  EXPECT_EQ(m[5], 0x03);
  ASSERT_EQ(info.GetDefaultHostName(name), 0);
  EXPECT_GT(std::strlen(name), 0u);
}

TEST_F(FakeAdapters, CopiesOwnTheirOwnList) {
  auto* original = new QELSysNetworkInfo;
  char* name = nullptr;
  ASSERT_EQ(original->GetDefaultInterface(name), 0);
  QELSysNetworkInfo copy(*original);
  QELSysNetworkInfo assigned;
  // Cleared before the assignment, so the four adapters later found in assigned can only come from
  // original, which is deleted before they are read.
  g_fakeAdapters.clear();
  QELSysNetworkInfo empty;
  assigned = *original;
  delete original;
  char ip[16];
  EXPECT_EQ(copy.GetIP(ip), 0);  // the current record came along
  EXPECT_STREQ(ip, "192.168.1.9");
  EXPECT_EQ(Walk(assigned).size(), 4u);
  EXPECT_EQ(empty.GetFirstIf(name), -1);
  EXPECT_EQ(empty.GetDefaultInterface(name), -1);
  EXPECT_EQ(empty.GetMAC(ip), -1);
  EXPECT_FALSE(empty.IsIPV6());
}

TEST(NetworkInfo, TheSystemListsTheLoopbackAdapter) {
  QELSysNetworkInfo info;
  bool loopback = false;
  char* name = nullptr;
  for (int rc = info.GetFirstIf(name); rc == 0; rc = info.GetNextIf(name)) {
    char ip[16];
    // The buffer is uninitialized, so it is compared only after GetIP succeeds.
    if (info.GetIP(ip) == 0 && std::strcmp(ip, "127.0.0.1") == 0) loopback = true;
  }
  EXPECT_TRUE(loopback);
}

}  // namespace
