// The relay over two loopback connection pairs (client to relay, relay to backend) and over a
// scripted helper: request heads read and refused, the forwarded head, both body modes in both
// directions, the answer's extent, extra lines, waiting, copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <veksys/httprelay.h>

#include "tests/net/socket_test_support.h"

namespace {

using vek::test::LoopbackPair;

// ASSERT_EQ needs a void function, and when it fails it leaves only this helper: the calling test
// runs on with the failure recorded.
void SendText(VEKSockets& socket, const std::string& text) {
  ASSERT_EQ(socket.BasicSend(text.data(), static_cast<unsigned int>(text.size())), VEKSockOK);
}

// What has arrived on socket by now.
std::string Drain(VEKSockets& socket) {
  std::string text;
  for (;;) {
    char buffer[65536];
    // Set to zero in each round, so a receive that brings nothing ends the loop. The receive's own
    // result is not looked at: an idle socket and a closed one both end the text here, and a
    // caller can't tell them apart from what Drain returns.
    unsigned int count = 0;
    socket.SmartReceive(buffer, sizeof buffer, 0, &count, 0);
    if (count == 0) return text;
    text.append(buffer, count);
  }
}

// One relay between its two connections, together with the results of reading a head. The pointers
// are filled by the relay and lead into its own storage, so they hold only as long as relay does
// and must not be freed. Forward passes the same path, names and values back to it.
struct Exchange {
  LoopbackPair front;  // client: the test's client; server: the relay's client socket
  LoopbackPair back;   // client: the relay's server socket; server: the test's backend
  VEKSysHTTPRelay relay;
  char* method = nullptr;
  char* path = nullptr;
  char** names = nullptr;
  char** values = nullptr;
  int count = 0;

