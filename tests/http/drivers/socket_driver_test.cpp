// The socket driver against a scripted loopback peer: the request text, connection reuse, bodies
// sent and received in every framing, streamed bodies, limits and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <veksys/httpqxdriver.h>
#include <veksys/httpsock.h>
#include <veksys/httpstreamer.h>
#include <veksys/wintypes.h>

#include "http/client/user_agent.h"
#include "http/drivers/driver_builders.h"
#include "platform/system/environ.h"
#include "tests/support/child_peer.h"
#include "tests/support/probe.h"
#include "tests/support/scripted_peer.h"

namespace {

using vek::test::ScriptedPeer;

constexpr int kKeepAlive = 0x400000;
// The step through int32_t makes these codes negative. Cast straight to a 64-bit long, 0x80072F83
// would be a positive number and would not equal the sign-extended result of the driver.
constexpr long kDisconnected = static_cast<long>(static_cast<int32_t>(0x80072F83u));
constexpr long kInvalidServerResponse = static_cast<long>(static_cast<int32_t>(0x80072F78u));
constexpr long kMoreThanAnnounced = static_cast<long>(static_cast<int32_t>(0x80080011u));

// Gives each test a peer and a driver of its own, so queued answers, options and connection counts
// start afresh. A test queues its answers first, then makes requests, then looks at what the peer
// recorded.
class SocketDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    // The proxy settings are the process's: these tests speak to the peer directly.
    if (vek::platform::GetEnvironmentValue("http_proxy")) GTEST_SKIP() << "http_proxy is set";
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(peer.Port()) + path; }
  // Copies by length, so zero bytes in an answer survive. body may be null when a test cares about
  // the result alone; the driver's buffer is freed in either case.
  long Get(const std::string& url, std::string* body, int flags = kKeepAlive) {
    char* data = nullptr;
    int length = 0, keepAlive = 0;
    const long result = driver.Get(url.c_str(), flags, &data, &length, &keepAlive);
    if (body != nullptr) body->assign(data != nullptr ? data : "", data != nullptr ? static_cast<size_t>(length) : 0);
    std::free(data);
    return result;
  }
  // Waits until request index, counted from 0, has been recorded. If it never comes, the
  // expectation fails and an empty string is returned, so the vector is not read past its end.
  // ASSERT cannot be used here because the function returns a value.
  std::string Request(size_t index) {
    EXPECT_TRUE(peer.WaitForRequests(index + 1));
    const auto requests = peer.Requests();
    return index < requests.size() ? requests[index].bytes : std::string();
  }

  // Members are destroyed in reverse order, so the driver goes before the peer it may still be
  // connected to.
  ScriptedPeer peer;
  VEKHttpQXDriver driver{nullptr, 1, 1};
};

TEST_F(SocketDriver, RequestTextByteForByte) {
  peer.Answer(ScriptedPeer::Ok("hello"));
  std::string body;
  ASSERT_EQ(Get(Url("/p?q=1"), &body), 0);
  EXPECT_EQ(body, "hello");
  // The process's default user agent, built for the kind of its first caller, whichever test that
  // was; a new one built for this driver's kind names the socket client.
  ASSERT_NE(driver.UserAgent(), nullptr);
  EXPECT_STREQ(driver.UserAgent(), VEKHttpGetDefaultUserAgent(false, 'D', nullptr, 0));
  char* own = VEKHttpBuildUserAgent('D', nullptr, 0);
  ASSERT_NE(own, nullptr);
  // rfind with position 0 can match only at the start, which makes it a prefix test. The same
  // idiom is used for the request lines below.
  EXPECT_EQ(std::string(own).rfind("Orlenta HTTP CLIENT v3.0-QX_U-", 0), 0u) << own;
  std::free(own);
  const std::string head = "GET /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.Port()) +
                           "\r\nUser-Agent: " + driver.UserAgent() + "\r\nConnection: Keep-Alive\r\n";
  const std::string request = Request(0);
  // Fixes the order of the first lines: request line, Host, User-Agent, Connection. Lines after
  // them are left open, but the text has to end with the blank line, so a GET carries no body.
  EXPECT_EQ(request.substr(0, head.size()), head);
  EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n");
  EXPECT_EQ(driver.GetType(), 'D');
}

