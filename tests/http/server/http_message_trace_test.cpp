// The standard-error lines of the message object and its protocol, in a child process (the trace
// switch is read once per process): what they say, and that no credential shows.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/probe.h"

namespace {

// Writes each byte as two lower-case digits and a blank, so "AB" gives "41 42 ". The search for a
// secret in hex finds it only in a dump that spaces its bytes the same way.
std::string Hex(const std::string& text) {
  std::string hex;
  // Two digits, the blank and the closing zero fill the four places exactly. The loop reads
  // unsigned char because a negative char would print as more than two digits and be cut here.
  char digits[4];
  for (unsigned char c : text) {
    std::snprintf(digits, sizeof digits, "%02x ", c);
    hex += digits;
  }
  return hex;
}

TEST(HttpMessageTrace, LinesWithCredentialsHidden) {
  const vek::test::ProbeResult traced =
      vek::test::RunProbe("http_message_trace_probe", {}, {"VEKSysHTTPtrace=1"});
  ASSERT_EQ(traced.exitCode, 0) << traced.err;
  EXPECT_EQ(traced.out, "-1\n");
  const std::string& err = traced.err;
  for (const char* expected :
       {"Buffer=:GET /p?password=*** HTTP/1.1\r\nCookie: ***\r\nAuthorization: ***\r\n", "SHP:rcv:ok\n",
        "DebugDump:request:", "DebugDump:answer:", "Set-Cookie: ***", "Proxy-Authorization: ***",
        ":cwp error:/x?token=***:4003:1\n", "CSSHReq::Send:"}) {
    EXPECT_NE(err.find(expected), std::string::npos) << expected << "\n" << err;
  }
  EXPECT_NE(err.find("error::4003:1\n"), std::string::npos) << err;
  // Each secret is looked for twice, as plain text and through Hex, because hiding it in the
  // readable lines alone would leave it in a byte dump.
  for (const std::string secret : {"hunter2", "SECRETCOOKIE", "U0VDUkVU", "SETSECRET", "UFJPWFlTRUNSRVQ", "TOPSECRET"}) {
    EXPECT_EQ(err.find(secret), std::string::npos) << secret;
    EXPECT_EQ(err.find(Hex(secret)), std::string::npos) << secret << " in hex";
  }

  const vek::test::ProbeResult quiet = vek::test::RunProbe("http_message_trace_probe", {}, {}, {"VEKSysHTTPtrace"});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "0\n");
  EXPECT_EQ(quiet.err.find("SHP:"), std::string::npos);
  EXPECT_EQ(quiet.err.find("Send:"), std::string::npos);
  EXPECT_NE(quiet.err.find("DebugDump:answer:"), std::string::npos) << "a dump asked for is written";
}

}  // namespace