  // Sends the whole request before the relay reads any of it, all on one thread, so the text has
  // to fit in what the sockets buffer.
  int ReadRequest(const std::string& request) {
    SendText(front.client, request);
    return relay.GetRequestHeaders(front.server.get(), &method, &path, &names, &values, &count);
  }
  // The answer is put on the wire before the relay has sent the request on. The relay then finds
  // it waiting, and no second thread has to play the backend. What the backend received is read
  // afterwards with Drain.
  int Forward(const std::string& answer, const char* host = "backend:8080") {
    SendText(*back.server, answer);
    return relay.Forward(&back.client, host, path, names, values, count, 20000, nullptr, nullptr);
  }
};

TEST(HttpRelay, GetForwardedWithHostRewrittenAndOrderKept) {
  for (const char* hostName : {"Host", "host", "HOST"}) {
    SCOPED_TRACE(hostName);
    Exchange x;
    // X-Trace comes with two blanks after its colon. The value is handed out without them and goes
    // to the backend with a single one, so the forwarded head is rebuilt from names and values,
    // not copied byte for byte.
    ASSERT_EQ(x.ReadRequest(std::string("GET /a/b?q=1 HTTP/1.1\r\nAccept: */*\r\n") + hostName +
                            ": front.example\r\nX-Trace:  t1\r\n\r\n"),
              VEKSysHTTPRelayOK);
    EXPECT_STREQ(x.method, "GET");
    EXPECT_STREQ(x.path, "/a/b?q=1");
    ASSERT_EQ(x.count, 3);
    EXPECT_STREQ(x.names[2], "X-Trace");
    EXPECT_STREQ(x.values[2], "t1");
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    EXPECT_EQ(x.Forward(answer), VEKSysHTTPRelayOK);
    EXPECT_EQ(Drain(*x.back.server), std::string("GET /a/b?q=1 HTTP/1.1\r\nAccept: */*\r\n") + hostName +
                                         ": backend:8080\r\nX-Trace: t1\r\n\r\n");
    EXPECT_EQ(Drain(x.front.client), answer);
    // One read head serves one Forward. The second call fails even though both sockets are still
    // open and the arguments are valid.
    EXPECT_EQ(x.relay.Forward(&x.back.client, "h", "/", x.names, x.values, x.count, 1000, nullptr, nullptr),
              VEKSysHTTPRelayIOFailed)
        << "a second Forward";
  }
}

TEST(HttpRelay, ContentLengthBodyTakesNoMoreThanItsLength) {
  // The relay has already read the second request into its buffer along with the body, so it has
  // to cut at five bytes by count. Without that cut the backend would see "GET /next" as a request
  // of its own.
  Exchange x;
  // The body came with the head, and a second request right behind it.
  ASSERT_EQ(x.ReadRequest("POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET /next HTTP/1.1\r\n\r\n"),
            VEKSysHTTPRelayOK);
  EXPECT_EQ(x.Forward("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"), VEKSysHTTPRelayOK);
  EXPECT_EQ(Drain(*x.back.server), "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(Drain(x.front.client), "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
}

TEST(HttpRelay, ContentLengthBodyCompletedFromTheClient) {
  Exchange x;
  // Only 4 of the 20,000 body bytes come with the head, and the field name is in lower case. The
  // other 19,996 must be fetched from the client socket during Forward.
  SendText(x.front.client, "PUT /p HTTP/1.1\r\ncontent-length: 20000\r\n\r\n0123");
  ASSERT_EQ(x.relay.GetRequestHeaders(x.front.server.get(), &x.method, &x.path, &x.names, &x.values, &x.count),
            VEKSysHTTPRelayOK);
  const std::string rest(19996, 'r');
  SendText(x.front.client, rest + "EXTRA");
  // The answer is cut by its length as well: of "abcTRAILING" the client gets the three bytes
  // announced.
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcTRAILING";
  EXPECT_EQ(x.Forward(answer), VEKSysHTTPRelayOK);
  EXPECT_EQ(Drain(*x.back.server), "PUT /p HTTP/1.1\r\ncontent-length: 20000\r\n\r\n0123" + rest);
  EXPECT_EQ(Drain(x.front.client), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
  // The relay may ask the client socket only for what the body still lacks. If it read a full
  // buffer each time, EXTRA would be taken off the socket and lost to whoever reads the connection
  // next.
  EXPECT_EQ(Drain(x.front.server.operator*()), "EXTRA") << "the bytes past the body stay unread";
}

TEST(HttpRelay, ChunkedBodiesRelayedToTheZeroChunk) {
  Exchange x;
  const std::string body = "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\n\r\n";
  // The first nine bytes are the whole first chunk: "4", a line break, "Wiki", a line break. The
  // relay has to go on at a chunk's start with bytes from the socket. The extension in "5;ext=1"
  // reaches the backend unchanged.
  ASSERT_EQ(x.ReadRequest("POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + body.substr(0, 9)),
            VEKSysHTTPRelayOK);
  SendText(x.front.client, body.substr(9) + "NEXT");
  // Chunk sizes are hexadecimal: "10" announces the sixteen characters that follow. Read as
  // decimal, it would end the chunk after "9" and the next size line would not parse.
  const std::string answerBody = "3\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n";
  const std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n" + answerBody;
  // NEXT after the request body and JUNK after the answer body lie behind the zero chunk and its
  // empty line, so neither is passed on.
  EXPECT_EQ(x.Forward(answer + "JUNK"), VEKSysHTTPRelayOK);
  EXPECT_EQ(Drain(*x.back.server), "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + body);
  EXPECT_EQ(Drain(x.front.client), answer);
}

TEST(HttpRelay, AnswerExtent) {
  // How the relay finds an answer's end, and what the client has seen by the time it gives up. A
  // 304 without a length, two different lengths, or a length beside chunked are malformed, yet the
  // head has already gone out. Two equal lengths count as one. A bad size line fails after the
  // head, as a body failure. A status line ended by a bare line feed is a failed read.
  struct Case {
    const char* answer;
    int result;
    // Null and "" differ: null expects the whole answer at the client, "" expects that nothing was
    // sent.
    const char* relayed;  // null: the answer whole
  } cases[] = {
      {"HTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n", VEKSysHTTPRelayMalformed, nullptr},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", VEKSysHTTPRelayMalformed,
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", VEKSysHTTPRelayMalformed,
       nullptr},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", VEKSysHTTPRelayOK, nullptr},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", VEKSysHTTPRelayAnswerBodyFailed,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"HTTP/1.1 200 OK\nContent-Length: 0\r\n\r\n", VEKSysHTTPRelayIOFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Exchange x;
    ASSERT_EQ(x.ReadRequest("GET / HTTP/1.1\r\nHost: h\r\n\r\n"), VEKSysHTTPRelayOK);
    EXPECT_EQ(x.Forward(c.answer), c.result);
    EXPECT_EQ(Drain(x.front.client), c.relayed != nullptr ? c.relayed : c.answer);
  }
}

TEST(HttpRelay, AnswerToHeadHasNoBody) {
  Exchange x;
  ASSERT_EQ(x.ReadRequest("HEAD /h HTTP/1.1\r\nHost: h\r\n\r\n"), VEKSysHTTPRelayOK);
  // The 1000 bytes announced never come. Were the length taken as a body to relay, Forward would
  // wait for them instead of returning OK.
  EXPECT_EQ(x.Forward("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"), VEKSysHTTPRelayOK);
  EXPECT_EQ(Drain(x.front.client), "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
}

TEST(HttpRelay, RequestHeadsRefused) {
  // The request line and 64 fields make 65 lines, the most a head may have. The table closes this
  // text once as it is, and once with a 65th field, which is refused.
  const std::string many = [] {
    std::string text = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 64; ++i) text += "F" + std::to_string(i) + ": v\r\n";
    return text;
  }();
  // A head is accepted only with exact line ends, a known method in capitals and, for POST and
  // PUT, exactly one way to tell the body's length. 2147483647 is the largest length taken and one
  // more is refused. The last two rows test the size of the head: "GET /" and the rest of the line
  // with both line breaks are 18 characters, so 8192 - 17 letters make 8,193 bytes and fail, while
  // 8192 - 18 make 8,192 and pass.
  struct Case {
    std::string request;
    int result;
  } cases[] = {
      {"DELETE /x HTTP/1.1\r\nHost: h\r\n\r\n", VEKSysHTTPRelayMalformed},
      {"OPTIONS * HTTP/1.1\r\n\r\n", VEKSysHTTPRelayMalformed},
      {"get / HTTP/1.1\r\n\r\n", VEKSysHTTPRelayMalformed},
      {"GET / HTTP/1.1\nHost: h\r\n\r\n", VEKSysHTTPRelayMalformed},
      {"GET / HTTP/1.1\r\nHost: h\n\r\n", VEKSysHTTPRelayMalformed},
      {"GET / HTTP/1.1\r\nHo\rst: h\r\n\r\n", VEKSysHTTPRelayMalformed},
      {"GET /\r\n\r\n", VEKSysHTTPRelayMalformed},
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", VEKSysHTTPRelayMalformed},
      {"POST / HTTP/1.1\r\n\r\n", VEKSysHTTPRelayMalformed},
      {"POST / HTTP/1.1\r\nHost: h\r\n\r\n", VEKSysHTTPRelayMalformed},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", VEKSysHTTPRelayMalformed},
      {"POST / HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n", VEKSysHTTPRelayMalformed},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", VEKSysHTTPRelayMalformed},
      {"POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", VEKSysHTTPRelayMalformed},
      {"POST / HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\n", VEKSysHTTPRelayMalformed},
      {"PUT / HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n", VEKSysHTTPRelayMalformed},
      {"POST / HTTP/1.1\r\nContent-Length: 2147483647\r\n\r\n", VEKSysHTTPRelayOK},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", VEKSysHTTPRelayOK},
      {"POST / HTTP/1.1\r\nContent-Length: 4\r\ncontent-length: 4\r\n\r\n", VEKSysHTTPRelayOK},
      {"PUT / HTTP/1.1\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n", VEKSysHTTPRelayOK},
      {many + "\r\n", VEKSysHTTPRelayOK},               // 65 lines
      {many + "F64: v\r\n\r\n", VEKSysHTTPRelayMalformed},  // 66
      {"GET /" + std::string(8192 - 17, 'a') + " HTTP/1.1\r\n\r\n", VEKSysHTTPRelayMalformed},
      {"GET /" + std::string(8192 - 18, 'a') + " HTTP/1.1\r\n\r\n", VEKSysHTTPRelayOK},
  };
  for (const Case& c : cases) {
    // Cut to 80 characters because the last rows are over 8,000 long.
    SCOPED_TRACE(c.request.substr(0, 80));
    Exchange x;
    EXPECT_EQ(x.ReadRequest(c.request), c.result);
    // A refused head must not be handed out later either, so asking for it again gives the same
    // refusal and no half-read fields.
    if (c.result != VEKSysHTTPRelayOK)
      EXPECT_EQ(x.relay.RetrieveRequestHeaders(&x.method, &x.path, &x.names, &x.values, &x.count),
                VEKSysHTTPRelayMalformed);
  }
}

TEST(HttpRelay, ClosedClientIsAReadFailure) {
  Exchange x;
  SendText(x.front.client, "GET / HTTP/1.1\r\n");
  // The bytes sent before the close hold no empty line, so the head is never complete. That is
  // reported as a failed read, not as a malformed request, although the text so far is valid.
  x.front.client.Close();
  EXPECT_EQ(x.relay.GetRequestHeaders(x.front.server.get(), &x.method, &x.path, &x.names, &x.values, &x.count),
            VEKSysHTTPRelayIOFailed);
}

TEST(HttpRelay, RequestBodyTakenByTheCaller) {
  // Here the caller takes the body instead of Forward, so chunk framing is removed: "abc" and "de"
  // come back as "abcde". Chunk data not followed by its line break and trailer lines after the
  // zero chunk are refused. A GET gives no body even when it announces three bytes. later holds
  // what the client sends after the head has been read.
  struct Case {
    std::string request;
    std::string later;
    int result;
    std::string body;
  } cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123", "456789", VEKSysHTTPRelayOK, "0123456789"},
      {"PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "2\r\nde\r\n0\r\n\r\n", VEKSysHTTPRelayOK,
       "abcde"},
      {"PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n", "", VEKSysHTTPRelayMalformed, ""},
      {"PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nTrailer: x\r\n\r\n", "", VEKSysHTTPRelayMalformed,
       ""},
      {"GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "", VEKSysHTTPRelayOK, ""},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "", VEKSysHTTPRelayOK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Exchange x;
    ASSERT_EQ(x.ReadRequest(c.request), VEKSysHTTPRelayOK);
    if (!c.later.empty()) SendText(x.front.client, c.later);
    char* body = nullptr;
    int length = -1;
    EXPECT_EQ(x.relay.GetRequestBody(&body, &length), c.result);
    // A null body counts as an empty text, so the refused rows and the rows without a body compare
    // with the same "".
    EXPECT_EQ(body != nullptr ? std::string(body, length) : std::string(), c.body);
    // The buffer belongs to the caller and is released with free, which accepts null after a
    // refusal.
    std::free(body);
    // Taking the body uses up the request, and so does a failed attempt: the head is no longer
    // given out, and the request can't be handed to anyone else half read.
    EXPECT_EQ(x.relay.RetrieveRequestHeaders(&x.method, &x.path, &x.names, &x.values, &x.count),
              VEKSysHTTPRelayMalformed)
        << "started";
  }
}

TEST(HttpRelay, RequestBodyAboveTheLimitIsRefused) {
  Exchange x;
  // 2,000,000,000 is below the largest length a head may carry, so reading the head succeeds. The
  // limit on a body held in memory is a separate, lower one. It is checked against the announced
  // length, since no body byte is ever sent here.
  ASSERT_EQ(x.ReadRequest("POST / HTTP/1.1\r\nContent-Length: 2000000000\r\n\r\n"), VEKSysHTTPRelayOK);
  char* body = nullptr;
  int length = 0;
  EXPECT_EQ(x.relay.GetRequestBody(&body, &length), VEKSysHTTPRelayNoMemory);
  EXPECT_EQ(body, nullptr);
}

TEST(HttpRelay, ExtraLinesJoinTheAnswerHead) {
  // Once a short body and once one that nearly fills 8,192 bytes together with its head. In both,
  // the extra lines have to go in after the answer's own fields and before the empty line, with
  // the body unharmed.
  for (size_t bodyBytes : {size_t{10}, size_t{8000}}) {
    SCOPED_TRACE(bodyBytes);
    Exchange x;
    ASSERT_EQ(x.ReadRequest("GET / HTTP/1.1\r\nHost: h\r\n\r\n"), VEKSysHTTPRelayOK);
    const std::string body(bodyBytes, 'b');
    SendText(*x.back.server, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodyBytes) + "\r\n\r\n" + body);
    // Given without line breaks; the relay adds one to each.
    const char* extra[] = {"Via: relay", "X-Relay: 1"};
    EXPECT_EQ(x.relay.Forward(&x.back.client, "h", x.path, x.names, x.values, x.count, extra, 2, 20000, nullptr,
                              nullptr),
              VEKSysHTTPRelayOK);
    EXPECT_EQ(Drain(x.front.client), "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodyBytes) +
                                         "\r\nVia: relay\r\nX-Relay: 1\r\n\r\n" + body);
  }
}

// The test passes a 1 through the argument, and Forward gives up waiting with NoAnswer.
int RefuseWait(void* argument) { return *static_cast<int*>(argument); }

TEST(HttpRelay, NoAnswerInTime) {
  {
    // The backend stays silent but connected, so the wait of 100 runs out.
    Exchange x;
    ASSERT_EQ(x.ReadRequest("GET / HTTP/1.1\r\n\r\n"), VEKSysHTTPRelayOK);
    EXPECT_EQ(x.relay.Forward(&x.back.client, "h", x.path, x.names, x.values, x.count, 100, nullptr, nullptr),
              VEKSysHTTPRelayNoAnswer);
  }
  {
    // The limit is -1 here, and the callback's 1 leads to NoAnswer.
    Exchange x;
    ASSERT_EQ(x.ReadRequest("GET / HTTP/1.1\r\n\r\n"), VEKSysHTTPRelayOK);
    int refused = 1;
    EXPECT_EQ(x.relay.Forward(&x.back.client, "h", x.path, x.names, x.values, x.count, -1, &RefuseWait, &refused),
              VEKSysHTTPRelayNoAnswer);
  }
  {
    // A closed backend is a failed connection, not a late answer, and must be told apart from the
    // two cases above.
    Exchange x;
    ASSERT_EQ(x.ReadRequest("GET / HTTP/1.1\r\n\r\n"), VEKSysHTTPRelayOK);
    x.back.server->Close();
    EXPECT_EQ(x.relay.Forward(&x.back.client, "h", x.path, x.names, x.values, x.count, 20000, nullptr, nullptr),
              VEKSysHTTPRelayIOFailed);
  }
}

TEST(HttpRelay, LineBreaksInForwardedTextsAreRefused) {
  // The host text is written into the Host line, where a line break would start a field of the
  // text's own choosing. A lone line feed is refused like the full pair. The check comes before
  // any sending, so the backend receives nothing.
  const char* hosts[] = {"evil\r\nX-Injected: 1", "a\nb"};
  for (const char* host : hosts) {
    Exchange x;
    ASSERT_EQ(x.ReadRequest("GET / HTTP/1.1\r\nHost: h\r\n\r\n"), VEKSysHTTPRelayOK);
    EXPECT_EQ(x.Forward("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", host), VEKSysHTTPRelayMalformed);
    EXPECT_EQ(Drain(*x.back.server), "");
  }
}

TEST(HttpRelay, CopyHoldsItsOwnTexts) {
  Exchange x;
  ASSERT_EQ(x.ReadRequest("GET /copied HTTP/1.1\r\nHost: h\r\n\r\n"), VEKSysHTTPRelayOK);
  // The texts go from x.relay to original, to copy, to assigned, through both the copy constructor
  // and the assignment. original is then destroyed, so a pointer still leading into it would show
  // up in the checks below.
  auto original = std::make_unique<VEKSysHTTPRelay>(x.relay);
  VEKSysHTTPRelay copy(*original);
  VEKSysHTTPRelay assigned;
  assigned = copy;
  original.reset();
  char* path = nullptr;
  char** names = nullptr;
  char** values = nullptr;
  int count = 0;
  ASSERT_EQ(assigned.RetrieveRequestHeaders(nullptr, &path, &names, &values, &count), VEKSysHTTPRelayOK);
  EXPECT_STREQ(path, "/copied");
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(values[0], "h");
  // The path must lie between the first byte of assigned and the byte past its last. The object
  // keeps the texts inside itself, so a copy has to point its path, names and values at its own
  // storage; copying the pointers alone would leave them in the source.
  EXPECT_GE(path, reinterpret_cast<char*>(&assigned));
  EXPECT_LT(path, reinterpret_cast<char*>(&assigned + 1));
}

// A helper that serves scripted reads in the pieces given and records writes.
class ScriptHelper : public VEKSysHTTPRelayHelper {
 public:
  std::vector<std::string> client;
  std::vector<std::string> server;
  std::string toClient;
  std::string toServer;
  int badCount = 0;  // a count to report instead of the real one

  int ReadFromClient(char* buffer, int size, int* count) override { return Next(client, buffer, size, count); }
  int ReadFromServer(char* buffer, int size, int* count) override { return Next(server, buffer, size, count); }
  // Writes are recorded by length, since the data need not end in a zero. The 0 returned means
  // success, as it does for the reads.
  int WriteToClient(const char* data, int length) override {
    toClient.append(data, length);
    return 0;
  }
  int WriteToServer(const char* data, int length) override {
    toServer.append(data, length);
    return 0;
  }

 private:
  // Serves from the first piece only and never joins two, so a test decides where each read ends.
  // A piece larger than the buffer is given out over several calls. When the script has run out
  // the read fails with 1, which keeps a relay that asks for too much from waiting forever.
  int Next(std::vector<std::string>& pieces, char* buffer, int size, int* count) {
    if (pieces.empty()) return 1;
    std::string& piece = pieces.front();
    // The copy is bounded by the buffer whatever badCount says: only the reported number is false,
    // and no byte is written out of bounds.
    const int n = std::min<int>(size, static_cast<int>(piece.size()));
    std::memcpy(buffer, piece.data(), n);
    *count = badCount != 0 ? badCount : n;
    piece.erase(0, n);
    if (piece.empty()) pieces.erase(pieces.begin());
    return 0;
  }
};

TEST(HttpRelay, HelperCarriesTheBytes) {
  ScriptHelper helper;
  // The pieces break at awkward places: inside the name "Transfer-Encoding", between the two
  // characters that end a size line, and before the last empty line. The relay must join reads
  // before it judges a line.
  helper.client = {"POST /h HTTP/1.1\r\nHost: a\r\nTransfer-", "Encoding: chunked\r\n\r\n1\r", "\nx\r\n0\r\n", "\r\n"};
  helper.server = {"HTTP/1.1 200 OK\r\n", "Content-Length: 4\r\n\r\nab", "cd"};
  VEKSysHTTPRelay relay;
  relay.SetHelper(&helper);
  char* path = nullptr;
  char** names = nullptr;
  char** values = nullptr;
  int count = 0;
  // With a helper set, the socket arguments may be null here and in Forward, because the bytes
  // come and go through the helper. The method pointer is null too: an output nobody wants can be
  // left out.
  ASSERT_EQ(relay.GetRequestHeaders(nullptr, nullptr, &path, &names, &values, &count), VEKSysHTTPRelayOK);
  EXPECT_EQ(relay.Forward(nullptr, "b:1", path, names, values, count, -1, nullptr, nullptr), VEKSysHTTPRelayOK);
  EXPECT_EQ(helper.toServer, "POST /h HTTP/1.1\r\nHost: b:1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n");
  EXPECT_EQ(helper.toClient, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd");
}

TEST(HttpRelay, HelperCountOutsideTheBufferIsAFailedRead) {
  // One negative count and one above the 8,192 bytes a head may take. Believing either would move
  // the relay's fill position outside its buffer.
  for (int bad : {-1, 9000}) {
    ScriptHelper helper;
    helper.client = {"GET / HTTP/1.1\r\n\r\n"};
    helper.badCount = bad;
    VEKSysHTTPRelay relay;
    relay.SetHelper(&helper);
    EXPECT_EQ(relay.GetRequestHeaders(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), VEKSysHTTPRelayIOFailed);
  }
}

}  // namespace
