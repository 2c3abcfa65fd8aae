// Which peers count as loop-back ones (and so as peers of this machine whose owner is asked): an
// address of 127/8 or ::1, also mapped into IPv6, never another address of the machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "tests/support/probe.h"

namespace {

TEST(PeerLoopback, OnlyLoopbackAddressesAreLoopbackPeers) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a network namespace with a second address needs root";
  const vek::test::ProbeResult probe = vek::test::RunProbe("own_network_probe");
  ASSERT_EQ(probe.exitCode, 0) << probe.out << probe.err;
  if (probe.out.rfind("skip: ", 0) == 0) GTEST_SKIP() << probe.out;
  EXPECT_EQ(probe.out,
            "ipv4 from 127.0.0.1 1\n"
            "ipv4 from 192.0.2.1 0\n"
            "mapped from 127.0.0.1 1\n"
            "mapped from 192.0.2.1 0\n"
            "mapped from 192.0.2.1 to itself 0\n");
}

}  // namespace
