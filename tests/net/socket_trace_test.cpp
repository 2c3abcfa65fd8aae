// The connection's lines on the "VEKSocketTrace" channel, seen on standard error of a child
// process whose QELSysTrace variable enables that channel, or leaves it out.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/probe.h"

namespace {

// Runs the socket_trace_probe helper as a child process and searches its standard error for trace
// lines. The child's environment decides whether the channel is enabled. Port numbers differ from
// run to run, so they are read from the child's "probe:" lines on standard output and built into
// the expected text. One test requires the lines in order, the other requires that there are none.
vek::test::ProbeResult RunSocketProbe(bool enabled) {
  std::vector<std::string> env;
  if (enabled) env.push_back("QELSysTrace=-E VEKSocketTrace");
  return vek::test::RunProbe("socket_trace_probe", {}, env, {"QELSysTrace", "VEKTraDecDir", "VEKSocketDebug"});
}

// Returns "?" for a missing key, which matches no printed port, so the search for the line then
// fails visibly.
std::string Reported(const std::string& out, const std::string& key) {
  std::smatch m;
  return std::regex_search(out, m, std::regex("probe:" + key + "=(\\d+)")) ? m[1].str() : "?";
}

TEST(SocketTrace, OperationsWriteTheirLinesInOrder) {
  const vek::test::ProbeResult r = RunSocketProbe(true);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string port = Reported(r.out, "port");
  const std::string refused = Reported(r.out, "refused");
  // Lines that print a buffer address are split around it, because the address is not known
  // beforehand.
  const std::vector<std::string> expected = {
      "[I]", "[VEKSocketTrace]", " VEKSockets::VEKSockets\n",
      " VEKSockets::Connect (Host=<127.0.0.1>, Port=<" + port + ">)\n",
      " VEKSockets::Connect (connect ok)\n",
      " VEKSockets::Connect (OK)\n",
      " VEKSockets::SetProtocol (SocketProtocol=<1>)\n",
      " VEKSockets::<< (int=<258>)\n",
      " VEKSockets::BasicSend (Buff=<",
      ">, Len=<4>)\n",
      " VEKSockets::>> (int=<7>)\n",
      " VEKSockets::BasicReceive (Buff=<",
      ">, Len=<1>, Flag=<0>)\n",
      " VEKSockets::StringifiedReceive (Buff=<258>)\n",
      " VEKSockets::Send (Buff=<", ">, Len=<5>)\n",
      " VEKSockets::BasicSend (Buff=<", ">, Len=<4>)\n",
      " VEKSockets::BasicSend (Buff=<", ">, Len=<5>)\n",
      " VEKSockets::Wait (Timeout=<0>)\n",
      " VEKSockets::Receive (Buff=<", ">, Len=<8>, oLen=<",
      " VEKSockets::BasicReceive (Buff=<", ">, Len=<4>, Flag=<ffffffff>)\n",
      " VEKSockets::BasicReceive (Buff=<", ">, Len=<4>, Flag=<0>)\n",
      " VEKSockets::BasicReceive (Buff=<", ">, Len=<5>, Flag=<0>)\n",
      " VEKSockets::Connect (Host=<127.0.0.1>, Port=<" + refused + ">)\n",
      "[E]", "socket_connection.cpp : ", " VEKSockets::Connect (connect fail)\n",
      " VEKSockets::~VEKSockets\n",
      " VEKSockets::Close\n",
  };
  // Each search starts behind the previous match, so repeated lines need separate occurrences in
  // this order. Other output may stand between them.
  size_t at = 0;
  for (const std::string& piece : expected) {
    const size_t found = r.err.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << piece << "\n" << r.err;
    at = found + piece.size();
  }
}

TEST(SocketTrace, AChannelTheConfigurationLeavesOutWritesNothing) {
  const vek::test::ProbeResult r = RunSocketProbe(false);
  // Exit code 0 shows that the probe did its transfers, so silence cannot come from an early
  // failure.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("VEKSockets::"), std::string::npos) << r.err;
}

}  // namespace