// Url("") ends right after the port, so the slash in the request line has to come from the driver.
// The flags are 0 here, in place of the kKeepAlive that the helper passes by default.
TEST_F(SocketDriver, PathDefaultsToSlashAndNoKeepAliveWithoutTheFlag) {
  peer.Answer(ScriptedPeer::Ok(""));
  ASSERT_EQ(Get(Url(""), nullptr, 0), 0);
  const std::string request = Request(0);
  EXPECT_EQ(request.rfind("GET / HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_EQ(request.find("Connection: Keep-Alive"), std::string::npos);
}

TEST_F(SocketDriver, RequestsShareAConnectionUntilItIsClosed) {
  for (int i = 0; i < 3; ++i) peer.Answer(ScriptedPeer::Ok("r" + std::to_string(i)));
  std::string body;
  ASSERT_EQ(Get(Url("/a"), &body), 0);
  EXPECT_EQ(body, "r0");
  ASSERT_EQ(Get(Url("/b"), &body), 0);
  EXPECT_EQ(body, "r1");
  // Two requests on one connection show reuse. The count rises to 2 below only because
  // CloseConnection was called in between, as none of these answers asks to close.
  EXPECT_EQ(peer.Connections(), 1);
  EXPECT_EQ(driver.CloseConnection(), 0);
  ASSERT_EQ(Get(Url("/c"), &body), 0);
  EXPECT_EQ(body, "r2");
  EXPECT_EQ(peer.Connections(), 2);
}

TEST_F(SocketDriver, PostAnnouncesItsLength) {
  peer.Answer(ScriptedPeer::Ok("posted"));
  char* data = nullptr;
  int length = 0, keepAlive = 0;
  ASSERT_EQ(driver.Post(Url("/form").c_str(), kKeepAlive, "0123456789", 10, VEKHTTP_FORMAT_FORM, &keepAlive, &data,
                        &length),
            0);
  EXPECT_STREQ(data, "posted");
  std::free(data);
  const std::string request = Request(0);
  EXPECT_EQ(request.rfind("POST /form HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(request.find("\r\nContent-Length: 10\r\n"), std::string::npos) << request;
  // The last 14 bytes are the blank line, 4 bytes, and the 10 bytes of the body, so nothing may
  // follow the announced length.
  EXPECT_EQ(request.substr(request.size() - 14), "\r\n\r\n0123456789");
}

TEST_F(SocketDriver, UserInformationBecomesBasicAuthorization) {
  peer.Answer(ScriptedPeer::Ok("in"));
  const std::string url = "http://u:p@127.0.0.1:" + std::to_string(peer.Port()) + "/x";
  ASSERT_EQ(Get(url, nullptr), 0);
  const std::string request = Request(0);
  // The address follows "Host: " directly, so user information left in the URL would break this
  // prefix. It may appear only in the Authorization line, where dTpw is u:p in Base64.
  EXPECT_EQ(request.rfind("GET /x HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nAuthorization: Basic dTpw\r\n"), std::string::npos) << request;
}

// One scripted answer and what the driver should make of it. close tells the peer to end the
// connection after the answer. A result of 0 must match exactly, while for a negative one any
// negative result will do and body is not compared.
struct AnswerCase {
  const char* name;
  std::string answer;
  bool close;
  long result;
  std::string body;
};

// The answers run in order over shared connections, and that order gives the count of 3 at the
// end. The first three use connection 1, which the unframed body ends; the large body and the
// broken chunk use connection 2; the 204 and the short body use connection 3. Moving a case can
// change the count.
TEST_F(SocketDriver, AnswerFramings) {
  const std::string big(70000, 'z');
  // In the chunked case the extension ";x=y" must be skipped, leaving 4 + 3 = 7 bytes. The 204 has
  // no length and its connection stays open, so a driver that read on for a body would hang. The
  // last case ends after 3 of 10 announced bytes and must fail instead of passing off a short body
  // as whole.
  const AnswerCase cases[] = {
      {"bare newlines", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", false, 0, "abc"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3;x=y\r\nefg\r\n0\r\n\r\n", false, 0,
       "abcdefg"},
      {"to the end of the connection", "HTTP/1.1 200 OK\r\n\r\n" + big, true, 0, big},
      {"large known length", ScriptedPeer::Ok(big + big), false, 0, big + big},
      {"broken chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true, -8, ""},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, 0, ""},
      {"shorter than announced", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, -8, ""},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    peer.Answer(c.answer, c.close);
    std::string body;
    const long result = Get(Url("/f"), &body);
    if (c.result == 0) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(body.size(), c.body.size());
      // Comparing inside EXPECT_TRUE keeps strings of up to 140,000 bytes out of the failure
      // message.
      EXPECT_TRUE(body == c.body);
    } else {
      EXPECT_LT(result, 0);
    }
  }
  // The answers that ended their connection were followed by new ones.
  EXPECT_EQ(peer.Connections(), 3);
}

// Pieces land in the body either straight or through the driver's piece buffer, depending on the
// room the growing body has left; the bytes must come out in order whichever way each went.
TEST_F(SocketDriver, LargeBodiesComeOutByteForByteHoweverTheyArePieced) {
  std::string pattern(400000, '\0');
  // The letters repeat every 26 bytes, and i / 251 moves the sequence on by one letter every 251
  // bytes, so lost or swapped pieces do not easily line up again. Byte 250 is 'i'; byte 251 would
  // be 'p' without the shift and is 'q' with it.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The sizes lie just below, at and just above 65536, with tiny and odd ones between them. One
  // round adds up to 278957 bytes, so the pattern takes a full round and part of a second.
  const size_t sizes[] = {1, 65535, 65536, 65537, 70000, 12345, 3};
  size_t at = 0;
  for (size_t i = 0; at < pattern.size(); ++i) {
    // The last chunk is cut to what is left: the tenth would be 65536 bytes but only 55507 remain.
    const size_t size = std::min(sizes[i % std::size(sizes)], pattern.size() - at);
    char line[32];
    // Chunk sizes are written in hexadecimal: 65535 becomes ffff and 70000 becomes 11170.
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    chunked += line + pattern.substr(at, size) + "\r\n";
    at += size;
  }
  chunked += "0\r\n\r\n";
  const AnswerCase cases[] = {
      {"chunked in varied sizes", chunked, false, 0, pattern},
      {"known length", ScriptedPeer::Ok(pattern), false, 0, pattern},
      {"to the end of the connection", "HTTP/1.1 200 OK\r\n\r\n" + pattern, true, 0, pattern},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    peer.Answer(c.answer, c.close);
    std::string body;
    ASSERT_EQ(Get(Url("/p"), &body), 0);
    // This has to stop the test on a difference, because the mismatch call below walks c.body for
    // as long as body lasts and would run past its end if body were longer.
    ASSERT_EQ(body.size(), c.body.size());
    EXPECT_TRUE(body == c.body) << "first difference at " << std::mismatch(body.begin(), body.end(), c.body.begin()).first - body.begin();
  }
}

// The peer is not told to close after the first answer, so the second connection comes from the
// driver obeying the header, although its own request asked for keep-alive.
TEST_F(SocketDriver, AnswerAskingToCloseEndsTheConnection) {
  peer.Answer(ScriptedPeer::Ok("one", "Connection: close\r\n"));
  peer.Answer(ScriptedPeer::Ok("two"));
  std::string body;
  ASSERT_EQ(Get(Url("/1"), &body), 0);
  ASSERT_EQ(Get(Url("/2"), &body), 0);
  EXPECT_EQ(body, "two");
  EXPECT_EQ(peer.Connections(), 2);
}

TEST_F(SocketDriver, RedirectWithAnUnreadBodyIsFollowedOnANewConnection) {
  // The 12 bytes of the body are never handed to the caller. Left on the connection, they would be
  // taken for the start of the next answer. The Location has no host, so the second request goes
  // to the same peer.
  peer.Answer("HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 12\r\n\r\nmoved to /b!");
  peer.Answer(ScriptedPeer::Ok("at b"));
  std::string body;
  ASSERT_EQ(Get(Url("/a"), &body), 0);
  EXPECT_EQ(body, "at b");
  EXPECT_EQ(Request(1).rfind("GET /b HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(peer.Connections(), 2) << "the unread body made the connection unusable";
}

TEST_F(SocketDriver, ADownloadCapStopsABodyWithoutLength) {
  const uint64_t cap = 1000;
  // The value is passed by address with its size in bytes: 8 for this 64-bit cap, 4 for the 32-bit
  // timeout in the next test.
  ASSERT_EQ(driver.SetOptions(VEKHTTP_OPTION_DOWNLOAD_LIMITATION, &cap, 8), 0);
  peer.Answer("HTTP/1.1 200 OK\r\n\r\n" + std::string(200000, 'c'), true);
  std::string body;
  // With no announced length the driver can notice the excess only while reading. The request then
  // fails as a whole, and the bytes read up to the cap are not handed out.
  EXPECT_EQ(Get(Url("/big"), &body), kMoreThanAnnounced);
  EXPECT_TRUE(body.empty());
}

TEST_F(SocketDriver, AStalledPeerEndsWithTheReceiveTimeout) {
  const uint32_t timeout = 300;
  ASSERT_EQ(driver.SetOptions(VEKHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, 4), 0);
  // The peer sends no answer, so without the timeout set above the GET would have nothing to end
  // it.
  peer.Stall();
  EXPECT_LT(Get(Url("/slow"), nullptr), 0);
}

TEST_F(SocketDriver, NobodyListeningIsADisconnection) {
  uint16_t port = 0;
  { vek::test::Descriptor closed = vek::test::BoundLoopbackSocket(&port, false); }
  // The socket in the block above was bound just to learn a free port and is closed by now, so a
  // connection to that port is refused.
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_LT(Get(url, nullptr), 0);
  // Connection has small codes of its own: -2 when the server cannot be reached and -1 for a null
  // URL.
  EXPECT_EQ(driver.Connection(url.c_str()), -2);
  EXPECT_EQ(driver.Connection(nullptr), -1);
}

// Uses a driver that has opened no request. Calls that need the transport give E_FAIL, while bad
// arguments give E_INVALIDARG.
TEST_F(SocketDriver, OperationsNeedATransport) {
  VEKHttpQXDriver fresh(nullptr, 1, 1);
  unsigned long written = 0, available = 0;
  EXPECT_EQ(fresh.CloseConnection(), E_FAIL);
  EXPECT_EQ(fresh.QXHttpInternetWriteFile("x", 1, written), E_FAIL);
  EXPECT_EQ(fresh.QXInternetQueryDataAvailableNetwork(available), E_FAIL);
  EXPECT_EQ(fresh.BeginSendRequest(0, 0, 0), E_FAIL);
  EXPECT_EQ(fresh.CloseRequest(), E_FAIL);
  EXPECT_EQ(fresh.RequestCreate("GET", "/", "", 0, nullptr), E_FAIL);
  // Differs from the call above only in the null path, which shows that the arguments are checked
  // before the missing transport is.
  EXPECT_EQ(fresh.RequestCreate("GET", nullptr, "", 0, nullptr), E_INVALIDARG);
  char* host = nullptr;
  unsigned short port = 80;
  EXPECT_EQ(fresh.AnalysePath("ftp://h/", &host, &port, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(fresh.AnalysePath("http://h/", nullptr, &port, nullptr, nullptr), E_INVALIDARG);
  uint64_t size = 4;
  EXPECT_EQ(fresh.GetOptions(VEKHTTP_OPTION_RECEIVE_TIMEOUT, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(fresh.SetOptions(VEKHTTP_OPTION_RECEIVE_TIMEOUT, nullptr, size), E_INVALIDARG);
}

TEST_F(SocketDriver, AcceptTypesMakeOneLineAndTooManyAreRefused) {
  peer.Answer(ScriptedPeer::Ok(""));
  // The list has no count and ends at the null pointer, which must not be left out.
  const char* types[] = {"text/html", "application/json", nullptr};
  ASSERT_EQ(driver.OpenRequest("GET", Url("/t").c_str(), kKeepAlive, types), 0);
  ASSERT_EQ(driver.SendRequest(nullptr, 0, 0), 0);
  EXPECT_NE(Request(0).find("\r\nAccept: text/html, application/json\r\n"), std::string::npos) << Request(0);
  const std::string longType(600, 't');
  const char* tooLong[] = {longType.c_str(), nullptr};
  // A single type of 600 characters is already too much, and the refusal comes from OpenRequest,
  // before anything is sent.
  EXPECT_EQ(driver.OpenRequest("GET", Url("/u").c_str(), kKeepAlive, tooLong), E_OUTOFMEMORY);
}

// Passes header text straight to Authenticate, with no server involved. Status 401 is paired with
// www-authenticate and 407 with proxy-authenticate. A wrong status or null headers are the
// caller's error, E_INVALIDARG; a challenge that cannot be used is the server's.
TEST_F(SocketDriver, ChallengeScan) {
  struct Case {
    const char* name;
    int status;
    const char* headers;
    long result;
  } cases[] = {
      {"not a challenge status", 200, "HTTP/1.1 200 OK\r\n\r\n", E_INVALIDARG},
      {"no challenge field", 401, "HTTP/1.1 401 No\r\n\r\n", kInvalidServerResponse},
      {"only other schemes", 401, "HTTP/1.1 401 No\r\nwww-authenticate: Negotiate\r\nwww-authenticate: NTLM\r\n\r\n",
       kInvalidServerResponse},
      {"basic without realm", 401, "HTTP/1.1 401 No\r\nwww-authenticate: Basic\r\n\r\n", kInvalidServerResponse},
      {"empty scheme", 407, "HTTP/1.1 407 P\r\nproxy-authenticate: \r\n", kInvalidServerResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because Authenticate is given a writable pointer and the string literals must not be
    // written to.
    std::string headers = c.headers;
    EXPECT_EQ(driver.Authenticate("http://h/", c.status, headers.data(), headers.size()), c.result);
  }
  EXPECT_EQ(driver.Authenticate("http://h/", 401, nullptr, 0), E_INVALIDARG);
}

// A body given in pieces, of known or unknown length.
class PiecesStreamer : public VEKSysHttpStreamer {
 public:
  PiecesStreamer(std::vector<std::string> pieces, bool known) : m_pieces(std::move(pieces)), m_known(known) {}
  // The total is filled in either way; the return value alone tells the driver whether to rely on
  // it. S_OK leads to a Content-Length line and S_FALSE to chunked sending.
  long GetSize(uint64_t* total) override {
    *total = 0;
    for (const auto& piece : m_pieces) *total += piece.size();
    return m_known ? S_OK : S_FALSE;
  }
  // Sends one piece per call and reports kMore even after the last one, so it takes one more call
  // to reach kDone. Two pieces therefore need three calls.
  long Stream(int* state) override {
    if (m_next >= m_pieces.size()) {
      *state = kDone;
      return 0;
    }
    const std::string& piece = m_pieces[m_next++];
    const long result = Send(piece.data(), piece.size());
    *state = result < 0 ? kFailed : kMore;
    return result;
  }
  // Goes back to the first piece so that the body can be sent again. The count lets a test see
  // that the driver asked for this.
  long Rewind() override {
    ++rewinds;
    m_next = 0;
    return 0;
  }
  int rewinds = 0;

 private:
  std::vector<std::string> m_pieces;
  bool m_known;
  size_t m_next = 0;
};

TEST_F(SocketDriver, StreamedBodiesOfKnownAndUnknownLength) {
  peer.Answer(ScriptedPeer::Ok("known"));
  peer.Answer(ScriptedPeer::Ok("chunked"));
  PiecesStreamer known({"hello ", "world"}, true);
  char* data = nullptr;
  int length = 0, keepAlive = 0;
  ASSERT_EQ(driver.Post(Url("/k").c_str(), kKeepAlive, VEKHTTP_FORMAT_TEXT, &known, &keepAlive, &data, &length), 0);
  EXPECT_STREQ(data, "known");
  std::free(data);
  // Cleared after the free, so that a failing second Post cannot leave the old pointer to be read
  // and freed again.
  data = nullptr;
  std::string request = Request(0);
  EXPECT_NE(request.find("\r\nContent-Length: 11\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.substr(request.size() - 11), "hello world");
  PiecesStreamer unknown({"abc", "defgh"}, false);
  ASSERT_EQ(driver.Post(Url("/u").c_str(), kKeepAlive, VEKHTTP_FORMAT_TEXT, &unknown, &keepAlive, &data, &length), 0);
  EXPECT_STREQ(data, "chunked");
  std::free(data);
  request = Request(1);
  EXPECT_NE(request.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << request;
  // Each Send becomes one chunk with its size in front, 3 for abc and 5 for defgh, and a chunk of
  // size 0 ends the body. Without that last one the peer could not tell where the request stops.
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), "3\r\nabc\r\n5\r\ndefgh\r\n0\r\n\r\n");
  // Both requests fit on one connection because each body ended exactly where its framing said.
  EXPECT_EQ(peer.Connections(), 1);
}

// A 307 keeps the method and the body, so the second request must again be a POST. The streamer is
// at its end by then; without the Rewind counted here the repeat would have no body to send.
TEST_F(SocketDriver, StreamedBodyIsSentAgainAfterARedirect) {
  peer.Answer("HTTP/1.1 307 Temporary\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
  peer.Answer(ScriptedPeer::Ok("done"));
  PiecesStreamer body({"once"}, true);
  char* data = nullptr;
  int length = 0, keepAlive = 0;
  ASSERT_EQ(driver.Post(Url("/first").c_str(), kKeepAlive, VEKHTTP_FORMAT_TEXT, &body, &keepAlive, &data, &length), 0);
  EXPECT_STREQ(data, "done");
  std::free(data);
  EXPECT_EQ(body.rewinds, 1);
  const std::string second = Request(1);
  EXPECT_EQ(second.rfind("POST /again HTTP/1.1\r\n", 0), 0u) << second;
  EXPECT_EQ(second.substr(second.size() - 4), "once");
}

TEST_F(SocketDriver, StreamerWithoutDriverAndAFailingStream) {
  // Announces 3 bytes but reports kFailed from Stream while returning 0, so the driver has to go
  // by the state and not by the return value. Push lets the test call Send from outside a Post.
  struct Failing : VEKSysHttpStreamer {
    long GetSize(uint64_t* total) override {
      *total = 3;
      return S_OK;
    }
    long Stream(int* state) override {
      *state = kFailed;
      return 0;
    }
    long Rewind() override { return 0; }
    long Push() { return Send("abc", 3); }
  } failing;
  EXPECT_EQ(failing.Push(), E_FAIL) << "no driver yet";
  VEKSysHttpStreamer& base = failing;
  base.SetDriver(&driver);
  // Copying a streamer carries its driver pointer along.
  Failing copy(failing);
  EXPECT_EQ(copy.Driver(), &driver);
  char* data = nullptr;
  int length = 0, keepAlive = 0;
  EXPECT_LT(driver.Post(Url("/f").c_str(), kKeepAlive, VEKHTTP_FORMAT_TEXT, &failing, &keepAlive, &data, &length), 0);
  // A failed Post leaves the caller's pointer untouched, so there is nothing to free.
  EXPECT_EQ(data, nullptr);
  // The cast picks the overload that takes a streamer.
  EXPECT_EQ(driver.SendRequest(static_cast<VEKSysHttpStreamer*>(nullptr)), E_INVALIDARG);
}

TEST(SocketDriverTable, KindDBuildsTheSocketDriver) {
  VEKHttpDriverBase* built = vek::http::BuildDriverOfKind('D', nullptr, 1, 1);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->GetType(), 'D');
  EXPECT_NE(dynamic_cast<VEKHttpQXDriver*>(built), nullptr);
  // The builder returns a bare pointer, which the test gives back with Release and not with
  // delete.
  built->Release();
}

// The probe runs without the proxies of the test's own environment.
const std::vector<std::string> kNoProxies = {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                             "NO_PROXY", "VEKHttpProxy", "VEKHttpProxyPort", "QELCommunicationHub"};

TEST(SocketDriverProxy, AbsoluteTargetsChallengesAndBypass) {
  // A process of its own is needed because the proxy settings are read once; set here, they would
  // stay in force for the other tests.
  const vek::test::ProbeResult r = vek::test::RunProbe("socket_driver_probe", {"proxy"}, {"Passwd=pw"}, kNoProxies);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const char* expected[] = {
      "first=0 via proxy\n",
      "line=GET http://127.0.0.1:9/a?b HTTP/1.1\n",
      "userinfo=0\n",
      "host=1\n",
      "proxy-connection=1 connection=0\n",
      "authorization=1\n",
      "challenged=0 authorized\n",
      "later=0 later\n",
      "proxy-authorization1=0\n",
      "proxy-authorization2=1\n",
      "proxy-authorization3=1\n",
      "bypass=0 direct\n",
      "direct-line=GET /e HTTP/1.1\n",
      "proxy-requests=4\n",
  };
  // The probe's output is added to each failure, so a missing line can be judged beside the ones
  // that did come.
  for (const char* line : expected) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST(SocketDriverProcess, TheClientFacadeSpeaksThroughTheSocketDriver) {
  const vek::test::ProbeResult r =
      vek::test::RunProbe("socket_driver_probe", {"client"}, {"HTTPDriver=X", "QELSysTrace=-E HTTP"}, kNoProxies);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const char* expected[] = {"get=0 first\n", "type=D\n", "get=0 second\n", "get=0 third\n", "post=0 posted\n",
                            "get=0 authorized\n", "connections=1,1,2\n", "content-length=1\n", "authorization=1\n"};
  for (const char* line : expected) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  const size_t head = r.out.find("head=");
  ASSERT_NE(head, std::string::npos);
  // Skips the 5 characters of "head=" and keeps all the rest, since the value itself contains line
  // breaks.
  const std::string text = r.out.substr(head + 5);
  EXPECT_EQ(text.rfind("GET /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u) << text;
  const size_t agent = text.find("\r\nUser-Agent: Orlenta HTTP CLIENT v3.0-QX_U-");
  ASSERT_NE(agent, std::string::npos) << text;
  // Searching from the User-Agent line onwards checks that Connection comes after it.
  EXPECT_NE(text.find("\r\nConnection: Keep-Alive", agent + 2), std::string::npos) << text;
  EXPECT_NE(r.err.find("Authorization: ***"), std::string::npos);
  EXPECT_EQ(r.err.find("dTpw"), std::string::npos);
}

TEST(SocketDriverProcess, AServerChallengeEndsAfterElevenRequests) {
  const vek::test::ProbeResult r =
      vek::test::RunProbe("socket_driver_probe", {"unauthorized"}, {"Passwd=pw"}, kNoProxies);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Eleven is the first request and ten repeats. The final status comes back as a negative number,
  // -401. The whole output is compared, so an extra line would fail too.
  EXPECT_EQ(r.out, "result=-401 requests=11\nauthorization=0\n");
}

TEST(SocketDriverProcess, TheComputersOwnNameIsConnectedAsLocalhost) {
  const vek::test::ProbeResult r = vek::test::RunProbe("socket_driver_probe", {"localhost"}, {}, kNoProxies);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "result=0 local\nhost=1\n");
}

TEST(SocketDriverProcess, TracesMaskCredentialsAndCookies) {
  const vek::test::ProbeResult r =
      vek::test::RunProbe("socket_driver_probe", {"trace"}, {"QELSysTrace=-E HTTP"}, kNoProxies);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "result=0 traced\n");
  // The traced headers must be present first; otherwise the checks that the secrets are absent
  // would also pass with tracing off. The same goes for the response headers and the cookie below.
  EXPECT_NE(r.err.find("BeginSendRequest (Headers=<"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Authorization: ***"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("dTpw"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("GetRawResponseHeaders HeaderLen="), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("cookie-secret"), std::string::npos) << r.err;
}

TEST(SocketDriverProcess, TheHubsPortGetsNothingUnlessTheHubIsOurs) {
  const vek::test::ProbeResult own = vek::test::RunProbe("socket_driver_probe", {"hub", "own"}, {}, kNoProxies);
  ASSERT_EQ(own.exitCode, 0) << own.err;
  EXPECT_NE(own.out.find("result=0 from the hub\n"), std::string::npos) << own.out;
  EXPECT_NE(own.out.find("line=GET http://service.example"), std::string::npos) << own.out;
  const vek::test::ProbeResult foreign =
      vek::test::RunProbe("socket_driver_probe", {"hub", "foreign"}, {}, kNoProxies);
  ASSERT_EQ(foreign.exitCode, 0) << foreign.err;
  // The probe exits with 0 when it is not root, so the skip has to be read from its output. The
  // own-hub half has been checked by then.
  if (foreign.out.find("skip=") != std::string::npos) GTEST_SKIP() << foreign.out;
  EXPECT_EQ(foreign.out.find("result=0 "), std::string::npos) << foreign.out;
  // A failed GET alone would not prove that nothing was sent; this line comes from the listener's
  // side of the connection.
  EXPECT_NE(foreign.out.find("foreign-got-nothing=1"), std::string::npos) << foreign.out;
}

std::string Python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

TEST(SocketDriverProcess, ThroughTinyproxyAGetAndATunnelReachThePeer) {
  if (::access("/usr/bin/tinyproxy", X_OK) != 0) GTEST_SKIP() << "tinyproxy is not installed";
  vek::test::TemporaryDirectory dir;
  {
    uint16_t port = 0;
    // Proxy and peer live in an inner block, so both are gone before dir is destroyed.
    const std::unique_ptr<vek::test::ChildPeer> proxy = vek::test::StartTinyproxy(dir.Path(), &port);
    ASSERT_NE(proxy, nullptr);
    vek::test::ChildPeer plain({Python(), vek::test::SupportDirectory() + "/http_peer.py"});
    ASSERT_NE(plain.Port(), 0);
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(port);
    // http_proxy is both among the variables to drop and among those to set, and the value set
    // here has to win, or the GET would reach the peer without a via entry. The port is passed a
    // second time for the tunnel, which does not read http_proxy.
    const vek::test::ProbeResult r = vek::test::RunProbe(
        "socket_driver_probe", {"via", std::to_string(plain.Port())},
        {"http_proxy=" + proxyUrl, "VEKProbeProxyPort=" + std::to_string(port)}, kNoProxies);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The peer's answer repeats the via entry it received, so the proxy's name in it proves the
    // path the GET took.
    EXPECT_NE(r.out.find("get=0 via="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(tinyproxy/"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tunnel=1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tunnelled=GET /tunnelled"), std::string::npos) << r.out;
  }
}

}  // namespace
