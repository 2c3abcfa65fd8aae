// The driver core over a scripted network: redirects and authentication retries, credentials,
// request bodies on the wire, URL rewriting, options, the resend rule, header queries, body
// reading and downloads, and the network state the offline test asks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <veksys/codepage.h>
#include <veksys/filefunctions.h>
#include <veksys/httpdriver.h>
#include <veksys/networkstate.h>
#include <veksys/unicodestring.h>
#include <veksys/username.h>

#include "platform/inet/internet.h"
#include "platform/net/net_adapters.h"
#include "platform/net/routes.h"
#include "tests/support/probe.h"
#include "tests/support/scripted_transport.h"

namespace {

using vek::test::ScriptedAnswer;
using vek::test::ScriptedTransportDriver;

// Builds the raw bytes of one answer. Each header line handed in must end in CRLF, because the
// blank line is appended directly. The length of the body is announced unless the headers already
// name Content-Length or Transfer-Encoding, which is how a test announces 100 bytes and delivers
// 120. The search is case-sensitive, so "content-length" in lower case does not suppress the real
// header.
ScriptedAnswer Answer(int status, const std::string& headers = "", const std::string& body = "") {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers;
  if (headers.find("Content-Length") == std::string::npos && headers.find("Transfer-Encoding") == std::string::npos)
    bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // The extra CRLF ends the header block. The 0 is the result of the send; tests of failing sends
  // put an error code there and leave the bytes empty.
  return {bytes + "\r\n" + body, 0};
}

ScriptedAnswer Redirect(int status, const std::string& location) { return Answer(status, "Location: " + location + "\r\n"); }

struct Outcome {
  long result;
  std::string body;
};

// Runs one GET and takes over the C heap body. The text is built from the returned length, so zero
// bytes survive. A null body and an empty one both come out as an empty string, so tests that care
// about the difference call the driver directly.
Outcome Get(ScriptedTransportDriver& driver, const char* url) {
  char* body = nullptr;
  int length = 0, keepAlive = 0;
  const long result = driver.Get(url, 0, &body, &length, &keepAlive);
  Outcome outcome{result, body != nullptr ? std::string(body, static_cast<size_t>(length)) : std::string()};
  std::free(body);
  return outcome;
}

// The converter takes a non-const pointer, so it works on a copy of the text. Its output is freed
// here with free, and an output left null becomes an empty string.
std::string Base64(const std::string& text) {
  char* coded = nullptr;
  std::string copy = text;
  VEKSysTSCodePage::ConvertToBase64(reinterpret_cast<unsigned char*>(copy.data()), static_cast<unsigned>(copy.size()),
                                    coded);
  std::string out = coded != nullptr ? coded : "";
  std::free(coded);
  return out;
}

std::string Header(VEKHttpDriverBase& driver, unsigned long level, uint64_t* index = nullptr) {
  char* value = nullptr;
  uint64_t length = 0;
  if (driver.GetResponseHeaders(&value, &length, index, level, nullptr) != 0) return "<none>";
  std::string text(value, length);
  std::free(value);
  return text;
}

TEST(Redirects, ResolveTheLocationAgainstTheRequest) {
  struct Case {
    const char* location;
    const char* host;
    const char* path;
  } cases[] = {
      {"/y", "h", "/y"},
      {"y", "h", "/xy"},
      {"http://other:81/z?q", "other", "/z?q"},
  };
  for (const Case& c : cases) {
    ScriptedTransportDriver driver({Redirect(302, c.location), Answer(200, "", "ok")});
    const Outcome outcome = Get(driver, "http://h/x");
    ASSERT_EQ(outcome.result, 0) << c.location;
    EXPECT_EQ(outcome.body, "ok");
    ASSERT_EQ(driver.sent.size(), 2u);
    EXPECT_EQ(driver.sent[1].verb, "GET") << c.location;
    EXPECT_EQ(driver.sent[1].host, c.host) << c.location;
    EXPECT_EQ(driver.sent[1].path, c.path) << c.location;
  }
}

// One original request and ten followed redirects make 11 sends, and the eleventh answer comes
// back as its negated status, -302. Twelve answers are scripted so that the stop comes from the
// limit and not from an empty script.
TEST(Redirects, StopAfterTenAndReturnTheEleventhAnswer) {
  std::vector<ScriptedAnswer> answers(12, Redirect(302, "/again"));
  ScriptedTransportDriver driver(answers);
  EXPECT_EQ(Get(driver, "http://h/x").result, -302);
  EXPECT_EQ(driver.sent.size(), 11u);
}

TEST(Redirects, ChangeOfSchemeAndLocationsThatAreRefused) {
  // Codes with the high bit set go through int32_t first, so that they become negative and keep
  // their sign in a 64-bit long. Cast directly from the unsigned value they would be positive
  // there and would not equal the driver's result.
  struct Case {
    const char* url;
    std::string location;
    long result;
    size_t requests;
  } cases[] = {
      {"http://h/x", "https://h/y", 0x702, 1},
      {"https://h/x", "http://h/y", E_FAIL, 1},
      {"https://h/x", "https://h/y", 0, 2},
      {"http://h/x", "ftp://h/y", static_cast<long>(static_cast<int32_t>(0x80072F78u)), 1},
      {"http://h/x", "javascript:alert(1)", static_cast<long>(static_cast<int32_t>(0x80072F78u)), 1},
  };
  for (const Case& c : cases) {
    ScriptedTransportDriver driver({Redirect(302, c.location), Answer(200, "", "ok")});
    EXPECT_EQ(Get(driver, c.url).result, c.result) << c.url << " -> " << c.location;
    // One request means the redirect was refused before anything went to the new address. Only the
    // https to https case uses the second answer.
    EXPECT_EQ(driver.sent.size(), c.requests) << c.location;
  }
  // A 302 without any Location ends with the same code as one with a scheme that cannot be
  // followed.
  ScriptedTransportDriver noLocation({Answer(302), Answer(200)});
  EXPECT_EQ(Get(noLocation, "http://h/x").result, static_cast<long>(static_cast<int32_t>(0x80072F78u)));
}

// After 303 the second request must lose the method, the body and the Content-Type that described
// the body. After 307 and 308 the same three bytes must be sent again, so the driver has to keep
// the body available until the last answer is in.
TEST(Redirects, SeeOtherAfterPostIsABodilessGetWhileTemporaryKeepsTheMethod) {
  for (int status : {303, 307, 308}) {
    ScriptedTransportDriver driver({Redirect(status, "/next"), Answer(200, "", "done")});
    char* body = nullptr;
    int length = 0, keepAlive = 0;
    ASSERT_EQ(driver.Post("http://h/form", 0, "a=1", 3, VEKHTTP_FORMAT_FORM, &keepAlive, &body, &length), 0) << status;
    std::free(body);
    ASSERT_EQ(driver.sent.size(), 2u);
    EXPECT_EQ(driver.sent[0].wire, "a=1");
    if (status == 303) {
      EXPECT_EQ(driver.sent[1].verb, "GET");
      EXPECT_EQ(driver.sent[1].wire, "");
      EXPECT_EQ(driver.sent[1].headers.find("Content-Type"), std::string::npos);
    } else {
      EXPECT_EQ(driver.sent[1].verb, "POST") << status;
      EXPECT_EQ(driver.sent[1].wire, "a=1") << status;
    }
  }
  EXPECT_TRUE(VEKHttpDriver::IsHttpRedirectSameMethod(307));
  EXPECT_TRUE(VEKHttpDriver::IsHttpRedirectSameMethod(308));
  EXPECT_FALSE(VEKHttpDriver::IsHttpRedirectSameMethod(303));
  EXPECT_FALSE(VEKHttpDriver::IsHttpRedirectSameMethod(302));
}

// Headers set by the caller normally follow a redirect. When the host changes, Authorization,
// Proxy-Authorization and Cookie must be dropped while an ordinary header such as X-Keep still
// goes along. The same-host round proves that the three are removed because of the host and not
// because of the redirect.
TEST(Redirects, AnotherHostGetsNoneOfTheCallersCredentialsOrCookies) {
  for (const char* location : {"http://h/same", "http://evil/other"}) {
    ScriptedTransportDriver driver({Redirect(302, location), Answer(200)});
    ASSERT_EQ(driver.AddRequestHeaders("Authorization: Bearer t\r\nProxy-Authorization: Basic p\r\nCookie: a=b\r\n"
                                       "X-Keep: 1\r\n",
                                       VEKHTTP_ADDREQ_REPLACE),
              0);
    ASSERT_EQ(Get(driver, "http://h/x").result, 0);
    ASSERT_EQ(driver.sent.size(), 2u);
    const std::string& headers = driver.sent[1].headers;
    // Only the first location contains "//h/", so this flag is the expected presence of all three
    // sensitive headers.
    const bool sameHost = std::strstr(location, "//h/") != nullptr;
    EXPECT_EQ(headers.find("Authorization: Bearer t") != std::string::npos, sameHost) << headers;
    EXPECT_EQ(headers.find("Proxy-Authorization") != std::string::npos, sameHost) << headers;
    EXPECT_EQ(headers.find("Cookie: a=b") != std::string::npos, sameHost) << headers;
    EXPECT_NE(headers.find("X-Keep: 1"), std::string::npos);
  }
}

// The retry limit is shared in size with redirects: 1 request and 10 retries give 11 sends.
// Credentials are asked for on the first three retries only; the later ones go out without another
// attempt, and the final result is the negated status.
TEST(Authentication, IsNotTriedFromTheFourthRetryOn) {
  std::vector<ScriptedAnswer> answers(12, Answer(401));
  ScriptedTransportDriver driver(answers);
  EXPECT_EQ(Get(driver, "http://h/x").result, -401);
  EXPECT_EQ(driver.sent.size(), 11u);
  EXPECT_EQ(driver.authenticateCalls, 3);
  for (const auto& request : driver.sent) EXPECT_EQ(request.path, "/x");
}

// The setting lives in the environment of the whole test process. TearDown also runs when an
// ASSERT leaves the test early, so the password cannot leak into later tests.
class PasswordSetting : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("Passwd"); }
};

