// ctest-labels: concurrency
// The Internet driver against real peers on loopback: the scripted peer for exact wire bytes,
// the Python peer over TLS with the test CA, a silent peer for the time-outs. Settings read once
// per process (the computer name, RetryInvalidHandle, "HTTP2", the certificate policy) are
// checked in wininet_driver_probe.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <veksys/httpcookies.h>
#include <veksys/httpdriver.h>
#include <veksys/httptools.h>
#include <veksys/netinfo.h>
#include <veksys/unicodestring.h>

#include "http/drivers/driver_builders.h"
#include "http/drivers/http_driver_internal.h"
#include "http/drivers/http_request.h"
#include "http/drivers/inet_caches.h"
#include "platform/inet/internet.h"
#include "platform/system/environ.h"
#include "tests/http/drivers/wininet_driver_support.h"
#include "tests/support/child_peer.h"
#include "tests/support/probe.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_sockets.h"

namespace {

using vek::test::ChildPeer;
using vek::test::InspectedWDriver;
using vek::test::ScriptedPeer;
using vek::test::TestCa;

// The port and path are joined as they stand, with no escaping, so the path has to start with a
// slash and may carry its own query, as in "/a?x=1". The address literal keeps name lookup out of
// these tests.
std::string Url(const ScriptedPeer& peer, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(peer.Port()) + path;
}

// The fixed path is taken when it can be executed; otherwise the bare name is handed on, and
// finding it is left to whatever starts the peer.
std::string Python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// The head of a request as the peer got it (up to the blank line).
std::string HeadOf(const std::string& request) { return request.substr(0, request.find("\r\n\r\n") + 2); }

// Packs the text in one go: the buffer is sized from zlib's bound, plus 64 bytes since the gzip
// wrapper is larger than the zlib one the bound is made for. A single deflate call with Z_FINISH
// can therefore complete the stream, and total_out then cuts the buffer to the bytes really
// written.
std::string Gzip(const std::string& text) {
  z_stream z{};
  // Adding 16 to the window bits (16 + 15 = 31) makes zlib write a gzip header and trailer. With
  // MAX_WBITS alone the result would be a zlib stream, which does not match the "Content-Encoding:
  // gzip" the peer announces.
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

using Answer = vek::test::DriverAnswer;
Answer Get(VEKHttpDriver& driver, const std::string& url) { return vek::test::GetThrough(driver, url); }

// The type letter and the dynamic_cast are checked apart: the letter is only what the object says
// of itself, the cast proves its class. The driver is given up through Release, not delete.
TEST(WinInetDriver, IsTheDriverOfKindW) {
  VEKHttpDriverBase* driver = vek::http::BuildDriverOfKind('W', nullptr, 1, 1);
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->GetType(), 'W');
  EXPECT_NE(dynamic_cast<VEKHttpWDriver*>(driver), nullptr);
  driver->Release();
}

TEST(WinInetDriver, AGetCarriesTheDriversHeadersAndTheDefaultAgent) {
  ScriptedPeer peer;
  peer.Answer(ScriptedPeer::Ok("plain body"));
  InspectedWDriver driver;
  const Answer answer = Get(driver, Url(peer, "/a?x=1"));
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(answer.body, "plain body");
  ASSERT_EQ(peer.Requests().size(), 1u);
  const std::string head = HeadOf(peer.Requests()[0].bytes);
  // rfind with position 0 is a prefix test: it can match at the very start only, so 0 means the
  // request line comes first.
  EXPECT_EQ(head.rfind("GET /a?x=1 HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nAccept-Encoding: gzip, deflate\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nProxy-Connection: Keep-Alive\r\n"), std::string::npos) << head;
  // The leading line break in the pattern pins the match to the start of a header line. The
  // position found is that of the break, so the line itself begins 2 further on: with the break at
  // 40 and the next one at 100, the line is the 58 characters from 42.
  const size_t agent = head.find("\r\nUser-Agent: Orlenta HTTP CLIENT v3.0-QX_W-(");
  ASSERT_NE(agent, std::string::npos) << head;
  const std::string line = head.substr(agent + 2, head.find("\r\n", agent + 2) - agent - 2);
  EXPECT_NE(line.find(")-("), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - std::strlen("-veksys_http_concurrency_tests")), "-veksys_http_concurrency_tests");
  // A GET without a body must not announce a length, not even a length of 0.
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
}

TEST(WinInetDriver, AGzipBodyIsDecoded) {
  // The different ending shows that the decoder delivers the stream to its last byte; a run of
  // equal letters alone would say less about where the body stops.
  const std::string text(5000, 'z');
  const std::string packed = Gzip(text + "end");
  ScriptedPeer peer;
  // Content-Length counts the packed bytes on the wire, while the body compared below is the 5003
  // bytes after decoding. A driver that took the announced length for the decoded size would cut
  // the text short.
  peer.Answer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(packed.size()) +
              "\r\n\r\n" + packed);
  InspectedWDriver driver;
  const Answer answer = Get(driver, Url(peer, "/z"));
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(answer.body, text + "end");
}

