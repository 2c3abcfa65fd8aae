// The unique identifier: its four big-endian fields, the node from VEKEthernetAddress or from the
// address source (asked again while it finds nothing), and identifiers of other processes.
#include <veksys/uuid.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/uuid_node.h"
#include "platform/system/clock.h"
#include "platform/system/environ.h"
#include "tests/support/probe.h"

namespace {

// Reads one of the four fields, index 0 to 3. Each byte is widened to uint32_t before its shift,
// as a plain unsigned char would become an int and 0x80 << 24 does not fit in one.
uint32_t Field(const unsigned char* id, int index) {
  const unsigned char* p = id + 4 * index;
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// An address source that finds nothing until told to, counting how often it is asked.
struct FakeSource {
  // These are static because EthernetNode takes a plain function, which has no object to keep
  // state in. They outlast a test, so SetUp resets them.
  static inline int asked = 0;
  static inline bool found = false;
  static bool Answer(unsigned char mac[6]) {
    ++asked;
    if (!found) return false;
    // Only the last four bytes reach the node, so the expected value is 0x22334455 and AA BB must
    // not show in it.
    const unsigned char bytes[6] = {0xAA, 0xBB, 0x22, 0x33, 0x44, 0x55};
    for (int i = 0; i < 6; ++i) mac[i] = bytes[i];
    return true;
  }
};

// Replaces the process environment with a map the test owns, so the real variable cannot influence
// the result.
class EthernetNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeSource::asked = 0;
    FakeSource::found = false;
    vek::platform::SetEnvironmentForTest(&environment_);
  }
  // The override points into this fixture, so it is taken away before the map is destroyed.
  void TearDown() override { vek::platform::SetEnvironmentForTest(nullptr); }
  std::map<std::string, std::string> environment_;
};

}  // namespace