TEST_F(PasswordSetting, BasicCredentialsComeFromTheSettingAndTheLoginName) {
  char login[256] = {};
  ASSERT_EQ(VEKGetLoginName(login, sizeof login), 0);
  setenv("Passwd", "pw", 1);
  ScriptedTransportDriver driver({Answer(401, "WWW-Authenticate: Basic realm=\"r\"\r\n"), Answer(200, "", "in")});
  const Outcome outcome = Get(driver, "http://h/x");
  ASSERT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.body, "in");
  ASSERT_EQ(driver.sent.size(), 2u);
  // The first request carries no credentials; they are added only in reply to the challenge.
  EXPECT_EQ(driver.sent[0].headers.find("Authorization"), std::string::npos);
  EXPECT_NE(driver.sent[1].headers.find("Authorization: Basic " + Base64(std::string(login) + ":pw")),
            std::string::npos)
      << driver.sent[1].headers;

  // With the setting gone the challenge cannot be answered. The call fails with E_FAIL instead of
  // the negated 401, and the second scripted answer stays unused because no retry is sent.
  unsetenv("Passwd");
  ScriptedTransportDriver unset({Answer(401, "WWW-Authenticate: Basic realm=\"r\"\r\n"), Answer(200)});
  EXPECT_EQ(Get(unset, "http://h/x").result, E_FAIL);
  EXPECT_EQ(unset.sent.size(), 1u);
}