// Each case gets its own peer and driver, so neither the caller's header nor the decoding option
// can leak into the next one. The first case compares the whole line, which shows that the
// caller's value replaces the driver's instead of being joined to it.
TEST(WinInetDriver, TheDriversAcceptEncodingGivesWayToTheCallersHeadAndDecodingOff) {
  struct Case {
    const char* name;
    const char* callerHeader;
    bool head;
    int decoding;
    const char* expected;  // the Accept-Encoding line, or null for none
  } cases[] = {
      {"caller's own", "Accept-Encoding: identity\r\n", false, 1, "Accept-Encoding: identity"},
      {"HEAD", nullptr, true, 1, nullptr},
      {"decoding 0", nullptr, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.Answer(ScriptedPeer::Ok("b"));
    InspectedWDriver driver;
    const int decoding = c.decoding;
    // Option 65 switches decoding and takes exactly 4 bytes; OptionsOfItsOwnAtAndAroundTheirLength
    // shows other lengths refused. It is set before the request because the header depends on it:
    // 0 must also take Accept-Encoding away, or the peer could send a packed body nobody unpacks.
    ASSERT_EQ(driver.SetOptions(65, &decoding, 4), 0);
    if (c.callerHeader != nullptr) {
      ASSERT_EQ(driver.AddRequestHeaders(c.callerHeader, VEKHTTP_ADDREQ_REPLACE), 0);
    }
    if (c.head) {
      // The pointer value 1 is not null but no usable address either, so this call works only as
      // long as Head does not touch the target for this answer.
      EXPECT_EQ(driver.Head(Url(peer, "/h").c_str(), 0, reinterpret_cast<_stat64*>(1)), 0);
    } else {
      EXPECT_EQ(Get(driver, Url(peer, "/g")).result, 0);
    }
    ASSERT_EQ(peer.Requests().size(), 1u);
    const std::string head = HeadOf(peer.Requests()[0].bytes);
    const size_t at = head.find("\r\nAccept-Encoding");
    if (c.expected == nullptr) {
      EXPECT_EQ(at, std::string::npos) << head;
    } else {
      // This has to be a fatal check: with npos, the at + 2 below would wrap round to 1 and cut a
      // meaningless piece out of the head.
      ASSERT_NE(at, std::string::npos) << head;
      EXPECT_EQ(head.substr(at + 2, head.find("\r\n", at + 2) - at - 2), c.expected);
    }
  }
}

// A driver whose NewAddHeaders keeps every block it is given and drops the Proxy-Connection ones.
class HeaderFilterDriver : public InspectedWDriver {
 public:
  // Holds the blocks in the order of the calls, the dropped ones included, since each is stored
  // before the filter decides.
  std::vector<std::string> blocks;
  long NewAddHeaders(const VEKUnicodeString& headers, unsigned long modifiers) override {
    const std::string text = vek::http::Utf8Of(headers);
    blocks.push_back(text);
    // Returning 0 without calling the base reports success while the line never reaches the
    // request. The driver must go on as if it had been added.
    if (text.rfind("Proxy-Connection:", 0) == 0) return 0;
    return VEKHttpWDriver::NewAddHeaders(headers, modifiers);
  }
};

// Two requests go through one driver, so the counts of 2 show that both lines are offered anew for
// each request and not just for the first. The heads at the peer then show the effect of the
// decision: the passed line arrives, the dropped one does not.
TEST(WinInetDriver, AnOverriddenNewAddHeadersDecidesOnTheDriversOwnLines) {
  ScriptedPeer peer;
  peer.Answer(ScriptedPeer::Ok("one"));
  peer.Answer(ScriptedPeer::Ok("two"));
  HeaderFilterDriver driver;
  EXPECT_EQ(Get(driver, Url(peer, "/1")).body, "one");
  EXPECT_EQ(Get(driver, Url(peer, "/2")).body, "two");
  int encodings = 0, keepAlives = 0;
  for (const std::string& block : driver.blocks) {
    // The comparison yields 0 or 1, so each sum counts blocks that equal the text exactly, line
    // end included; a block holding several lines at once would not be counted.
    encodings += block == "Accept-Encoding: gzip, deflate\r\n";
    keepAlives += block == "Proxy-Connection: Keep-Alive\r\n";
  }
  EXPECT_EQ(encodings, 2);
  EXPECT_EQ(keepAlives, 2);
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    const std::string head = HeadOf(request.bytes);
    EXPECT_NE(head.find("\r\nAccept-Encoding: gzip, deflate\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Proxy-Connection"), std::string::npos) << head;
  }
}

// Whatever the driver's previous URL was, its analysis of the next one is what a new driver
// finds for it.
TEST(WinInetDriver, EachUrlIsAnalysedAsItIsWhateverCameBefore) {
  // The order of the rows is the test. Up to the tenth, a row repeats the one above or changes one
  // thing: path, host, port, scheme, then credentials added, dropped, added and repeated. The last
  // three keep one URL and change only the encode mode and back, which catches an analysis reused
  // on the strength of an equal URL alone.
  struct Step {
    const char* url;
    DWORD mode;
  } steps[] = {
      {"http://Some.HOST:8123/a?x=1", 0x80000007u},
      {"http://Some.HOST:8123/a?x=1", 0x80000007u},
      {"http://Some.HOST:8123/b?x=1", 0x80000007u},
      {"http://other.host:8123/b?x=1", 0x80000007u},
      {"http://other.host:8124/b?x=1", 0x80000007u},
      {"https://other.host:8124/b?x=1", 0x80000007u},
      {"https://user:pw@other.host:8124/b?x=1", 0x80000007u},
      {"https://other.host:8124/b?x=1", 0x80000007u},
      {"https://user:pw@other.host:8124/b?x=1", 0x80000007u},
      {"https://user:pw@other.host:8124/b?x=1", 0x80000007u},
      {"http://h/a b#f", 0x80000007u},
      {"http://h/a b#f", VEKSYS_URL_COPY_NO_FRAGMENT},
      {"http://h/a b#f", 0x80000007u},
  };
  struct Parts {
    long result = 0;
    std::string host, path, credential;
    unsigned short port = 0;
    int scheme = 0;
  };
  // The strings AnalysePath hands out belong to the caller, so they are copied and freed here. A
  // null pointer is recorded as "(null)", which keeps it distinct from an empty string when the
  // two results are compared.
  auto analyse = [](InspectedWDriver& driver, const Step& step) {
    // The mode goes in before the analysis because it decides how the URL is taken apart; set
    // afterwards it would only affect the next step.
    EXPECT_EQ(driver.SetOptions(VEKHTTP_OPTION_URL_ENCODE_MODE, &step.mode, sizeof step.mode), 0);
    char* host = nullptr;
    char* path = nullptr;
    char* credential = nullptr;
    Parts parts;
    parts.result = driver.AnalysePath(step.url, &host, &parts.port, &path, &credential);
    parts.host = host != nullptr ? host : "(null)";
    parts.path = path != nullptr ? path : "(null)";
    parts.credential = credential != nullptr ? credential : "(null)";
    parts.scheme = driver.Scheme();
    std::free(host);
    std::free(path);
    std::free(credential);
    return parts;
  };
  InspectedWDriver driver;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.url) + " mode " + std::to_string(step.mode));
    // The new driver supplies the expected values, so the table needs none. What is checked is
    // that a used driver agrees with an unused one, not that either result is right;
    // CredentialsOfTheUrlBecomeABasicLine checks fixed values.
    InspectedWDriver fresh;
    const Parts expected = analyse(fresh, step);
    const Parts got = analyse(driver, step);
    EXPECT_EQ(got.result, expected.result);
    EXPECT_EQ(got.host, expected.host);
    EXPECT_EQ(got.path, expected.path);
    EXPECT_EQ(got.credential, expected.credential);
    EXPECT_EQ(got.port, expected.port);
    EXPECT_EQ(got.scheme, expected.scheme);
  }
}