TEST(UniqueIdentifier, HoldsNodeProcessSecondsAndCounterBigEndian) {
  vek::platform::ClockOverride fixed;
  // The time stands one microsecond before the next second, so rounding up would give 0x5F5E1235
  // and show itself.
  fixed.realMicroseconds = int64_t{0x5F5E1234} * 1000000 + 999999;
  vek::platform::SetClockOverride(fixed);
  unsigned char first[16], second[16];
  ASSERT_EQ(getuuid_impl(first), 0);
  ASSERT_EQ(getuuid_impl(second), 0);
  vek::platform::ClearClockOverride();

  EXPECT_EQ(Field(first, 0), get_ethernet_address());
  EXPECT_EQ(Field(first, 1), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(Field(first, 2), 0x5F5E1234u);
  // Within one second only the counter moves, by one.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Field(second, i), Field(first, i));
  // Field returns an unsigned value, so the comparison also holds if the counter wraps from
  // 0xFFFFFFFF to 0.
  EXPECT_EQ(Field(second, 3), Field(first, 3) + 1);
  // A null target is refused with -1, where success is 0.
  EXPECT_EQ(getuuid_impl(nullptr), -1);
}

TEST(UniqueIdentifier, KeepsTheLow32BitsOfSecondsPast2106) {
  vek::platform::ClockOverride late;
  // The shift binds before the |, which makes 2^32 + 7 seconds. Dropping the upper bits leaves 7.
  late.realMicroseconds = (int64_t{1} << 32 | 7) * 1000000;
  vek::platform::SetClockOverride(late);
  unsigned char id[16];
  ASSERT_EQ(getuuid_impl(id), 0);
  vek::platform::ClearClockOverride();
  EXPECT_EQ(Field(id, 2), 7u);
}

TEST(UniqueIdentifier, TakesTheNodeFromVEKEthernetAddressInEachProcess) {
  // The node is kept once it is known, so a chosen address needs a fresh process. Two probes with
  // the same address show which fields still differ.
  const auto a = vek::test::RunProbe("uuid_probe", {}, {"VEKEthernetAddress=00:11:22:33:44:55"});
  const auto b = vek::test::RunProbe("uuid_probe", {}, {"VEKEthernetAddress=00:11:22:33:44:55"});
  ASSERT_EQ(a.exitCode, 0) << a.err;
  ASSERT_EQ(b.exitCode, 0) << b.err;
  std::istringstream ia(a.out), ib(b.out);
  uint32_t pidA = 0, pidB = 0;
  std::string a1, a2, b1;
  ia >> pidA >> a1 >> a2;
  ib >> pidB >> b1;
  // Sixteen bytes make 32 hex digits, eight per field. The check comes first because substr throws
  // when its start lies past the end.
  ASSERT_EQ(a1.size(), 32u);
  EXPECT_EQ(a1.substr(0, 8), "22334455");
  EXPECT_EQ(a2.substr(0, 8), "22334455");
  EXPECT_EQ(b1.substr(0, 8), "22334455");
  // The probe prints its process id in decimal, and the second field holds it in hex, hence base
  // 16.
  EXPECT_EQ(std::stoul(a1.substr(8, 8), nullptr, 16), pidA);
  EXPECT_EQ(std::stoul(b1.substr(8, 8), nullptr, 16), pidB);
  EXPECT_NE(a1.substr(8, 8), b1.substr(8, 8));
}

TEST(UniqueIdentifier, TakesTheNodeFromTheFirstAdapterWithAMacWithoutTheVariable) {
  // The variable is kept out of the probe's environment because it would win over the adapter. The
  // made-up MAC is 02:00:AA:BB:CC:DD, whose last four bytes make the node.
  const auto r = vek::test::RunProbe("uuid_probe", {"adapters"}, {}, {"VEKEthernetAddress"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream in(r.out);
  uint32_t pid = 0;
  std::string first, second;
  in >> pid >> first >> second;
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(first.substr(0, 8), "aabbccdd");
  EXPECT_EQ(second.substr(0, 8), "aabbccdd");
}

TEST(UniqueIdentifier, ReadsTheLastFourGroupsOfTheAddressText) {
  // Digits are taken from fixed places, 6, 7, 9, 10, 12, 13, 15 and 16, without looking for
  // colons. In "00:11:22:33:44" the last group is missing, so six digits remain and give 0x223344.
  struct Case {
    const char* text;
    uint32_t node;
  } cases[] = {
      {"00:11:22:33:44:55", 0x22334455},
      {"aa:bb:CC:dd:EE:ff", 0xCCDDEEFF},
      {"00:11:22:33:44:55:66:77:88:99", 0x22334455},  // only the first 24 characters count
      {"00:11:22:33:44", 0x223344},                  // short: zeros past its end end the number
      {"00:11:22", 0x22},
      {"", 0},
      {"00:11:zz:33:44:55", 0},  // not checked: the number simply stops at the first non-digit
      {"001122334455", 0x3345},  // no colons: the characters at 6, 7, 9 and 10, then the end
  };
  for (const Case& c : cases) EXPECT_EQ(vek::codecs::NodeFromAddressText(c.text), c.node) << c.text;
  EXPECT_EQ(vek::codecs::NodeFromAddressText(nullptr), 0u);
}

TEST_F(EthernetNodeTest, AsksTheSourceAgainUntilItFindsAnAddress) {
  vek::codecs::EthernetNode node(&FakeSource::Answer);
  EXPECT_EQ(node.Get(), 0u);
  EXPECT_EQ(node.Get(), 0u);
  // A result of 0 is not kept, so both calls reached the source.
  EXPECT_EQ(FakeSource::asked, 2);
  FakeSource::found = true;
  EXPECT_EQ(node.Get(), 0x22334455u);
  EXPECT_EQ(node.Get(), 0x22334455u);
  EXPECT_EQ(FakeSource::asked, 3);  // kept once found
}

TEST_F(EthernetNodeTest, PrefersTheVariableAndReadsItOnce) {
  environment_["VEKEthernetAddress"] = "00:11:01:02:03:04";
  FakeSource::found = true;
  vek::codecs::EthernetNode node(&FakeSource::Answer);
  EXPECT_EQ(node.Get(), 0x01020304u);
  // The change comes after the first Get, which has already fixed the node.
  environment_["VEKEthernetAddress"] = "00:11:22:33:44:55";
  EXPECT_EQ(node.Get(), 0x01020304u);
  // The source would have found an address, but with the variable set it is not asked at all.
  EXPECT_EQ(FakeSource::asked, 0);
}
