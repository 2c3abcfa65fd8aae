// The server-side protocol over real loopback connections: reading one message (whole, completed
// from the socket, chunked, refused), the TRACE echo, sending requests and answers end to end;
// and over a scripted stream, when reading stops.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <veksys/httprequest.h>

#include "tests/http/server/http_server_test_support.h"
#include "tests/net/socket_test_support.h"

namespace {

using vek::test::LoopbackPair;

// A protocol object held by the caller only until a socket holds it.
void UseProtocol(VEKSockets& socket) {
  // A new protocol object starts with one reference (ChecksPoliciesAndReferences sees AddRef
  // return 2), so the Release below gives up the creator's share and the socket's own reference
  // keeps the object alive.
  VEKSysSHProtocol* protocol = new VEKSysSHProtocol;
  ASSERT_EQ(socket.SetExternalProtocol(protocol), VEKSockOK);
  protocol->Release(1);
}

// A failed ASSERT_EQ leaves only this helper: the failure is recorded, but the calling test runs
// on.
void SendText(VEKSockets& socket, const std::string& text) {
  ASSERT_EQ(socket.BasicSend(text.data(), static_cast<unsigned int>(text.size())), VEKSockOK);
}

// Receives one message on the server side, after its first bytes arrived.
int ReceiveMessage(VEKSockets& socket, std::unique_ptr<VEKSysHTTPRequest>* message) {
  // Waiting first means the receive starts with input at hand. The message pointer then goes in as
  // null, so the protocol itself has to create the message.
  EXPECT_EQ(socket.Wait(10000), VEKSockOK);
  VEKISysSockProtocolRq* received = nullptr;
  VEKSysSPResult result = VEKSysSPResultOK;
  const int status = socket.ReceiveWithProtocol(&received, &result);
  // Ownership passes to the caller here. When the same pointer is used for a second message, reset
  // also deletes the first one; a null result leaves it empty.
  message->reset(static_cast<VEKSysHTTPRequest*>(received));
  // Two verdicts are folded into one: the socket status counts only if the protocol was content,
  // otherwise the caller sees -1. The 1001-byte case of BodyLimitAtAndPast relies on that value.
  return result == VEKSysSPResultOK ? status : -1;
}


// Reads an answer of the echo kind: the head up to its blank line, then Content-Length bytes.
std::string ReadAnswer(VEKSockets& socket) {
  std::string text;
  // One byte at a time, so that the loop ends exactly behind the blank line and no body byte is
  // swallowed with the head.
  char c = 0;
  while (text.find("\r\n\r\n") == std::string::npos && socket.BasicReceive(&c, 1, 0) == VEKSockOK) text += c;
  const size_t field = text.find("Content-Length:");
  if (field == std::string::npos) return text;
  // 15 is the length of "Content-Length:". strtoul skips leading blanks, so the number is found
  // with or without a space after the colon; the TRACE echo writes none.
  const unsigned long length = std::strtoul(text.c_str() + field + 15, nullptr, 10);
  std::string body(length, '\0');
  EXPECT_EQ(socket.BasicReceive(body.data(), static_cast<unsigned int>(length), 0), VEKSockOK);
  return text + body;
}

TEST(HttpProtocolReceive, HeadAndBodyInOnePiece) {
  LoopbackPair pair;
  UseProtocol(*pair.server);
  // The target is taken apart further down: "/u" comes back as the command and k=v as a parameter.
  // The announced 10 matches the ten digits that follow the blank line.
  SendText(pair.client, "POST /u?k=v HTTP/1.1\r\nContent-Length: 10\r\nConnection: Keep-Alive\r\n\r\n0123456789");
  std::unique_ptr<VEKSysHTTPRequest> message;
  ASSERT_EQ(ReceiveMessage(*pair.server, &message), VEKSockOK);
  ASSERT_NE(message, nullptr);
  // ReceiveMessage passes no object in, so the type is the protocol's choice. The static_casts
  // below depend on it being a VEKSysSHRequest.
  EXPECT_NE(dynamic_cast<VEKSysSHRequest*>(message.get()), nullptr) << "a server request when none was given";
  EXPECT_EQ(vek::test::BodyOf(*message), "0123456789");
  char command[16];
  int length = 0;
  EXPECT_EQ(static_cast<VEKSysSHRequest*>(message.get())->GetCommand(command, sizeof command, &length), S_OK);
  EXPECT_STREQ(command, "/u");
  char value[8];
  EXPECT_EQ(static_cast<VEKSysSHRequest*>(message.get())->GetParameter("k", value, sizeof value, &length), S_OK);
  EXPECT_STREQ(value, "v");
}

TEST(HttpProtocolReceive, BodyCompletedFromTheSocket) {
  LoopbackPair pair;
  UseProtocol(*pair.server);
  std::string body(100000, '\0');
  // A running alphabet instead of one repeated letter, so that lost, doubled or swapped pieces
  // change the text and not only its length.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  const std::string text = "PUT /big HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + body;
  // The sender needs its own thread: 100000 bytes may be more than the connection buffers, and a
  // send that blocks before anyone reads would never return.
  std::thread sender([&] { SendText(pair.client, text); });
  std::unique_ptr<VEKSysHTTPRequest> message;
  const int status = ReceiveMessage(*pair.server, &message);
  // Join before the first ASSERT. An ASSERT that fails returns from the test, and destroying a
  // std::thread that is still joinable ends the whole program.
  sender.join();
  ASSERT_EQ(status, VEKSockOK);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(vek::test::BodyOf(*message), body);
}

TEST(HttpProtocolReceive, BodyLimitAtAndPast) {
  // Declared outside the loop so that the limit holds for all three lengths; its destructor takes
  // the table away again at the end of the test.
  vek::test::HttpSettings settings;
  settings.Set("VEKSysHTTPMaxData", "1000");
  // The limit is inclusive: with 1000 set, bodies of 999 and 1000 bytes pass and 1001 is refused.
  for (const unsigned int length : {999u, 1000u, 1001u}) {
    LoopbackPair pair;
    UseProtocol(*pair.server);
    const std::string text =
        "POST /l HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(length, 'b');
    SendText(pair.client, text);
    std::unique_ptr<VEKSysHTTPRequest> message;
    const int status = ReceiveMessage(*pair.server, &message);
    if (length <= 1000) {
      EXPECT_EQ(status, VEKSockOK) << length;
      ASSERT_NE(message, nullptr);
      EXPECT_EQ(vek::test::BodyOf(*message).size(), length);
    } else {
      EXPECT_EQ(status, -1) << "refused: the protocol answers 1";
      EXPECT_EQ(message, nullptr);
      EXPECT_NE(pair.server->GetState(), VEKSockStateConnected) << "and the connection is closed";
    }
  }
}

TEST(HttpProtocolReceive, NoBlankLineDestroysTheCallersMessage) {
  LoopbackPair pair;
  UseProtocol(*pair.server);
  SendText(pair.client, "GET /half HTTP/1.1\r\nHost: h\r\n");
  // Closing the client turns the missing blank line into an end of input, so the reader can give
  // up instead of waiting for more.
  pair.client.Close();  // nothing more comes
  ASSERT_EQ(pair.server->Wait(10000), VEKSockOK);
  // A plain pointer on purpose: on failure the receive destroys the object and sets the pointer to
  // null, so a unique_ptr still owning it would delete it a second time.
  VEKISysSockProtocolRq* given = new VEKSysSHRequest;
  VEKSysSPResult result = VEKSysSPResultOK;
  pair.server->ReceiveWithProtocol(&given, &result);
  EXPECT_EQ(result, VEKSysSPResultFailed);
  EXPECT_EQ(given, nullptr) << "the object is gone (the sanitizer sees it freed, not leaked)";
}

// The second case mixes fields to drop and fields to keep. The lower-case "authorization" shows
// that names are matched without regard to case, while Host and X-Keep come back unchanged and in
// order.
TEST(HttpProtocolReceive, TraceIsEchoedWithoutCredentials) {
  struct Case {
    const char* head;
    const char* echoed;
  } cases[] = {
      {"TRACE /t HTTP/1.1\r\nHost: h\r\n\r\n", "TRACE /t HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"TRACE /t HTTP/1.1\r\nHost: h\r\nCookie: s=1\r\nauthorization: Basic eDp5\r\n"
       "Proxy-Authorization: Basic eDp5\r\nX-Keep: 1\r\n\r\n",
       "TRACE /t HTTP/1.1\r\nHost: h\r\nX-Keep: 1\r\n\r\n"},
  };
  for (const Case& c : cases) {
    LoopbackPair pair;
    UseProtocol(*pair.server);
    SendText(pair.client, c.head);
    std::unique_ptr<VEKSysHTTPRequest> message;
    // The status is still OK although there is no message: the protocol has answered the request
    // itself, and the client can read the echo at once.
    EXPECT_EQ(ReceiveMessage(*pair.server, &message), VEKSockOK);
    EXPECT_EQ(message, nullptr) << "a TRACE hands back no message";
    const std::string echoed = c.echoed;
    // The length counts the head after the fields were dropped, its blank line included: 30 bytes
    // in the first case (19 + 9 + 2) and 41 in the second, where X-Keep adds 11.
    EXPECT_EQ(ReadAnswer(pair.client), "HTTP/1.1 200 OK\r\nUser-Agent: QXHttp/1.0\r\nContent-Length:" +
                                           std::to_string(echoed.size()) + "\r\n\r\n" + echoed);
  }
}

TEST(HttpProtocolReceive, ChunkedBodiesOneChunkAfterTheOther) {
  LoopbackPair pair;
  UseProtocol(*pair.server);
  // The whole message in one piece: the chunks after the first arrive with the head.
  SendText(pair.client,
           "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n");
  std::unique_ptr<VEKSysHTTPRequest> message;
  ASSERT_EQ(ReceiveMessage(*pair.server, &message), VEKSockOK);
  ASSERT_NE(message, nullptr);
  std::string all;
  VEKSysSHChunkInfo info = VEKSysSHChunkNone;
  unsigned short sequence = 0;
  // The bound keeps a message that never reports its last chunk from looping forever; the check of
  // info after the loop then fails.
  for (int step = 0; step < 4; ++step) {
    // Read before Receive, so that the loop leaves only after the last chunk has been received as
    // well.
    message->GetChunkInfo(&info, &sequence);
    void* data = nullptr;
    unsigned long long length = 0;
    int handed = 0;
    ASSERT_EQ(message->Receive(pair.server.get(), &data, &length, &handed), S_OK) << step;
    if (data != nullptr) all.append(static_cast<char*>(data), length);
    // A handed value of -1 means the buffer now belongs to the caller and was allocated for
    // free(). The bytes are copied into all first, because data is gone after this.
    if (handed == -1) std::free(data);
    if (info == VEKSysSHChunkLast) break;
  }
  EXPECT_EQ(all, "hello world");
  EXPECT_EQ(info, VEKSysSHChunkLast);
  // Two chunks with data and the closing chunk of size 0 make three; the ";ext=1" behind the 6
  // changes neither size nor count.
  EXPECT_EQ(sequence, 3);

  // The next chunks sent later, read with the waiting reader.
  SendText(pair.client, "POST /d HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
  // The same connection serves a second message. That works because the loop above took the first
  // one to its closing chunk, leaving nothing in the stream ahead of this head.
  ASSERT_EQ(ReceiveMessage(*pair.server, &message), VEKSockOK);
  ASSERT_NE(message, nullptr);
  // The first chunk is enough for the receive to return; it does not wait for the later ones,
  // which have not been sent yet.
  EXPECT_EQ(vek::test::BodyOf(*message), "abc");
  SendText(pair.client, "4\r\ndefg\r\n0\r\n\r\n");
  ASSERT_EQ(message->WaitForNextChunk(pair.server.get(), 10000), S_OK);
  unsigned long long size = 0;
  // Waiting makes the size of the next chunk known while its data is still to be fetched, so a
  // caller can choose a buffer that fits.
  message->GetNextChunkSize(&size);
  EXPECT_EQ(size, 4u);
  // Three bytes are too few for the four of "defg". The call answers S_FALSE and the chunk stays
  // pending, so the larger buffer below still gets all of it.
  char small[3];
  EXPECT_EQ(message->ReceiveNextChunkInBuffer(small, sizeof small, pair.server.get()), S_FALSE);
  // Zeroed, so that the four received bytes end in a null for the string comparison.
  char chunk[8] = {};
  ASSERT_EQ(message->ReceiveNextChunkInBuffer(chunk, sizeof chunk, pair.server.get()), S_OK);
  EXPECT_STREQ(chunk, "defg");
  // The closing chunk is announced like any other, with S_OK and size 0, but leaves no data to
  // fetch. A fetch after it is therefore an error, while a further wait merely finds nothing.
  ASSERT_EQ(message->WaitForNextChunk(pair.server.get(), 10000), S_OK);
  message->GetNextChunkSize(&size);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(message->ReceiveNextChunkInBuffer(chunk, sizeof chunk, pair.server.get()), E_FAIL) << "nothing pending";
  EXPECT_EQ(message->WaitForNextChunk(pair.server.get(), 0), S_FALSE) << "nothing more arrives";

  VEKSysHTTPRequest plain;
  EXPECT_EQ(plain.WaitForNextChunk(pair.server.get(), 0), E_FAIL) << "not chunked";
}

TEST(HttpProtocolReceive, BrokenChunkSizeLinesFail) {
  // Each line breaks in its own way: no hex digit at all, nine hex digits (a value beyond 32
  // bits), a carriage return without its line feed, and a line feed without a carriage return
  // after an extension.
  for (const char* rest : {"zz\r\n", "123456789\r\nx", "5\rX", "5;ext\n"}) {
    LoopbackPair pair;
    UseProtocol(*pair.server);
    // The first chunk is well formed, so the receive succeeds and the failure can only come from
    // the size line sent afterwards.
    SendText(pair.client, "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n");
    std::unique_ptr<VEKSysHTTPRequest> message;
    ASSERT_EQ(ReceiveMessage(*pair.server, &message), VEKSockOK);
    ASSERT_NE(message, nullptr);
    SendText(pair.client, rest);
    pair.client.Close();
    EXPECT_EQ(message->WaitForNextChunk(pair.server.get(), 10000), E_FAIL) << rest;
  }
}

// A connected object whose input comes in scripted pieces: the first at once, the second only to
// a reader that asks again; its handle is always readable, so a wait never holds it up.
class ScriptedSocket : public VEKSockets {
 public:
  ScriptedSocket(VEKSocketConnector* connector, int handle, std::string first, std::string second)
      : VEKSockets(handle, connector), m_pieces{std::move(first), std::move(second)} {}
  int asked = 0;
  // What the reader has not taken, from both pieces in order. The tests use it to see where
  // reading stopped.
  std::string Unread() const { return m_pieces[0] + m_pieces[1]; }

 protected:
  // The first call only reports the first piece. A later call brings in the second once the first
  // is used up, and after that the count stays 0. As the handle is always readable, the reader
  // meets a readable socket with nothing pending, which is how the end of a stream looks.
  int QXPendingByte(int, unsigned int& count) override {
    if (asked++ > 0 && m_pieces[0].empty()) m_pieces[0].swap(m_pieces[1]);
    count = static_cast<unsigned int>(m_pieces[0].size());
    return 0;
  }
  // Hands out at most what is left of the current piece and never runs on into the second; only
  // QXPendingByte moves that one up. With an empty piece it returns 0.
  int QXread(int, char* buffer, int length, int) override {
    const int n = std::min(length, static_cast<int>(m_pieces[0].size()));
    std::memcpy(buffer, m_pieces[0].data(), static_cast<size_t>(n));
    m_pieces[0].erase(0, static_cast<size_t>(n));
    return n;
  }

 private:
  std::string m_pieces[2];
};

TEST(HttpProtocolReceive, ReadingStopsOnceTheAnnouncedBytesAreIn) {
  // In the chunked case reading stops right behind "ok": the line end that closes the chunk is
  // still unread. In the length 4 case "ok" is two bytes short, so the reader asks again, takes
  // "go" and ends with "okgo".
  struct Case {
    const char* first;
    const char* second;
    const char* body;
    const char* unread;
  } cases[] = {
      // Complete at once: no wait, so the later bytes stay for the next message.
      {"GET /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "GET /b", "", "GET /b"},
      {"POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nok", "next", "ok", "next"},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok", "\r\n0\r\n\r\n", "ok", "\r\n0\r\n\r\n"},
      // Incomplete: the reader waits and takes what follows.
      {"POST /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nok", "go", "okgo", ""},
      {"GET /a HTTP/1.1\r\n", "\r\n", "", ""},
      // An answer without length: all that comes until the peer stops is its body.
      {"HTTP/1.0 200 OK\r\n\r\nab", "cd", "abcd", ""},
  };
  VEKSocketConnector connector;  // only marks the objects as connected
  for (const Case& c : cases) {
    int ends[2];
    // Waiting needs a real handle, hence the socket pair; the message bytes themselves come from
    // the scripted pieces and not from it.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ASSERT_EQ(::write(ends[1], "x", 1), 1);  // a byte never read: the socket's handle stays readable
    ScriptedSocket socket(&connector, ends[0], c.first, c.second);
    UseProtocol(socket);
    VEKISysSockProtocolRq* received = nullptr;
    VEKSysSPResult result = VEKSysSPResultFailed;
    EXPECT_EQ(socket.ReceiveWithProtocol(&received, &result), VEKSockOK) << c.first;
    std::unique_ptr<VEKSysHTTPRequest> message(static_cast<VEKSysHTTPRequest*>(received));
    ASSERT_NE(message, nullptr) << c.first;
    EXPECT_EQ(vek::test::BodyOf(*message), c.body) << c.first;
    // Shows that nothing was read too far: in the first case "GET /b" must be left whole for the
    // next receive.
    EXPECT_EQ(socket.Unread(), c.unread) << c.first;
    ::close(ends[1]);
  }
}

TEST(HttpProtocolReceive, MissingBodyBytesAreReadUnlessTheSettingSaysNot) {
  VEKSocketConnector connector;
  for (const bool fullRead : {true, false}) {
    // Made anew in each round, so the setting of one round cannot reach the other.
    vek::test::HttpSettings settings;
    if (!fullRead) settings.Set("NO_FULL_READ_CONTENT_LENGTH", "1");
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    // Four of ten bytes, then the stream ends.
    ScriptedSocket socket(&connector, ends[0], "POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd", "");
    UseProtocol(socket);
    VEKISysSockProtocolRq* received = nullptr;
    VEKSysSPResult result = VEKSysSPResultOK;
    socket.ReceiveWithProtocol(&received, &result);
    std::unique_ptr<VEKSysHTTPRequest> message(static_cast<VEKSysHTTPRequest*>(received));
    // The same input gives opposite results: by default a body with 4 of 10 bytes is a failure
    // without a message, with the setting the four bytes are delivered as the body.
    if (fullRead) {
      EXPECT_EQ(result, VEKSysSPResultFailed) << "the rest of the body never came";
      EXPECT_EQ(message, nullptr);
    } else {
      ASSERT_NE(message, nullptr);
      EXPECT_EQ(vek::test::BodyOf(*message), "abcd") << "what came, as it came";
    }
    ::close(ends[1]);
  }
}

TEST(HttpProtocolObject, ChecksPoliciesAndReferences) {
  // Derived from the accepted message type and different only in its id, so the refusal below
  // shows that Check goes by the id and not by the C++ class.
  struct ForeignRequest : VEKSysHTTPRequest {
    const char* GetProtocolId() override { return "HTTP Protocol"; }
  };
  // On the heap because its life is ended by Release; the last lines of the test count it down to
  // 0, after which the pointer must not be used.
  VEKSysSHProtocol* protocol = new VEKSysSHProtocol;
  VEKSysHTTPRequest message;
  VEKSysSHRequest server;
  ForeignRequest foreign;
  EXPECT_STREQ(protocol->GetProtocolId(), "U9 SubHTTP Protocol");
  EXPECT_EQ(protocol->Check(&message, VEKSysSPOperationUse), 0);
  EXPECT_EQ(protocol->Check(&server, VEKSysSPOperationUse), 0);
  EXPECT_EQ(protocol->Check(&foreign, VEKSysSPOperationUse), 1);
  EXPECT_EQ(protocol->Check(nullptr, VEKSysSPOperationUse), 1);
  EXPECT_EQ(protocol->CheckPolicy(static_cast<VEKSysSPPolicy>(1)), 0);
  EXPECT_EQ(protocol->CheckPolicy(VEKSysSPPolicyOwnWait), 1);
  EXPECT_EQ(protocol->Wait(0, &message, nullptr), VEKSysSPResultNoProtocol);
  EXPECT_EQ(protocol->Operate(&message, 1, nullptr), VEKSysSPResultNoProtocol);
  int flags = 0;
  char host[257] = {};
  unsigned short port = 0;
  EXPECT_EQ(protocol->PreConnect(nullptr, &message, &flags, host, &port), 1) << "no target";
  // Host and port for the connection come out of this address: "peer" and 81. Without it
  // PreConnect has just answered 1.
  message.SetURI("http://peer:81/");
  EXPECT_EQ(protocol->PreConnect(nullptr, &message, &flags, host, &port), 0);
  EXPECT_EQ(flags & VEKSysSPFlagConnect, VEKSysSPFlagConnect);
  EXPECT_STREQ(host, "peer");
  EXPECT_EQ(port, 81);
  void* buffer = nullptr;
  unsigned int length = 0;
  EXPECT_EQ(protocol->StartSend(nullptr, &message, &flags, &buffer, &length, nullptr), 1) << "method 0: no text";
  EXPECT_EQ(buffer, nullptr);
  // The method is what StartSend lacked. It answered 1 and left the buffer null before; now it
  // returns 0 and a text that begins with the method's name.
  message.SetMethod(VEKSysSHMethodGET);
  EXPECT_EQ(protocol->StartSend(nullptr, &message, &flags, &buffer, &length, nullptr), 0);
  EXPECT_EQ(std::string(static_cast<char*>(buffer), 3), "GET");
  // The buffer goes back to the protocol together with the flags StartSend was given, and the
  // pointer is cleared on the way.
  EXPECT_EQ(protocol->ReleaseData(flags, &buffer, nullptr, 1), 0);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(protocol->AddRef(1), 2);
  EXPECT_EQ(protocol->Release(1), 1);
  EXPECT_EQ(protocol->Release(1), 0);
}

// A server thread answering one request with EasyAnswer on the accepted connection.
struct OneShotServer {
  VEKSocketConnector connector{0, 10, VEKSocketFamilyIPv4};
  std::thread thread;
  // Written by the server thread without a lock, so read it only after Finish has joined that
  // thread.
  std::string seen;
  explicit OneShotServer(int answerFlags) {
    // Declared before the thread starts, so a client may connect as soon as the constructor is
    // done, even if Accept has not been reached yet.
    EXPECT_EQ(connector.Declare("127.0.0.1"), VEKSockOK);
    // The thread works on this object's connector and seen, so the object must outlive it; the
    // destructor joins for that reason. answerFlags is copied because the parameter ends with the
    // constructor.
    thread = std::thread([this, answerFlags] {
      VEKSockets* accepted = nullptr;
      if (connector.Accept(&accepted) != VEKSockOK) return;
      UseProtocol(*accepted);
      std::unique_ptr<VEKSysHTTPRequest> request;
      if (ReceiveMessage(*accepted, &request) == VEKSockOK && request != nullptr) {
        char uri[64];
        int length = 0;
        request->GetURI(uri, sizeof uri, &length, 16);
        seen = std::string(request->GetMethod()) + " " + uri;
        int error = 0;
        // accepted goes in by address, so the delete below acts on whatever pointer the call
        // leaves there; deleting null does nothing.
        EXPECT_EQ(VEKSysSHRequest::EasyAnswer(VEKSysSHStatus200, "pong", 4, nullptr, VEKSysSHFlagSend | answerFlags,
                                              &accepted, &error),
                  S_OK);
      }
      delete accepted;
    });
  }
  void Finish() {
    // The test makes SafeToCall-style double use possible: Finish may run by hand and again in the
    // destructor, and joining a thread twice would throw.
    if (thread.joinable()) thread.join();
  }
  ~OneShotServer() { Finish(); }
  std::string URL(const char* path) { return "http://127.0.0.1:" + std::to_string(connector.GetPort()) + path; }
};

TEST(HttpProtocolSend, RequestAndAnswerEndToEnd) {
  for (const bool server : {false, true}) {
    OneShotServer peer(0);
    VEKSysHTTPRequest* answer = nullptr;
    int error = -1;
    const std::string url = peer.URL("/ping?x=1");
    const HRESULT sent =
        server ? VEKSysSHRequest::EasyRequest(VEKSysSHMethodGET, url.c_str(), &answer, VEKSysSHFlagSend,
                                              VEKSysSHFlagWaitAnswer, nullptr, &error)
               : VEKSysHTTPRequest::EasyRequest(VEKSysSHMethodGET, url.c_str(), &answer, VEKSysSHFlagSend,
                                                VEKSysSHFlagWaitAnswer, nullptr, &error);
    ASSERT_EQ(sent, S_OK) << error;
    std::unique_ptr<VEKSysHTTPRequest> owned(answer);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(error, VEKSockOK);
    // Starts at a value other than the expected one, so a GetStatus that writes nothing is
    // noticed; error starts at -1 for the same reason.
    VEKSysSHStatus status = VEKSysSHStatus400;
    answer->GetStatus(&status);
    EXPECT_EQ(status, VEKSysSHStatus200);
    EXPECT_EQ(vek::test::BodyOf(*answer), "pong");
    // Must come before the look at seen, which the server thread fills.
    peer.Finish();
    EXPECT_EQ(peer.seen, "GET /ping?x=1");
  }
}

TEST(HttpProtocolSend, HeadAnswerAnnouncesWithoutBody) {
  // With this flag the server's answer announces the 4 bytes of "pong" but does not carry them.
  OneShotServer peer(VEKSysSHFlagHead);
  VEKSysHTTPRequest request;
  request.SetMethod(VEKSysSHMethodHEAD);
  ASSERT_EQ(request.SetURI(peer.URL("/h").c_str()), S_OK);
  // Leaves out the default Connection field, so the request does not ask for keep-alive and Send
  // hands no socket back.
  request.SkipDefaultRqHeader(VEKSysSHRqHeaderConnection);
  VEKSysHTTPRequest* answer = nullptr;
  VEKSockets* socket = nullptr;
  int error = -1;
  ASSERT_EQ(request.Send(VEKSysSHFlagWaitAnswer, &answer, &socket, &error), S_OK);
  std::unique_ptr<VEKSysHTTPRequest> owned(answer);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(socket, nullptr) << "without keep-alive the socket made here is gone";
  // The answer has to know it belongs to a HEAD request: its length says 4 while no body follows,
  // and a reader going by the length alone would wait for bytes that never come.
  EXPECT_EQ(answer->IsAnswerToHeadRequest(), 1);
  unsigned int length = 0;
  answer->GetContentLength(&length);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(vek::test::BodyOf(*answer), "");
}

TEST(HttpProtocolSend, FailuresReportTheSocketCode) {
  int port = 0;
  {
    VEKSocketConnector gone(0, 10, VEKSocketFamilyIPv4);
    ASSERT_EQ(gone.Declare("127.0.0.1"), VEKSockOK);
    // Fetched while the connector still exists; the end of the block closes it and leaves a port
    // number to connect to in vain.
    port = gone.GetPort();
  }  // closed: nothing listens there now
  VEKSysHTTPRequest* answer = nullptr;
  int error = 0;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  EXPECT_EQ(VEKSysHTTPRequest::EasyRequest(VEKSysSHMethodGET, url.c_str(), &answer, VEKSysSHFlagSend,
                                           VEKSysSHFlagWaitAnswer, nullptr, &error),
            E_FAIL);
  EXPECT_EQ(error, VEKSockConnectFailed);
  EXPECT_EQ(answer, nullptr);

  LoopbackPair pair;
  UseProtocol(pair.client);
  // A later stage fails here than above: the connection stands, but the protocol has no text to
  // send, the case in which StartSend answers 1. The code in error is therefore a different one.
  VEKSysHTTPRequest nothing;  // method 0: no text to send
  VEKSockets* socket = &pair.client;
  EXPECT_EQ(nothing.Send(0, nullptr, &socket, &error), E_FAIL);
  EXPECT_EQ(error, VEKSockProtocolSendFailed);
  EXPECT_EQ(socket, &pair.client) << "the caller's socket stays the caller's";
}

}  // namespace