TEST(WinInetDriver, TheNextRequestGoesToItsOwnServerAndPath) {
  ScriptedPeer a, b;
  const struct {
    ScriptedPeer* peer;
    const char* path;
  } steps[] = {{&a, "/1"}, {&a, "/1"}, {&a, "/2?q=x"}, {&b, "/2?q=x"}, {&a, "/2?q=x"}, {&b, "/3"}};
  // Each answer carries its own path as the body. A request that went to the wrong peer would then
  // show up in the body as well as in the recorded request lines.
  for (const auto& step : steps) step.peer->Answer(ScriptedPeer::Ok(step.path));
  InspectedWDriver driver;
  std::vector<std::string> wantA, wantB;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.path);
    EXPECT_EQ(Get(driver, Url(*step.peer, step.path)).body, step.path);
    (step.peer == &a ? wantA : wantB).push_back(std::string("GET ") + step.path + " HTTP/1.1\r\n");
  }
  // Peer a must have seen four requests and peer b two, in the order sent. The size is asserted
  // first because the loop indexes the wanted lines by the position of the request.
  for (auto [peer, want] : {std::pair{&a, &wantA}, std::pair{&b, &wantB}}) {
    const auto requests = peer->Requests();
    ASSERT_EQ(requests.size(), want->size());
    for (size_t i = 0; i < requests.size(); ++i)
      EXPECT_EQ(requests[i].bytes.substr(0, requests[i].bytes.find("\r\n") + 2), (*want)[i]);
  }
}

TEST(WinInetDriver, OptionsOfItsOwnAtAndAroundTheirLength) {
  InspectedWDriver driver;
  uint64_t length = 0;
  // A null value with a length pointer asks for the size and succeeds with 4. With the length
  // pointer null as well there is nowhere to put an answer, and the call is refused.
  EXPECT_EQ(driver.GetOptions(1, nullptr, &length), 0);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(driver.GetOptions(65, nullptr, nullptr), E_INVALIDARG);
  uint32_t value = 0;
  length = 4;
  ASSERT_EQ(driver.GetOptions(65, &value, &length), 0);
  EXPECT_EQ(value, 1u);  // decoding by default
  for (uint64_t wrong : {3ull, 5ull, 8ull}) {
    // The length goes both in and out, so it is set again before each call instead of relying on
    // what the last one left there. 3 and 5 sit on either side of the right length, and 8 would be
    // the size of a 64-bit value.
    length = wrong;
    EXPECT_EQ(driver.GetOptions(1, &value, &length), E_INVALIDARG) << wrong;
    EXPECT_EQ(driver.SetOptions(1, &value, wrong), E_INVALIDARG) << wrong;
    EXPECT_EQ(driver.SetOptions(65, &value, wrong), E_INVALIDARG) << wrong;
  }
  // The connect type is ORed in.
  length = 4;
  ASSERT_EQ(driver.GetOptions(1, &value, &length), 0);
  // The earlier value is read first because the expected result depends on it: setting 0x100 must
  // give before | 0x100. A plain assignment would lose the bits already there, and the comparison
  // would then fail if there were any.
  const uint32_t before = value;
  const uint32_t bits = 0x100;
  ASSERT_EQ(driver.SetOptions(1, &bits, 4), 0);
  ASSERT_EQ(driver.GetOptions(1, &value, &length), 0);
  EXPECT_EQ(value, before | 0x100);
  // An option nobody knows; the base's own still answer.
  EXPECT_EQ(driver.GetOptions(777, &value, &length), E_INVALIDARG);
  ASSERT_EQ(driver.GetOptions(VEKHTTP_OPTION_CONNECT_TIMEOUT, &value, &length), 0);
}