// The scheme is compared exactly, so "basic" in lower case is turned down like Digest, with -1.
// Null arguments give E_INVALIDARG instead. The output pointer must stay null through all the
// refusals, since a caller would otherwise free something it never received.
TEST(Credentials, OnlyBasicIsServedAndEveryOutputIsNeeded) {
  ScriptedTransportDriver driver({});
  char* credentials = nullptr;
  EXPECT_EQ(driver.GetCredentials("http://h/", 401, "Digest", "r", &credentials), -1);
  EXPECT_EQ(driver.GetCredentials("http://h/", 401, "basic", "r", &credentials), -1);
  EXPECT_EQ(driver.GetCredentials("http://h/", 401, nullptr, "r", &credentials), E_INVALIDARG);
  EXPECT_EQ(driver.GetCredentials("http://h/", 401, "Basic", nullptr, &credentials), E_INVALIDARG);
  EXPECT_EQ(driver.GetCredentials("http://h/", 401, "Basic", "r", nullptr), E_INVALIDARG);
  EXPECT_EQ(credentials, nullptr);
}

// A POST opened and sent without a total length has nothing to announce, so each piece becomes a
// chunk of its own. Ten bytes are framed as "a" in hexadecimal, and the empty piece writes the
// closing chunk "0" with its blank line. Without that last call the receiver could not tell where
// the body ends.
TEST(Bodies, AnOpenedPostWithoutLengthGoesChunked) {
  ScriptedTransportDriver driver({Answer(200)});
  ASSERT_EQ(driver.OpenRequest("POST", "http://h/up", 0, nullptr), 0);
  ASSERT_EQ(driver.SendRequest(nullptr, 0, 0), 0);
  ASSERT_EQ(driver.SendRawData("0123456789", 10), 0);
  ASSERT_EQ(driver.SendRawData(nullptr, 0), 0);
  ASSERT_EQ(driver.sent.size(), 1u);
  EXPECT_TRUE(driver.sent[0].chunked);
  EXPECT_EQ(driver.sent[0].wire, "a\r\n0123456789\r\n0\r\n\r\n");
  // The header block is already on the wire, so further headers are refused.
  EXPECT_EQ(driver.AddRequestHeaders("X-Late: 1\r\n", VEKHTTP_ADDREQ_REPLACE), E_INVALIDARG);
}

TEST(Bodies, AWholeBodyGoesOutInPiecesOfAtMost65515Bytes) {
  // The sizes are exactly one piece, one byte more, and several pieces.
  for (size_t size : {size_t{65515}, size_t{65516}, size_t{200000}}) {
    ScriptedTransportDriver driver({Answer(200)});
    const std::string data(size, 'd');
    char* body = nullptr;
    int length = 0, keepAlive = 0;
    ASSERT_EQ(driver.Put("http://h/p", 0, data.data(), data.size(), VEKHTTP_FORMAT_OCTETSTREAM, &keepAlive, &body,
                         &length),
              0);
    std::free(body);
    ASSERT_EQ(driver.sent.size(), 1u);
    EXPECT_FALSE(driver.sent[0].chunked);
    std::vector<size_t> expected;
    // Works out the expected pieces independently of the driver: 65516 gives 65515 and 1, and
    // 200000 gives three times 65515 and then 3455.
    for (size_t left = size; left > 0; left -= std::min<size_t>(left, 65515)) expected.push_back(std::min<size_t>(left, 65515));
    EXPECT_EQ(driver.sent[0].writes, expected) << size;
    EXPECT_EQ(driver.sent[0].wire.size(), size);
  }
}

// Dot segments are resolved in the path only: /a/b/../c becomes /a/c while the same characters
// after the question mark stay as they are. A segment that would climb above the root is an error
// and is not cut off silently.
TEST(Urls, DotSegmentsBeforeTheQueryGoAndUnresolvableOnesAreRefused) {
  ScriptedTransportDriver driver({Answer(200), Answer(200)});
  ASSERT_EQ(Get(driver, "http://h/a/b/../c?x=/../").result, 0);
  ASSERT_EQ(driver.sent.size(), 1u);
  EXPECT_EQ(driver.sent[0].path, "/a/c?x=/../");
  EXPECT_EQ(Get(driver, "/../x").result, E_INVALIDARG);
  EXPECT_EQ(Get(driver, "http://h/../x").result, E_INVALIDARG);
  // The check has to hold for the URL after the port has been taken out, not just for the text as
  // it was passed in.
  EXPECT_EQ(Get(driver, "https:///..:443//..").result, E_INVALIDARG) << "a dot segment the port removal joins";
  // The count has not moved since the first GET, so none of the refused URLs reached the
  // transport.
  EXPECT_EQ(driver.sent.size(), 1u);
}

