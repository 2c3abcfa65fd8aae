// The "RPC" channel's lines and the select loop's diagnostics, seen on standard error of a child
// process whose environment enables them, and their absence otherwise.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/probe.h"

namespace {

const std::vector<std::string> kUnset = {"QELSysTrace", "VEKTraDecDir", "VEKSysLoopTra", "VEKSocketDebug"};

std::string Reported(const std::string& out, const std::string& key) {
  std::smatch m;
  return std::regex_search(out, m, std::regex("probe:" + key + "=([0-9A-F]+)")) ? m[1].str() : "?";
}

void ExpectInOrder(const std::string& text, const std::vector<std::string>& pieces) {
  size_t at = 0;
  for (const std::string& piece : pieces) {
    const size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << piece << "\n" << text;
    at = found + piece.size();
  }
}

TEST(NetLines, RpcServerAndClientWriteOnTheRpcChannel) {
  const vek::test::ProbeResult r = vek::test::RunProbe("net_lines_probe", {"rpc"}, {"QELSysTrace=-E RPC"}, kUnset);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string port = Reported(r.out, "port");
  ExpectInOrder(r.err, {"[I]", "[RPC]", " Socket connector declared (on port " + port + ")\n",
                        " Time-out in second is 1\n", " Starting socket exchange\n", " Size receive is 14\n",
                        " Process called with break condition '0'\n", " Size receive is 12\n",
                        " Process called with break condition '-1'\n"});
  // The client's line, from its own thread, once per connection while the server runs.
  const std::string connected = " Socket connect on port " + port + " in QELSysRpcClientRequest ok\n";
  const size_t first = r.err.find(connected);
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(connected, first + 1), std::string::npos) << r.err;
  // Once the server is gone its slot is empty: the failed request after it writes nothing. The
  // client's last connect line may still land after the server's last line (another thread).
  std::string tail = r.err.substr(r.err.find("\n", r.err.rfind("break condition '-1'")) + 1);
  const size_t late = tail.find(connected);
  if (late != std::string::npos) tail.erase(late, connected.size());
  EXPECT_EQ(tail, "") << r.err;
}

TEST(NetLines, SelectLoopDiagnosticsFollowTheVariable) {
  const vek::test::ProbeResult r = vek::test::RunProbe("net_lines_probe", {"loop"}, {"VEKSysLoopTra=1"}, kUnset);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string fd = Reported(r.out, "fd");
  const std::string record = Reported(r.out, "record");
  ExpectInOrder(r.err, {"->VEKSysLoop::AddSimpleFD for cb <" + record + "> and fd <" + fd + "> \n",
                        "select returned in timeout\n", "something in socket <" + fd + "> \n",
                        "->VEKSysLoop::RemoveFd for cb <" + record + "> and fd <" + fd + "> \n",
                        "select returned error : <10022>\n"});
  const vek::test::ProbeResult quiet = vek::test::RunProbe("net_lines_probe", {"loop"}, {}, kUnset);
  ASSERT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");
  const vek::test::ProbeResult untraced = vek::test::RunProbe("net_lines_probe", {"rpc"}, {}, kUnset);
  ASSERT_EQ(untraced.exitCode, 0);
  EXPECT_EQ(untraced.err.find("[RPC]"), std::string::npos) << untraced.err;
}

}  // namespace