TEST(WinInetDriver, AChunkedPostEndsWithTheLastChunkAndNoLength) {
  ScriptedPeer peer;
  peer.Answer(ScriptedPeer::Ok("posted"));
  InspectedWDriver driver;
  // This header alone turns the post to chunked framing. The data size is still passed to Post,
  // but it must not appear as a Content-Length, since a message framed in chunks must not carry
  // one.
  ASSERT_EQ(driver.AddRequestHeaders("Transfer-Encoding: chunked\r\n", VEKHTTP_ADDREQ_REPLACE), 0);
  const std::string data(70000, 'c');
  char* body = nullptr;
  int length = 0, keepAlive = 0;
  EXPECT_EQ(driver.Post(Url(peer, "/c").c_str(), 0, data.data(), data.size(), VEKHTTP_FORMAT_TEXT, &keepAlive, &body,
                        &length),
            0);
  EXPECT_EQ(std::string(body != nullptr ? body : "", static_cast<size_t>(length)), "posted");
  std::free(body);
  ASSERT_EQ(peer.Requests().size(), 1u);
  const std::string request = peer.Requests()[0].bytes;
  const std::string head = HeadOf(request);
  EXPECT_NE(head.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  ASSERT_GE(request.size(), 5u);
  // The chunk of size 0 and the empty line after it are what ends a chunked body. Without them the
  // peer would go on waiting for data.
  EXPECT_EQ(request.substr(request.size() - 5), "0\r\n\r\n");
  // The payload arrives whole once the framing is taken off.
  std::string payload;
  size_t at = request.find("\r\n\r\n") + 4;
  // Each round reads a hexadecimal size, steps over its line end, takes that many bytes and steps
  // over the line end that closes the chunk. For "5\r\nhello\r\n0\r\n\r\n" the size is 5, the data
  // starts at 3, and the next size is read at 3 + 5 + 2 = 10, where the 0 ends the loop. The sizes
  // of the chunks are left open.
  for (;;) {
    const size_t size = std::strtoul(request.c_str() + at, nullptr, 16);
    at = request.find("\r\n", at) + 2;
    if (size == 0) break;
    payload += request.substr(at, size);
    at += size + 2;
  }
  EXPECT_EQ(payload, data);
}

TEST(WinInetDriver, ACountedPostOf200000BytesArrivesWhole) {
  ScriptedPeer peer;
  peer.Answer(ScriptedPeer::Ok("ok"));
  InspectedWDriver driver;
  std::string data(200000, '\0');
  // A running alphabet makes a lost, doubled or swapped piece visible, which a body of one letter
  // would not. A piece of a multiple of 26 bytes could keep the pattern, but losing or doubling it
  // changes the size, and the comparison covers that too.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  char* body = nullptr;
  int length = 0, keepAlive = 0;
  EXPECT_EQ(driver.Post(Url(peer, "/p").c_str(), 0, data.data(), data.size(), VEKHTTP_FORMAT_OCTETSTREAM, &keepAlive,
                        &body, &length),
            0);
  std::free(body);
  ASSERT_EQ(peer.Requests().size(), 1u);
  const std::string request = peer.Requests()[0].bytes;
  const std::string head = HeadOf(request);
  EXPECT_NE(head.find("\r\nContent-Length: 200000\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), data);
}

TEST(WinInetDriver, DriversOfOneAgentShareTheSessionAndRequestsTheConnection) {
  // The process id makes the agent name this run's own, and no other test here uses it, so the
  // session found must come from these two drivers.
  const std::string agent = "veksys-share-" + std::to_string(::getpid());
  InspectedWDriver first(agent.c_str());
  InspectedWDriver second(agent.c_str());
  ASSERT_NE(first.Session(), nullptr);
  EXPECT_EQ(first.Session(), second.Session());
  EXPECT_EQ(QELSysGetSession(agent.c_str(), 0, 1), first.Session());

  ScriptedPeer peer;
  peer.Answer(ScriptedPeer::Ok("one"));
  peer.Answer(ScriptedPeer::Ok("two"));
  EXPECT_EQ(Get(first, Url(peer, "/1")).body, "one");
  // Two levels of reuse are checked. The equal handle says that the driver kept its connection
  // object, and the peer's count of 1 says that both requests went over the same socket. The
  // lookup at the end finds that handle again by host, port and session.
  const HINTERNET connection = first.ConnectionHandle();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(Get(first, Url(peer, "/2")).body, "two");
  EXPECT_EQ(first.ConnectionHandle(), connection);
  EXPECT_EQ(peer.Connections(), 1);
  EXPECT_EQ(QELSysGetConnection("127.0.0.1", peer.Port(), first.Session(), 0), connection);
}

TEST(WinInetDriver, AServerChangeClosesTheRequestAndKeepsTheConnectionCached) {
  ScriptedPeer a, b;
  a.Answer(ScriptedPeer::Ok("a"));
  b.Answer(ScriptedPeer::Ok("b"));
  InspectedWDriver driver;
  EXPECT_EQ(Get(driver, Url(a, "/")).body, "a");
  const HINTERNET oldRequest = driver.RequestHandle();
  const HINTERNET oldConnection = driver.ConnectionHandle();
  ASSERT_NE(oldRequest, nullptr);
  EXPECT_EQ(Get(driver, Url(b, "/")).body, "b");
  EXPECT_NE(driver.ConnectionHandle(), oldConnection);
  EXPECT_EQ(driver.Host(), "127.0.0.1");
  DWORD type = 0, size = sizeof type;
  // The query is expected to fail: a handle that no longer answers for its type has been closed.
  // The old connection, by contrast, must still be found in the cache, so that a later request to
  // the first server can use it again.
  EXPECT_FALSE(vek::platform::InternetQueryOptionA(oldRequest, INTERNET_OPTION_HANDLE_TYPE, &type, &size));
  EXPECT_EQ(QELSysGetConnection("127.0.0.1", a.Port(), driver.Session(), 0), oldConnection);
}

TEST(WinInetDriver, AnAnswersCookieReachesTheStoreAndTheNextRequest) {
  ScriptedPeer peer;
  peer.Answer(ScriptedPeer::Ok("set", "Set-Cookie: wdc=v1; Path=/\r\n"));
  peer.Answer(ScriptedPeer::Ok("again"));
  InspectedWDriver driver;
  EXPECT_EQ(Get(driver, Url(peer, "/set")).body, "set");
  char* stored = nullptr;
  // The store is asked directly by URL and name, not through the driver, which shows that the
  // cookie went to the shared store. The string it returns is the caller's to free.
  ASSERT_EQ(VEKSysGetCookie(Url(peer, "/").c_str(), "wdc", &stored, 0), 0);
  EXPECT_NE(std::string(stored != nullptr ? stored : "").find("wdc=v1"), std::string::npos);
  std::free(stored);
  EXPECT_EQ(Get(driver, Url(peer, "/next")).body, "again");
  ASSERT_EQ(peer.Requests().size(), 2u);
  const std::string head = HeadOf(peer.Requests()[1].bytes);
  EXPECT_NE(head.find("\r\nCookie: wdc=v1\r\n"), std::string::npos) << head;
  // The cookie must go out once. Were it added in two places, the line would carry the pair twice,
  // and this search would find it.
  EXPECT_EQ(head.find("wdc=v1; wdc=v1"), std::string::npos) << head;
}

TEST(WinInetDriver, ACancelledDriverSendsItsNextRequest) {
  ScriptedPeer peer;
  peer.Answer(ScriptedPeer::Ok("after"));
  InspectedWDriver driver;
  // The request is opened but not sent, so the peer's one scripted answer is still there for the
  // request after the cancel.
  ASSERT_EQ(driver.OpenRequest("GET", Url(peer, "/dropped").c_str(), 0, nullptr), 0);
  EXPECT_EQ(driver.Cancel(), 0);
  EXPECT_EQ(driver.RequestHandle(), nullptr);
  EXPECT_EQ(Get(driver, Url(peer, "/after")).body, "after");
}

// A driver whose sends fail with a scripted code, the connection reported closed meanwhile.
class FailingSendDriver : public InspectedWDriver {
 public:
  // The scripted result of every send; 0, the default, makes the sends succeed without a byte
  // going out.
  long code = 0;
  bool closeConnection = false;
  int sends = 0;
  // Stands in for the real send, so the loop in BeginSendRequest runs without the network. The
  // closed mark is set during the send, before the result is returned, because the loop looks at
  // it when it decides whether to try again.
  long QXHttpSendRequestEx(INTERNET_BUFFERSA*) override {
    ++sends;
    if (closeConnection && m_answerState != nullptr) m_answerState->SetConnectionClosed(true);
    return code;
  }
};

TEST(WinInetDriver, TheSendLoopKeepsTheCoresBoundAndTurnsAChannelErrorOnce) {
  // The expected results are the layer's codes in HRESULT form: 12032 is 0x2F00 and gives
  // 0x80072F00, 12157 is 0x2F7D and gives 0x80072F7D. The last row hands in a code already in that
  // form, which must come back unchanged. A forced retry stops after three sends, a channel error
  // on a closed connection after two.
  struct Case {
    const char* name;
    long code;
    bool closed;
    int sends;
    uint32_t result;
  } cases[] = {
      {"forced retry every time", ERROR_INTERNET_FORCE_RETRY, false, 3, 0x80072F00u},
      {"channel error on a closed connection", ERROR_INTERNET_SECURITY_CHANNEL_ERROR, true, 2, 0x80072F7Du},
      {"channel error, connection open", ERROR_INTERNET_SECURITY_CHANNEL_ERROR, false, 1, 0x80072F7Du},
      {"another error", static_cast<long>(static_cast<int32_t>(0x80072EFDu)), false, 1, 0x80072EFDu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    FailingSendDriver driver;
    driver.code = c.code;
    driver.closeConnection = c.closed;
    ASSERT_EQ(driver.OpenRequest("GET", Url(peer, "/").c_str(), 0, nullptr), 0);
    // The results are of type long, which may be wider than 32 bits; there a failure code is
    // sign-extended and would not equal the literal. The cast keeps the low 32 bits.
    EXPECT_EQ(static_cast<uint32_t>(driver.BeginSendRequest(0, 0, 0)), c.result);
    EXPECT_EQ(driver.sends, c.sends);
    driver.Cancel();
  }
}

TEST(WinInetDriver, ACountedBodyBeyond32BitsIsRefusedBeforeAnythingGoesOut) {
  ScriptedPeer peer;
  FailingSendDriver driver;
  ASSERT_EQ(driver.OpenRequest("POST", Url(peer, "/big").c_str(), 0, nullptr), 0);
  // 0x100000000 is 2 to the power of 32, one more than a 32-bit count can hold; cut to 32 bits it
  // would become 0. The send count of 0 shows that the refusal comes before the send, and the
  // opened request stays usable for the next call.
  EXPECT_EQ(driver.BeginSendRequest(1, 0x100000000ull, 0), E_INVALIDARG);
  EXPECT_EQ(driver.sends, 0);
  EXPECT_EQ(driver.BeginSendRequest(1, 0xFFFFFFFFull, 0), 0);  // the largest the layer counts
  EXPECT_EQ(driver.sends, 1);
  driver.Cancel();
}

TEST(WinInetDriver, OpenFlagsAddReloadNoRedirectAndSecureForHttps) {
  ScriptedPeer peer;
  peer.Answer(ScriptedPeer::Ok("x"));
  InspectedWDriver driver;
  EXPECT_EQ(Get(driver, Url(peer, "/")).result, 0);
  // The value is INTERNET_FLAG_RELOAD (0x80000000) with INTERNET_FLAG_NO_AUTO_REDIRECT
  // (0x00200000). For https below, INTERNET_FLAG_SECURE (0x00800000) joins them, which gives
  // 0x80A00000.
  EXPECT_EQ(driver.OpenFlags(), 0x80200000u);
  // An https request opens secure before anything goes out (the peer speaks no TLS).
  ASSERT_EQ(driver.OpenRequest("GET", ("https://127.0.0.1:" + std::to_string(peer.Port()) + "/").c_str(), 0, nullptr),
            0);
  EXPECT_EQ(driver.OpenFlags(), 0x80A00000u);
  driver.Cancel();
}

TEST(WinInetDriver, AStaleConnectionHandleFailsWithoutTheRetrySetting) {
  ScriptedPeer peer;
  InspectedWDriver driver;
  HINTERNET session = driver.Session();
  ASSERT_NE(session, nullptr);
  // A request handle cached in place of the connection: opening a request on it is refused.
  HINTERNET connection = vek::platform::InternetConnectA(session, "127.0.0.1", peer.Port(), nullptr, nullptr,
                                                         INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET stale = vek::platform::HttpOpenRequestA(connection, "GET", "/", nullptr, nullptr, nullptr, 0, 0);
  ASSERT_NE(stale, nullptr);
  char host[] = "127.0.0.1";
  // Any entry cached for this host, port and session is dropped first, so that the handle set on
  // the next line is the one the driver finds.
  QELSysDelConnection(host, peer.Port(), session, nullptr, 0);
  ASSERT_EQ(QELSysSetConnection(host, peer.Port(), session, stale, 0), 0);
  // This is 12018 in HRESULT form, the layer's code for a handle of the wrong type.
  // RetryInvalidHandleReconnectsAndReopens shows the other outcome, with the setting on.
  EXPECT_EQ(static_cast<uint32_t>(Get(driver, Url(peer, "/")).result), 0x80072EF2u);
  // The cache entry goes before the handle is closed; in the reverse order the cache would hold a
  // dead handle for a while, and a later lookup could return it.
  QELSysDelConnection(host, peer.Port(), session, stale, 0);
  vek::platform::InternetCloseHandle(stale);
  vek::platform::InternetCloseHandle(connection);
}

TEST(WinInetDriver, ASilentPeerEndsInTheReceiveTimeOut) {
  ScriptedPeer peer;
  peer.Stall();
  InspectedWDriver driver;
  const uint32_t ms = 500;
  // The driver waits 5 s longer than this value. With 500 ms the layer gives up after about 0.5 s
  // and the driver after 5.5 s, so the bound of 5 s below tells the two apart.
  ASSERT_EQ(driver.SetOptions(VEKHTTP_OPTION_RECEIVE_TIMEOUT, &ms, 4), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(static_cast<uint32_t>(Get(driver, Url(peer, "/slow")).result), 0x80072EE2u);
  // The layer's own time-out answers, not the driver's wait (which would take 5.5 s).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(WinInetDriver, ACompletionThatNeverComesEndsTheWaitWithTheBare12002) {
  ScriptedPeer peer;
  peer.Stall();
  InspectedWDriver driver;
  const uint32_t ms = 500;
  ASSERT_EQ(driver.SetOptions(VEKHTTP_OPTION_RECEIVE_TIMEOUT, &ms, 4), 0);
  // The request is taken through its single steps instead of Get, because the handle's time-out
  // has to be changed between the send and the wait for the answer.
  ASSERT_EQ(driver.OpenRequest("GET", Url(peer, "/never").c_str(), 0, nullptr), 0);
  ASSERT_EQ(driver.BeginSendRequest(0, 0, 0), 0);
  // Without the layer's time-out on the handle, only the driver's wait ends the call.
  DWORD none = 0;
  ASSERT_TRUE(vek::platform::InternetSetOptionA(driver.RequestHandle(), INTERNET_OPTION_RECEIVE_TIMEOUT, &none,
                                                sizeof none));
  const auto start = std::chrono::steady_clock::now();
  // The driver's own wait reports the plain number 12002, while the layer's time-out in the test
  // before arrives as 0x80072EE2, the same code in HRESULT form. Callers have to expect both.
  EXPECT_EQ(driver.QXHttpEndRequest(), 12002);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5500));
  // A close that completes late is waited for at most the close time-out.
  ASSERT_TRUE(vek::platform::SetEnvironmentValue("VEKHttpCloseHandleTimeout", "300"));
  vek::platform::SetInternetLateClose(-1);
  HINTERNET request = driver.RequestHandle();
  EXPECT_EQ(static_cast<uint32_t>(driver.CloseHandleRequest(request)), 0x80072EE2u);
  // The late close and the variable both hold for the whole process, so they are put back here;
  // otherwise closes in later tests would be held up or cut short.
  vek::platform::SetInternetLateClose(0);
  vek::platform::SetEnvironmentValue("VEKHttpCloseHandleTimeout", nullptr);
  driver.Cancel();
}

TEST(WinInetDriver, ACancelAfterTheReadersTimeOutCloseFindsTheRequestClosed) {
  ScriptedPeer peer;
  peer.Answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");  // the other 97 bytes never come
  InspectedWDriver driver;
  const uint32_t ms = 2000;  // the driver's own wait then runs out after 7 s
  ASSERT_EQ(driver.SetOptions(VEKHTTP_OPTION_RECEIVE_TIMEOUT, &ms, 4), 0);
  ASSERT_EQ(driver.OpenRequest("GET", Url(peer, "/part").c_str(), 0, nullptr), 0);
  ASSERT_EQ(driver.BeginSendRequest(0, 0, 0), 0);
  // The answer's head has to be in before the time-out is taken off the handle, so that only the
  // read of the body is left to the driver's wait.
  ASSERT_EQ(driver.QXHttpEndRequest(), 0);
  // Only the driver's own wait ends the pending read: the reader then closes the request itself.
  DWORD none = 0;
  ASSERT_TRUE(vek::platform::InternetSetOptionA(driver.RequestHandle(), INTERNET_OPTION_RECEIVE_TIMEOUT, &none,
                                                sizeof none));
  char* body = static_cast<char*>(std::malloc(100));
  uint64_t offset = 0;
  long result = 0;
  // Relaxed on purpose: the cancel learns nothing of the reader's close through this flag, so
  // only the context's mutex orders the cancel's look at the handle after that close.
  std::atomic<bool> readerDone{false};
  // The loop ends on an error, on a read of 0 bytes or once 100 bytes are there. Here only "abc"
  // arrives, so the offset stops at 3, and the read for the other 97 bytes pends until the wait
  // runs out.
  std::thread reader([&] {
    unsigned long got = 0;
    do {
      result = driver.QXInternetReadFileNetwork(&offset, &body, static_cast<unsigned long>(100 - offset), got);
    } while (result == 0 && got != 0 && offset < 100);
    readerDone.store(true, std::memory_order_relaxed);
  });
  while (!readerDone.load(std::memory_order_relaxed)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The cancel has to come before the join. Joining first would order the reader's close before
  // this thread by itself, and the mutex would no longer be what is tested.
  EXPECT_EQ(driver.Cancel(), 0);
  // The result, body and offset are plain variables written by the reader, so they may be read
  // only after the join.
  reader.join();
  EXPECT_EQ(result, ERROR_INTERNET_TIMEOUT);
  EXPECT_EQ(std::string(body, offset), "abc");
  EXPECT_EQ(driver.RequestHandle(), nullptr);
  std::free(body);
}

// The steps do not fail alike. 0x80072F83 is 12163, disconnected, in HRESULT form;
// QXHttpEndRequest and CloseConnection give a bare E_FAIL, and a null URL or host has a code of
// its own (0x80072EE7 is 12007, name not resolved). A caller that tests for one code misses the
// others.
TEST(WinInetDriver, WithoutAConnectionTheSendingStepsSayDisconnected) {
  InspectedWDriver driver;
  EXPECT_EQ(static_cast<uint32_t>(driver.BeginSendRequest(0, 0, 0)), 0x80072F83u);
  EXPECT_EQ(static_cast<uint32_t>(driver.CloseRequest()), 0x80072F83u);
  unsigned long available = 0;
  EXPECT_EQ(static_cast<uint32_t>(driver.QXInternetQueryDataAvailableNetwork(available)), 0x80072F83u);
  EXPECT_EQ(driver.QXHttpEndRequest(), E_FAIL);
  EXPECT_EQ(driver.CloseConnection(), E_FAIL);
  EXPECT_EQ(driver.Connection(nullptr), E_INVALIDARG);
  EXPECT_EQ(static_cast<uint32_t>(driver.Connect(nullptr, 80, 0)), 0x80072EE7u);
}

TEST(WinInetDriver, CredentialsOfTheUrlBecomeABasicLine) {
  InspectedWDriver driver;
  char* host = nullptr;
  char* path = nullptr;
  char* credential = nullptr;
  unsigned short port = 0;
  ASSERT_EQ(driver.AnalysePath("http://user:pw@Some.HOST:8123", &host, &port, &path, &credential), 0);
  // The host comes back in lower case, the missing path as "/", and "user:pw" in Base64 as a
  // complete header line with its line end, ready to be added to a request.
  EXPECT_STREQ(host, "some.host");
  EXPECT_STREQ(path, "/");
  EXPECT_EQ(port, 8123);
  EXPECT_STREQ(credential, "Authorization: Basic dXNlcjpwdw==\r\n");
  std::free(host);
  std::free(path);
  std::free(credential);
  // The three pointers still hold the addresses just freed, so the call must overwrite each of
  // them. For a URL without credentials that means writing null, which the check below relies on.
  // The port, absent from the URL, becomes 443 from the scheme.
  ASSERT_EQ(driver.AnalysePath("https://h/p?q=1", &host, &port, &path, &credential), 0);
  EXPECT_STREQ(path, "/p?q=1");
  EXPECT_EQ(port, 443);
  EXPECT_EQ(credential, nullptr);
  std::free(host);
  std::free(path);
  // No peer is set up on port 1, and 0 is expected all the same: the call prepares the connection
  // handle, and a socket is needed only once a request goes out.
  EXPECT_EQ(driver.Connection("http://127.0.0.1:1/"), 0);
  // A URL that cannot be taken apart gives the small number -2 here, not an HRESULT.
  EXPECT_EQ(driver.Connection("ftp:/x"), -2);
}

// One CA serves the whole suite, while SSL_CERT_FILE is set and put back around each test. The
// variable has to point at the CA before a driver or probe makes its TLS connection, hence SetUp
// and not the test bodies.
class WinInetDriverTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca = new TestCa(); }
  static void TearDownTestSuite() {
    delete ca;
    ca = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ca->Ok()) << "the openssl command could not make the test CA";
    hadCaFile = vek::platform::GetEnvironmentValue("SSL_CERT_FILE", &oldCaFile);
    vek::platform::SetEnvironmentValue("SSL_CERT_FILE", ca->CaFile().c_str());
  }
  void TearDown() override {
    vek::platform::SetEnvironmentValue("SSL_CERT_FILE", hadCaFile ? oldCaFile.c_str() : nullptr);
  }
  static TestCa* ca;
  // Tells a variable that was not set from one set to an empty text; TearDown removes it in the
  // first case and restores the old value in the second.
  bool hadCaFile = false;
  std::string oldCaFile;
};
TestCa* WinInetDriverTls::ca = nullptr;

TEST_F(WinInetDriverTls, ATrustedLeafAnswersAndCertificateFaultsEndAfterOneDialog) {
  struct Case {
    const char* leaf;
    bool ok;
  } cases[] = {{"good", true}, {"expired", false}, {"other", false}, {"self", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    // A new peer is started for each leaf, since the certificate is fixed on its command line. A
    // port of 0 means that it did not come up.
    ChildPeer peer({Python(), vek::test::SupportDirectory() + "/http_peer.py", "--cert", ca->Cert(c.leaf), "--key",
                    ca->Key(c.leaf)});
    ASSERT_NE(peer.Port(), 0);
    InspectedWDriver driver;
    const uint32_t ignoreAll = 0x3380;  // the ignore bits reach the layer, which drops them
    ASSERT_EQ(driver.SetOptions(VEKHTTP_OPTION_SECURITY, &ignoreAll, 4), 0);
    // The URL names localhost where the plain tests use the address, because the certificate is
    // checked against the name in the URL as well as for its dates and issuer.
    const Answer answer = Get(driver, "https://localhost:" + std::to_string(peer.Port()) + "/s");
    if (c.ok) {
      EXPECT_EQ(answer.result, 0);
      EXPECT_EQ(answer.body, "GET /s");
      EXPECT_EQ(driver.dialogs, 0);
    } else {
      // The dialog answers cancel: the error stands, nothing is sent again.
      EXPECT_EQ(static_cast<uint32_t>(answer.result), 0x800704C7u);
      // Exactly one dialog: none would mean that the fault was not put to the user, and a second
      // that the request was tried again after the cancel.
      EXPECT_EQ(driver.dialogs, 1);
    }
  }
}

TEST(WinInetDriverProbe, TheComputersOwnNameGoesToLocalhostUnlessDisabled) {
  const auto mapped = vek::test::RunProbe("wininet_driver_probe", {"localhost"});
  EXPECT_EQ(mapped.exitCode, 0) << mapped.err;
  EXPECT_EQ(mapped.out, "result:0 body:here host:localhost\n");
  const auto kept = vek::test::RunProbe("wininet_driver_probe", {"localhost"}, {"VEKHttpDisableLocalhost=1"});
  EXPECT_EQ(kept.exitCode, 0) << kept.err;
  // Only the part from "host:" on is compared. Whether the kept name resolves and answers depends
  // on the machine, so the result and body before it are left open.
  EXPECT_EQ(kept.out.substr(kept.out.find("host:")), "host:VekBox\n");
}

TEST(WinInetDriverProbe, HeaderTracesMaskCredentialsAndCookies) {
  const auto r = vek::test::RunProbe("wininet_driver_probe", {"trace"}, {"QELSysTrace=-E HTTP"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "result:0 body:traced sent:1\n");
  // These two checks come before the search for the secrets on purpose: an empty trace would hold
  // no secrets either, and the test would pass without any masking.
  EXPECT_NE(r.err.find("VEKHttpWDriver::BeginSendRequest (Headers=<"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("VEKHttpWDriver::GetRawHeaders"), std::string::npos) << r.err;
  for (const char* secret : {"auth-secret-7", "cookie-secret-8", "cookie-secret-9"})
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << "\n" << r.err;
}

TEST(WinInetDriverProbe, ABodyThatCameWholeIsReadOnTheCallersThreadOnlyWhereTheQueueHoldsIt) {
  const auto r = vek::test::RunProbe("wininet_driver_probe", {"queue"}, {"QELSysHTTPDownloadQueueSize=2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // With the queue size at 2, the body of 100 bytes is read on the caller's thread and the one of
  // 70000 bytes is not; both must arrive unchanged.
  EXPECT_EQ(r.out, "result:0 length:100 same:1 caller:1\nresult:0 length:70000 same:1 caller:0\n");
}

TEST(WinInetDriverProbe, RetryInvalidHandleReconnectsAndReopens) {
  const auto r = vek::test::RunProbe("wininet_driver_probe", {"retry"}, {"RetryInvalidHandle=1"});
  // The counterpart of AStaleConnectionHandleFailsWithoutTheRetrySetting: with the setting on, the
  // request succeeds over a fresh connection instead of ending in 0x80072EF2.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "result:0 body:again fresh:1\n");
}

TEST_F(WinInetDriverTls, UnderThePolicyCertificateFaultsGive0x800720DD) {
  vek::test::TemporaryDirectory root;
  ChildPeer peer({Python(), vek::test::SupportDirectory() + "/http_peer.py", "--cert", ca->Cert("expired"), "--key",
                  ca->Key("expired")});
  ASSERT_NE(peer.Port(), 0);
  const auto r = vek::test::RunProbe("wininet_driver_probe", {"policy", std::to_string(peer.Port())},
                                     {"VEKRegistryRoot=" + root.Path()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The same expired leaf ends in 0x800704C7 after one dialog when the policy is not in force.
  // Under it no dialog is shown and the code is another, so callers can tell a refusal by policy
  // from a cancel by the user.
  EXPECT_EQ(r.out, "policy:800720DD dialogs:0\n");
}

TEST_F(WinInetDriverTls, Http2IsAskedOfTheLayerAndSpokenWithNghttpd) {
  if (::access("/usr/sbin/nghttpd", X_OK) != 0) GTEST_SKIP() << "nghttpd is not installed";
  vek::test::TemporaryDirectory root;
  { std::ofstream(root.Path() + "/page") << "over h2"; }
  // The port is chosen beforehand and passed on the command line, since it is not read back from
  // this server as it is from the Python peer.
  const unsigned port = QELSysNetstatInfo().GetLocalFreePort();
  ASSERT_NE(port, 0u);
  ChildPeer nghttpd({"/usr/sbin/nghttpd", "-a", "127.0.0.1", "-d", root.Path(), std::to_string(port),
                     ca->Key("good"), ca->Cert("good")},
                    /*readPort=*/false);
  ASSERT_TRUE(nghttpd.Started());
  bool listening = false;
  // A started process need not be listening yet, so the port is tried up to 200 times with 100 ms
  // between, about 20 s at most. Running the probe at once could fail on a refused connection.
  for (int i = 0; i < 200 && !listening; ++i) {
    listening = vek::test::ConnectLoopback(static_cast<uint16_t>(port)).Get() >= 0;
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(listening);
  const auto r = vek::test::RunProbe("wininet_driver_probe", {"http2", std::to_string(port)}, {"HTTPDriver=HTTP2"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "protocols:2 result:0 body:over h2 status:HTTP/2.0 type:W\n");
  // Without "HTTP2" the session asks for HTTP/1.1 only.
  const auto plain = vek::test::RunProbe("wininet_driver_probe", {"http2", std::to_string(port)}, {}, {"HTTPDriver"});
  // The first 12 characters are "protocols:0 " with the blank, which rules out a longer number.
  // The outcome of the request itself is left open.
  EXPECT_EQ(plain.out.substr(0, 12), "protocols:0 ");
}

}  // namespace