// A port is dropped only when it is the default of its own scheme: 443 goes from https but stays
// on http. Lower-casing stops at the end of the host, so the query "q=A" keeps its capital. The
// rewriting happens while the request is opened, which is why no answers are scripted.
TEST(Urls, HostsAreLowerCasedAndDefaultPortsDropped) {
  struct Case {
    const char* url;
    const char* rewritten;
  } cases[] = {
      {"https://Host:443/p", "https://host/p"},
      {"http://Host:80/p", "http://host/p"},
      {"http://Host:443/p", "http://host:443/p"},
      {"http://HOST?q=A", "http://host?q=A"},
      {"http://h/Sidl%20Request", "http://h/Sidl+Request"},
  };
  for (const Case& c : cases) {
    ScriptedTransportDriver driver({});
    ASSERT_EQ(driver.OpenRequest("GET", c.url, 0, nullptr), 0) << c.url;
    EXPECT_STREQ(driver.GetLastRedirectUrl(), c.rewritten);
  }
  ScriptedTransportDriver driver({});
  EXPECT_EQ(driver.OpenRequest("GET", "ftp://x", 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(driver.OpenRequest("GET", "", 0, nullptr), E_INVALIDARG);
}

// The port 443 that an ordinary https URL loses is kept here, because after the change to http it
// is no longer the default and the hub would otherwise be called on the wrong port. The second
// line of output shows that requests also carry the marker header.
TEST(Urls, HubModeRewritesHttpsToHttpInAProcessOfItsOwn) {
  const vek::test::ProbeResult r =
      vek::test::RunProbe("http_driver_probe", {"hub"}, {"QELCommunicationHub=45678"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "https://Host:443/p -> http://host:443/p\nhttp://h/p X-QEL-HTTP:1\n");
}

// In mode 0 the size is a byte count, so start 100 and size 50 end at 100 + 50 - 1 = 149. In mode
// 2 the same argument is the offset of the last byte, except with start 0, where it asks for the
// last 50 bytes of the resource.
TEST(Segments, RangesByMode) {
  struct Case {
    int mode;
    long start;
    uint64_t size;
    const char* range;
  } cases[] = {
      {0, 100, 50, "Range: bytes=100-149"},
      {2, 100, 149, "Range: bytes=100-149"},
      {2, 0, 50, "Range: bytes=-50"},
  };
  for (const Case& c : cases) {
    ScriptedTransportDriver driver({Answer(206, "", "x")});
    char* body = nullptr;
    int length = 0, keepAlive = 0;
    ASSERT_EQ(driver.GetSegment("http://h/f", 0, c.mode, c.start, c.size, &body, &length, &keepAlive), 0);
    std::free(body);
    EXPECT_NE(driver.sent[0].headers.find(c.range), std::string::npos) << driver.sent[0].headers;
    EXPECT_NE(driver.sent[0].headers.find("Accept-Ranges: bytes"), std::string::npos);
  }
  ScriptedTransportDriver driver({});
  EXPECT_EQ(driver.GetSegment("http://h/f", 0, 1, 0, 5, nullptr, nullptr, nullptr), E_INVALIDARG);
}

// A null buffer turns GetOptions into a question for the size needed. The length pointer is
// required even then, and it is both input and output, which is why the test sets it again before
// each real read.
TEST(Options, LengthProbesAndRefusals) {
  ScriptedTransportDriver driver({});
  uint64_t length = 0;
  EXPECT_EQ(driver.GetOptions(VEKHTTP_OPTION_CONNECT_TIMEOUT, nullptr, &length), 0);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(driver.GetOptions(VEKHTTP_OPTION_LAST_REDIRECT_URL, nullptr, &length), 0);
  // No URL has been opened yet, so 8 is the size of the slot the caller must provide and not the
  // length of the text.
  EXPECT_EQ(length, 8u);
  VEKUnicodeString url;
  length = 4;
  EXPECT_EQ(driver.GetOptions(VEKHTTP_OPTION_LAST_REDIRECT_URL, &url, &length), E_INVALIDARG);
  EXPECT_EQ(driver.GetOptions(VEKHTTP_OPTION_CONNECT_TIMEOUT, &url, nullptr), E_INVALIDARG);
  EXPECT_EQ(driver.GetOptions(12345, nullptr, &length), E_INVALIDARG);
  uint32_t timeout = 1234;
  EXPECT_EQ(driver.SetOptions(VEKHTTP_OPTION_CONNECT_TIMEOUT, &timeout, 4), 0);
  // The size must match exactly: a larger one is refused just like zero.
  EXPECT_EQ(driver.SetOptions(VEKHTTP_OPTION_CONNECT_TIMEOUT, &timeout, 8), E_INVALIDARG);
  EXPECT_EQ(driver.SetOptions(VEKHTTP_OPTION_CONNECT_TIMEOUT, nullptr, 4), E_INVALIDARG);
  EXPECT_EQ(driver.SetOptions(VEKHTTP_OPTION_CONNECT_TIMEOUT, &timeout, 0), E_INVALIDARG);
  EXPECT_EQ(driver.SetOptions(4242, &timeout, 4), E_INVALIDARG);
  uint32_t read = 0;
  length = 4;
  EXPECT_EQ(driver.GetOptions(VEKHTTP_OPTION_CONNECT_TIMEOUT, &read, &length), 0);
  EXPECT_EQ(read, 1234u);
  length = 4;
  // Nothing has set this option, so the value read is the one a new driver starts with.
  EXPECT_EQ(driver.GetOptions(VEKHTTP_OPTION_URL_ENCODE_MODE, &read, &length), 0);
  EXPECT_EQ(read, 0x80000007u);
}

// Five failures are scripted but only three sends may happen, the first one included; after that
// the code itself is returned. The second driver shows that a single such failure stays invisible
// to the caller.
TEST(Resend, ForceRetryIsSentThreeTimesAtMost) {
  const long forceRetry = static_cast<long>(static_cast<int32_t>(0x80072F00u));
  std::vector<ScriptedAnswer> storm(5, ScriptedAnswer{"", forceRetry});
  ScriptedTransportDriver driver(storm);
  EXPECT_EQ(Get(driver, "http://h/x").result, forceRetry);
  EXPECT_EQ(driver.sent.size(), 3u);

  ScriptedTransportDriver recovers({ScriptedAnswer{"", forceRetry}, Answer(200, "", "ok")});
  const Outcome outcome = Get(recovers, "http://h/x");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.body, "ok");
  EXPECT_EQ(recovers.sent.size(), 2u);
}

// Any other transport error, here one example, must end the call at once even though a good answer
// is waiting next in the script.
TEST(Resend, OtherCodesEndTheSendAsHresults) {
  ScriptedTransportDriver driver({ScriptedAnswer{"", static_cast<long>(static_cast<int32_t>(0x80072EFDu))}, Answer(200)});
  EXPECT_EQ(Get(driver, "http://h/x").result, static_cast<long>(static_cast<int32_t>(0x80072EFDu)));
  EXPECT_EQ(driver.sent.size(), 1u);
  long error = 0;
  EXPECT_EQ(driver.IsResendRequest(error), 1);
}

TEST(HeaderQueries, StatusTextCodeAndNamedHeaders) {
  // X-Note carries text that looks like another header. A lookup that searched the raw block for
  // the name would find 5 there instead of the true length of "gone", which is 4.
  ScriptedTransportDriver driver({Answer(404, "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nX-Note: content-length: 5\r\n"
                                                "Content-Type: text/plain\r\n",
                                         "gone")});
  EXPECT_EQ(Get(driver, "http://h/x").result, -404);
  EXPECT_EQ(Header(driver, 20), "");
  char* value = nullptr;
  uint64_t length = 0;
  // The added flag asks for the status as a 4-byte number in the buffer; the same level without it
  // gives the text "404". The number is copied out with memcpy since the buffer is only known as
  // char.
  ASSERT_EQ(driver.GetResponseHeaders(&value, &length, nullptr, 19 | 0x20000000, nullptr), 0);
  ASSERT_EQ(length, 4u);
  uint32_t code = 0;
  std::memcpy(&code, value, 4);
  std::free(value);
  EXPECT_EQ(code, 404u);
  EXPECT_EQ(Header(driver, 19), "404");
  // Occurrences count from 0, so 1 selects the second Set-Cookie. The index comes back as 2, and
  // asking again with it finds nothing, which is how a caller's loop over repeated headers ends.
  uint64_t index = 1;
  EXPECT_EQ(Header(driver, 43, &index), "b=2");
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(Header(driver, 43, &index), "<none>");
  EXPECT_EQ(Header(driver, 5), "4") << "a value naming the header is no header";
  EXPECT_EQ(Header(driver, 1), "text/plain");
  EXPECT_EQ(driver.GetResponseHeaders(&value, &length, nullptr, 33, nullptr),
            static_cast<long>(static_cast<int32_t>(0x80072F76u)));
  EXPECT_EQ(driver.GetResponseHeaders(&value, &length, nullptr, 9999, nullptr),
            static_cast<long>(static_cast<int32_t>(0x80072F78u)));
  char* byName = nullptr;
  // Level 65535 means that the header is looked up by the name in the last argument.
  ASSERT_EQ(driver.GetResponseHeaders(&byName, &length, nullptr, 65535, "X-Note"), 0);
  EXPECT_STREQ(byName, "content-length: 5");
  std::free(byName);
}

// Feeds header blocks straight into the analysis, without any request. Chunked coding wins over a
// Content-Length, whose 5 is then reported as 0. Repeated lengths are accepted only when equal;
// with 5 and 6 the result is -7 but the first value stays in the output. A status line that is not
// accepted leaves the status at 0, and keepAlive stays 1 unless the block says close.
TEST(Analysis, StatusLinesAndLengths) {
  struct Case {
    const char* block;
    long result;
    int status;
    uint64_t length;
    int chunked;
    int keepAlive;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", 0, 200, 12, 0, 1},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 0, 200, 0, 0, 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", 0, 200, 0, 1, 1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", -7, 200, 5, 0, 1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 0, 200, 5, 0, 1},
      {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", -7, 200, 0, 0, 1},
      {"HTTPS/1.1 200 OK\r\n\r\n", -7, 0, 0, 0, 1},
      {"HTTP/11 200 OK\r\n\r\n", -7, 0, 0, 0, 1},
      {"HTTP/1.1 000 OK\r\n\r\n", -7, 0, 0, 0, 1},
      {"HTTP/1.1\r\n\r\n", -7, 0, 0, 0, 1},
      {"HTTP/1.1 -01 X\r\n\r\n", -7, 0, 0, 0, 1},
      {"HTTP/1.1 1000 X\r\n\r\n", -7, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    ScriptedTransportDriver driver({});
    // The analysis takes a writable buffer, so each literal is copied first.
    std::string block = c.block;
    int status = 0, chunked = 0, keepAlive = 0, hasBody = 0, isText = 0;
    uint64_t length = 0;
    char* location = nullptr;
    const long result = driver.AnalyseResponse("http://h/", "GET", block.data(), block.size(), nullptr, &status,
                                               &length, &chunked, &keepAlive, &location, &hasBody, &isText, 0);
    EXPECT_EQ(result, c.result) << c.block;
    EXPECT_EQ(status, c.status) << c.block;
    EXPECT_EQ(length, c.length) << c.block;
    EXPECT_EQ(chunked, c.chunked) << c.block;
    EXPECT_EQ(keepAlive, c.keepAlive) << c.block;
    std::free(location);
  }
  // Even a valid block is refused when the outputs are null.
  ScriptedTransportDriver driver({});
  std::string block = "HTTP/1.1 200 OK\r\n\r\n";
  EXPECT_EQ(driver.AnalyseResponse("http://h/", "GET", block.data(), block.size(), nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, 0),
            E_INVALIDARG);
}

// With the body mode set to 0, Get returns after the headers and leaves the body to GetBody or
// DownloadEx. The blocks then cover a body that is too short, one that is too long, one that fits
// exactly, and the download limit.
TEST(BodyReading, ExpectedLengthsLimitsAndPieces) {
  {
    ScriptedTransportDriver driver({Answer(200, "", std::string(99, 'b'))});
    uint32_t off = 0;
    ASSERT_EQ(driver.SetOptions(VEKHTTP_OPTION_BODY_MODE, &off, 4), 0);
    ASSERT_EQ(Get(driver, "http://h/x").result, 0);
    uint64_t length = 100;
    char* body = nullptr;
    // One byte more is asked for than the answer holds. The result is -4 and no partial body is
    // handed over.
    EXPECT_EQ(driver.GetBody(0, &length, &body), -4);
    EXPECT_EQ(body, nullptr);
  }
  {
    // 100 bytes are announced and 120 arrive in pieces of 60. The first piece is within the
    // announced length; the second would reach 120 and fails.
    ScriptedTransportDriver driver({Answer(200, "Content-Length: 100\r\n", std::string(120, 'b'))});
    driver.readPiece = 60;
    driver.noPoolManager = true;  // pieces of the network as they come
    uint32_t off = 0;
    ASSERT_EQ(driver.SetOptions(VEKHTTP_OPTION_BODY_MODE, &off, 4), 0);
    ASSERT_EQ(Get(driver, "http://h/x").result, 0);
    int done = 0;
    uint64_t length = 0;
    char* body = nullptr;
    EXPECT_EQ(driver.DownloadEx(0x1000, &length, &body, &done), 0);
    EXPECT_EQ(length, 60u);
    EXPECT_EQ(done, 0);
    std::free(body);
    // Cleared because the old buffer is already freed and the next call fails: if it sets no body,
    // the free below gets null and not the old pointer.
    body = nullptr;
    EXPECT_EQ(driver.DownloadEx(0x1000, &length, &body, &done), static_cast<long>(static_cast<int32_t>(0x80080011u)));
    // The failure also finishes the download, so a loop that waits for done ends here too.
    EXPECT_EQ(done, 1);
    std::free(body);
    EXPECT_EQ(driver.DownloadEx(0x1000, &length, &body, &done), E_INVALIDARG) << "done already";
  }
  {
    ScriptedTransportDriver driver({Answer(200, "Content-Length: 100\r\n", std::string(100, 'b'))});
    driver.readPiece = 50;
    driver.noPoolManager = true;  // pieces of the network as they come
    uint32_t off = 0;
    ASSERT_EQ(driver.SetOptions(VEKHTTP_OPTION_BODY_MODE, &off, 4), 0);
    ASSERT_EQ(Get(driver, "http://h/x").result, 0);
    int done = 0, pieces = 0;
    // Two pieces of 50 make up the announced 100, and done must arrive with the second one, not
    // with an extra empty piece. The bound of 10 keeps a driver that never reports done from
    // hanging the test.
    while (done == 0 && pieces < 10) {
      uint64_t length = 0;
      char* body = nullptr;
      ASSERT_EQ(driver.DownloadEx(0x1000, &length, &body, &done), 0);
      std::free(body);
      ++pieces;
    }
    EXPECT_EQ(pieces, 2);
  }
  // The body has 20 bytes, so the limits are one below, equal and one above. A body exactly as
  // long as the limit is still accepted; one byte over fails and nothing of the body is returned.
  // This option is 8 bytes wide, unlike the 4-byte ones above.
  for (uint64_t limit : {uint64_t{19}, uint64_t{20}, uint64_t{21}}) {
    ScriptedTransportDriver driver({Answer(200, "", std::string(20, 'b'))});
    driver.readPiece = 7;
    driver.noPoolManager = true;  // pieces of the network as they come
    ASSERT_EQ(driver.SetOptions(VEKHTTP_OPTION_DOWNLOAD_LIMITATION, &limit, 8), 0);
    const Outcome outcome = Get(driver, "http://h/x");
    if (limit < 20) {
      EXPECT_EQ(outcome.result, static_cast<long>(static_cast<int32_t>(0x80080011u))) << limit;
      EXPECT_EQ(outcome.body, "");
    } else {
      EXPECT_EQ(outcome.result, 0) << limit;
      EXPECT_EQ(outcome.body, std::string(20, 'b'));
    }
  }
}

TEST(Head, SizeAndModeFromTheAnnouncedLength) {
  ScriptedTransportDriver driver({Answer(200, "Content-Length: 42\r\n"), Answer(200, "Content-Length: 0\r\n"),
                                  Answer(200, "Content-Length: 9\r\n")});
  _stat64 info{};
  // A nonzero value put in beforehand shows that Head clears the whole record and does not merely
  // fill in size and mode.
  info.st_nlink = 7;
  ASSERT_EQ(driver.Head("http://h/f", 0, &info), 0);
  EXPECT_EQ(info.st_size, 42);
  // The mode is derived from the length alone: 42 bytes give a regular file, and a length of 0
  // gives a directory, both with read and write for the owner.
  EXPECT_EQ(info.st_mode, 0x8180u);
  EXPECT_EQ(info.st_nlink, 0) << "the record is cleared";
  ASSERT_EQ(driver.Head("http://h/d", 0, &info), 0);
  EXPECT_EQ(info.st_mode, 0x4180u);
  // The address 1 is a marker and must not be dereferenced. The request is still sent, as the
  // count of three shows, whereas a null pointer is an error.
  EXPECT_EQ(driver.Head("http://h/d", 0, reinterpret_cast<_stat64*>(1)), 0) << "no record wanted";
  EXPECT_EQ(driver.sent.size(), 3u);
  EXPECT_EQ(driver.Head("http://h/d", 0, nullptr), E_INVALIDARG);
}

// Names match without regard to case and the first spelling stays, so "A: 1" and "a: 3" become "A:
// 1, 3". The blank line in the first block is skipped. A block with one bad line adds nothing, not
// even the good line before it, and a modifier of 0 fails with a code of its own.
TEST(CallerHeaders, MergeByModifierAndRefuseLinesWithoutName) {
  ScriptedTransportDriver driver({Answer(200)});
  EXPECT_EQ(driver.NewAddHeaders(VEKUnicodeString("A: 1\r\n\r\nB:2"), VEKHTTP_ADDREQ_REPLACE), 0);
  EXPECT_EQ(driver.NewAddHeaders(VEKUnicodeString("a: 3"), VEKHTTP_ADDREQ_COALESCE_COMMA), 0);
  EXPECT_EQ(driver.NewAddHeaders(VEKUnicodeString("B: 4"), VEKHTTP_ADDREQ_COALESCE_SEMICOLON), 0);
  EXPECT_EQ(driver.NewAddHeaders(VEKUnicodeString("C: 5\r\nno colon"), VEKHTTP_ADDREQ_REPLACE), E_INVALIDARG);
  EXPECT_EQ(driver.NewAddHeaders(VEKUnicodeString(" : 6"), VEKHTTP_ADDREQ_REPLACE), E_INVALIDARG);
  EXPECT_EQ(driver.NewAddHeaders(VEKUnicodeString("D: 7"), 0), static_cast<long>(static_cast<int32_t>(0x80072EE9u)));
  EXPECT_FALSE(driver.HasHeader("C"));
  EXPECT_FALSE(driver.HasHeader("D"));
  ASSERT_EQ(Get(driver, "http://h/x").result, 0);
  EXPECT_NE(driver.sent[0].headers.find("A: 1, 3"), std::string::npos) << driver.sent[0].headers;
  EXPECT_NE(driver.sent[0].headers.find("B: 2; 4"), std::string::npos);
  EXPECT_FALSE(driver.HasHeader("A")) << "emptied after the verb";
}

// Blocks of every length around the short-block limit, with CR, LF and CRLF line ends: taken
// whole, or, with a nameless last line, not at all.
TEST(CallerHeaders, LongBlocksAreCheckedWholeBeforeAnyLineIsTaken) {
  const char* const ends[] = {"\r\n", "\n", "\r"};
  for (const size_t lines : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{20}}) {
    for (const bool refused : {false, true}) {
      SCOPED_TRACE(std::to_string(lines) + (refused ? " refused" : " taken"));
      std::string block;
      // The double blank after the colon and the blank before the line end must both be trimmed.
      // The line ends rotate with i, so blocks of 7 or more mix all three kinds.
      for (size_t i = 0; i < lines; ++i) block += "H" + std::to_string(i) + ":  v" + std::to_string(i) + " " + ends[i % 3];
      // The repeated name coalesces with the first one.
      block += "h0: again";
      if (refused) block += "\r\n: nameless";
      ScriptedTransportDriver driver({Answer(200)});
      const long result = driver.NewAddHeaders(VEKUnicodeString(block.c_str()), VEKHTTP_ADDREQ_COALESCE_COMMA);
      EXPECT_EQ(result, refused ? E_INVALIDARG : 0);
      // In the refused case the bad line comes last, so a driver that stored lines while still
      // checking them would leave H0 and its followers behind.
      for (size_t i = 0; i < lines; ++i)
        EXPECT_EQ(driver.HasHeader(("H" + std::to_string(i)).c_str()), !refused) << i;
      if (refused) continue;
      ASSERT_EQ(Get(driver, "http://h/x").result, 0);
      const std::string& sent = driver.sent[0].headers;
      EXPECT_NE(sent.find("H0: v0, again\r\n"), std::string::npos) << sent;
      // Starts at 1 because H0 has been merged with the repeated name and was checked above.
      for (size_t i = 1; i < lines; ++i)
        EXPECT_NE(sent.find("H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n"), std::string::npos) << sent;
    }
  }
}

// Trimming comes before the length check: "x" followed by blanks shrinks to one character and
// gives no agent at all. The agent is null when the last call is made, so a non-null one
// afterwards must be the default that a null argument selects.
TEST(UserAgent, TrailingBlanksGoAndOneCharacterGivesNone) {
  ScriptedTransportDriver driver({});
  driver.ManageUserAgent("client \r\n");
  EXPECT_STREQ(driver.UserAgent(), "client");
  driver.ManageUserAgent("x");
  EXPECT_EQ(driver.UserAgent(), nullptr);
  driver.ManageUserAgent("x \r\n");
  EXPECT_EQ(driver.UserAgent(), nullptr);
  driver.ManageUserAgent(nullptr);
  EXPECT_NE(driver.UserAgent(), nullptr);
}

// 2.1 is kept but 2.2 and 3.5 fall back to 1.1. Major version 1 is exempt, so 1.2 stays as given.
TEST(Versions, OtherMajorVersionsWithMinorTwoOrMoreBecomeOneOne) {
  struct Case {
    short major, minor, wantMajor, wantMinor;
  } cases[] = {{1, 0, 1, 0}, {1, 1, 1, 1}, {2, 0, 2, 0}, {2, 1, 2, 1}, {2, 2, 1, 1}, {3, 5, 1, 1}, {1, 2, 1, 2}};
  for (const Case& c : cases) {
    ScriptedTransportDriver driver({}, 'Z', c.major, c.minor);
    EXPECT_EQ(driver.HttpMajor(), c.wantMajor) << c.major << "." << c.minor;
    EXPECT_EQ(driver.HttpMinor(), c.wantMinor) << c.major << "." << c.minor;
  }
}

// The network state over the Internet layer's fake sources.
std::vector<vek::platform::NetworkAdapter> g_adapters;
// The sources are plain function pointers and cannot carry state, so the fakes read their answers
// from these globals, which the test changes for each case.
bool g_route = false;
bool FakeAdapters(std::vector<vek::platform::NetworkAdapter>* adapters) {
  *adapters = g_adapters;
  return true;
}
bool FakeRoute() { return g_route; }

TEST(NetworkState, NetworkAndInternetFromAdaptersAndRoute) {
  vek::platform::SetNetworkAdapterSourceForTest(&FakeAdapters);
  vek::platform::SetDefaultRouteSourceForTest(&FakeRoute);
  vek::platform::NetworkAdapter lan;
  lan.name = "eth0";
  lan.up = true;
  vek::platform::NetworkAdapterAddress address;
  address.family = 2;
  const unsigned char bytes[4] = {192, 168, 1, 5};
  std::memcpy(address.bytes, bytes, 4);
  lan.unicast.push_back(address);
  // The loopback adapter is a copy of the other one, still up and with an address; only the name
  // and the first byte, now 127, differ. It must not count as a network even with a default route.
  vek::platform::NetworkAdapter loop = lan;
  loop.name = "lo";
  loop.unicast[0].bytes[0] = 127;
  struct Case {
    std::vector<vek::platform::NetworkAdapter> adapters;
    bool route, network, internet;
  } cases[] = {
      {{}, true, false, false},
      {{loop}, true, false, false},
      {{lan}, false, true, false},
      {{lan}, true, true, true},
  };
  for (const Case& c : cases) {
    g_adapters = c.adapters;
    g_route = c.route;
    // Both outputs start as the opposite of what is expected, so a call that returns S_OK without
    // writing its output fails the test.
    bool network = !c.network, internet = !c.internet;
    EXPECT_EQ(QELSysIsNetworkConnected(network), S_OK);
    EXPECT_EQ(QELSysIsInternetConnected(internet), S_OK);
    EXPECT_EQ(network, c.network);
    EXPECT_EQ(internet, c.internet);
  }
  // Without a network the request still goes: the offline test answers false.
  g_adapters.clear();
  ScriptedTransportDriver driver({Answer(200, "", "ok")});
  EXPECT_FALSE(driver.IsOffline());
  EXPECT_EQ(Get(driver, "http://h/x").result, 0);
  // The checks above are all EXPECTs, which do not return, so the fakes are taken off even when
  // one fails. An ASSERT added to this test could leave them in place for later tests.
  vek::platform::SetNetworkAdapterSourceForTest(nullptr);
  vek::platform::SetDefaultRouteSourceForTest(nullptr);
}

TEST(DriverTrace, CredentialsAndBodiesNeverShow) {
  const vek::test::ProbeResult r =
      vek::test::RunProbe("http_driver_probe", {"basic"}, {"QELSysTrace=-E HTTP", "Passwd=pw-secret-1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.out.compare(0, 6, "basic:"), 0) << r.out;
  const std::string coded = r.out.substr(6, r.out.find('\n') - 6);
  // Makes sure that credentials really were sent, since the search for them in the trace would
  // otherwise prove nothing.
  EXPECT_FALSE(coded.empty());
  EXPECT_EQ(r.err.find("pw-secret-1"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(coded), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("token=tk-123"), std::string::npos) << r.err;
  // The searches above would also succeed on an empty trace, so this one proves that tracing was
  // on and covered the answer.
  EXPECT_NE(r.err.find("Trace (RECEIVE: "), std::string::npos) << r.err;
}

// The probe's body has byte 01 at 0, MIDL at 100 and Z at 299, with b between. The first fifty
// bytes therefore print as "[01]" and 49 b, the last fifty as 49 b and Z, and MIDL falls into the
// gap from 50 to 249.
TEST(DriverTrace, ABodyThatIsNotTextShowsItsFirstAndLastFiftyBytes) {
  const vek::test::ProbeResult r =
      vek::test::RunProbe("http_driver_probe", {"binary"}, {"QELSysTrace=-E HTTP"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "binary:0 300\n");
  EXPECT_NE(r.err.find("Trace (RECEIVE : 300 octets)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[01]" + std::string(49, 'b')), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Trace ...."), std::string::npos);
  EXPECT_NE(r.err.find(std::string(49, 'b') + "Z"), std::string::npos);
  EXPECT_EQ(r.err.find("MIDL"), std::string::npos) << "the middle is left out";
}

// The test library is linked under the name the driver loads, in a directory that only the child
// process has on its search path. It answers v and x, while the setting, which is present as well,
// would give the login name and pw.
TEST(DriverTrace, TheCredentialsLibraryWinsOverThePasswordSetting) {
  char dir[] = "/tmp/vek_basic_auth_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/libVEKSysBasicAuth.so";
  ASSERT_EQ(symlink((std::string(VEKSYS_TESTLIB_DIR) + "/libbasic_auth_testlib.so").c_str(), link.c_str()), 0);
  const vek::test::ProbeResult r = vek::test::RunProbe(
      "http_driver_probe", {"basic"}, {std::string("LD_LIBRARY_PATH=") + dir, "Passwd=pw"});
  // Cleaned up before the checks, so a failing ASSERT leaves nothing in /tmp. The link goes first
  // because rmdir needs an empty directory.
  unlink(link.c_str());
  rmdir(dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "basic:" + Base64("v:x") + "\n");
}

// The probe writes the policy value into the registry before it sends, so the registry root is
// pointed at a temporary directory to keep the user's own settings untouched. The certificate
// error must then come back as a different code after a single request, with no second try that
// ignores the error.
TEST(DriverTrace, CertificatePolicyRefusesIgnoringCertificateErrors) {
  char root[] = "/tmp/vek_policy_XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  const vek::test::ProbeResult r =
      vek::test::RunProbe("http_driver_probe", {"policy"}, {std::string("VEKRegistryRoot=") + root});
  std::system((std::string("rm -rf ") + root).c_str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "policy:800720DD requests:1\n");
}

}  // namespace
