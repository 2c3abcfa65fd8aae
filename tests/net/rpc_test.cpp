// Local RPC: the record and its raw form, the client's conversation as it goes on the wire,
// the default-callback server, the peer check and the size limits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <unistd.h>

#include <veksys/rpc.h>

#include "platform/system/environ.h"
#include "tests/net/rpc_test_support.h"
#include "tests/support/probe.h"

using vek::test::Big32;
using vek::test::Bytes;
using vek::test::DefaultServer;
using vek::test::Little32;
using vek::test::RawConnection;
using vek::test::RawOf;
using vek::test::RecordFrames;
using vek::test::ScriptedPeer;

namespace {

// A record whose swap flag is set, as a derived class may.
class SwappedRecord : public QELSysRpcData {
 public:
  SwappedRecord() { m_swap = 1; }
};

// The length comes from the string's size and not from a terminator, so NUL bytes inside the raw
// form count; the result is 0 when read and -1 when refused.
int SetRaw(QELSysRpcData& record, const std::string& raw) {
  return record.SetFromRawData(reinterpret_cast<const unsigned char*>(raw.data()), static_cast<unsigned>(raw.size()));
}

TEST(RpcRecord, StartsEmptyAndOwnsItsMessage) {
  QELSysRpcData record;
  EXPECT_EQ(record.GetAction(), -1);
  EXPECT_EQ(record.GetMessageW(), nullptr);
  char text[] = "hello";
  record.Set(3, text);
  // Had the record kept the caller's pointer, it would now read "jello".
  text[0] = 'j';
  EXPECT_EQ(record.GetAction(), 3);
  EXPECT_STREQ(record.GetMessageW(), "hello");
  record.SetMessage(nullptr);
  EXPECT_EQ(record.GetMessageW(), nullptr);
  record.Set(4, "x");
  record.Reset();
  EXPECT_EQ(record.GetAction(), -1);
  EXPECT_EQ(record.GetMessageW(), nullptr);
}

TEST(RpcRecord, RawFormOfTheBreakRequest) {
  QELSysRpcData record;
  record.Set(1, "-b-");
  unsigned int size = 0;
  // With a null buffer the call reports the size alone, which is how RawOf finds out how much to
  // allocate before it fetches the bytes.
  record.GetToRawData(nullptr, &size);
  EXPECT_EQ(size, 12u);
  // The action and the length take four bytes each, low byte first. The length counts the closing
  // NUL, so "-b-" gives 4 and the whole record 4 + 4 + 4 = 12 bytes.
  EXPECT_EQ(RawOf(record), Bytes({0x01, 0, 0, 0, 0x04, 0, 0, 0, 0x2D, 0x62, 0x2D, 0x00}));
  QELSysRpcData empty;
  // A null message is written as length 0 with nothing after it, which leaves the 8 bytes of the
  // two fields; action -1 fills its field with 0xFF.
  EXPECT_EQ(RawOf(empty), Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
}

TEST(RpcRecord, ReadsRawForms) {
  struct Case {
    const char* name;
    std::string raw;
    int result;
    int action;           // expected action when read
    const char* message;  // expected message, null for none
  };
  // A positive length must match the bytes behind the two fields exactly: a length of 2 followed
  // by "abc" is refused. Zero or a negative length (0xFFFFFFFF reads as -1) means no message, and
  // whatever follows is ignored. A refused form still changes the record: its action is taken as
  // soon as both fields are there, and the old message is gone.
  const Case cases[] = {
      {"terminated", Little32(9) + Little32(4) + std::string("abc", 4), 0, 9, "abc"},
      {"NUL added", Little32(9) + Little32(3) + "abc", 0, 9, "abc"},
      {"no message", Little32(2) + Little32(0), 0, 2, nullptr},
      {"no message, longer size", Little32(2) + Little32(0) + "trailing", 0, 2, nullptr},
      {"negative length", Little32(2) + Little32(0xFFFFFFFF) + "x", 0, 2, nullptr},
      {"length 5 in 8 bytes", Little32(6) + Little32(5), -1, 6, nullptr},
      {"size above length", Little32(6) + Little32(2) + "abc", -1, 6, nullptr},
      {"shorter than the fields", std::string("\1\0\0", 3), -1, 77, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QELSysRpcData record;
    // Old values make leftovers visible: the three-byte form cannot supply an action, so 77 stays,
    // yet "old" must be dropped even there.
    record.Set(77, "old");
    EXPECT_EQ(SetRaw(record, c.raw), c.result);
    EXPECT_EQ(record.GetAction(), c.action);
    if (c.message == nullptr)
      EXPECT_EQ(record.GetMessageW(), nullptr);
    else
      EXPECT_STREQ(record.GetMessageW(), c.message);
  }
  QELSysRpcData record;
  // A null pointer is refused although the size given would cover both fields.
  EXPECT_EQ(record.SetFromRawData(nullptr, 8), -1);
}

TEST(RpcRecord, SwapFlagSwapsActionAndLength) {
  SwappedRecord record;
  record.Set(1, "-b-");
  // Both number fields turn round to high byte first, while the text bytes keep their order.
  EXPECT_EQ(RawOf(record), Bytes({0, 0, 0, 0x01, 0, 0, 0, 0x04, 0x2D, 0x62, 0x2D, 0x00}));
  SwappedRecord back;
  // The reader needs the same flag as the writer: without it the action 0, 0, 0, 1 would be read
  // low byte first, as 0x01000000.
  EXPECT_EQ(SetRaw(back, RawOf(record)), 0);
  EXPECT_EQ(back.GetAction(), 1);
  EXPECT_STREQ(back.GetMessageW(), "-b-");
}

TEST(RpcDefaultCallback, AnswersOnlyTheBreakRequest) {
  struct Case {
    int action;
    const char* message;
    bool breaks;
  };
  // The match is exact in both parts: one character less, one more, another action or no message
  // at all leaves the flag and the answer untouched.
  const Case cases[] = {{1, "-b-", true}, {1, "-b", false}, {1, "-b--", false}, {0, "-b-", false}, {1, nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message != nullptr ? c.message : "(null)");
    QELSysRpcData request, answer;
    request.Set(c.action, c.message);
    // 5 is neither the stop value -1 nor a likely default, so finding it again proves that the
    // callback did not write to the flag.
    int flag = 5;
    QELSysRpcDefaultBreakCallback(&request, &answer, &flag, nullptr);
    EXPECT_EQ(flag, c.breaks ? -1 : 5);
    EXPECT_EQ(answer.GetAction(), c.breaks ? 0 : -1);
    if (c.breaks) EXPECT_STREQ(answer.GetMessageW(), "-ok-");
    else EXPECT_EQ(answer.GetMessageW(), nullptr);
  }
  QELSysRpcData request, answer;
  request.Set(1, "-b-");
  QELSysRpcDefaultBreakCallback(&request, &answer, nullptr);  // no flag: the answer alone
  EXPECT_STREQ(answer.GetMessageW(), "-ok-");
  // A null request or answer has nothing to check afterwards; these two calls pass by returning.
  QELSysRpcDefaultBreakCallback(nullptr, &answer, nullptr);
  QELSysRpcDefaultBreakCallback(&request, nullptr, nullptr);
}

TEST(RpcClient, SendsTheFramesAndOpensOneConnectionPerRequest) {
  QELSysRpcData reply;
  reply.Set(200, "done");
  // Each scripted reply stands for one accepted connection. The peer's thread waits for as many
  // connections as there are replies and is joined at the end, so a client that reused its first
  // connection would leave the test waiting.
  ScriptedPeer peer({RecordFrames(RawOf(reply)), RecordFrames(RawOf(reply))});
  ASSERT_TRUE(peer.Listening());
  void* client = nullptr;
  QELSysRpcClientNew(&client, peer.Port());
  ASSERT_NE(client, nullptr);
  QELSysRpcData request, answer;
  request.Set(1, "-b-");
  EXPECT_EQ(QELSysRpcClientRequest(client, &request, &answer), 0);
  EXPECT_EQ(answer.GetAction(), 200);
  EXPECT_STREQ(answer.GetMessageW(), "done");
  request.Set(2, nullptr);
  // Clearing the answer makes sure that the second "done" comes from the second reply.
  answer.Reset();
  EXPECT_EQ(QELSysRpcClientRequest(client, &request, &answer), 0);
  EXPECT_STREQ(answer.GetMessageW(), "done");
  QELSysRpcClientDelete(&client);
  EXPECT_EQ(client, nullptr);

  // Received() joins the peer's thread before it hands out the bytes, so it belongs after the last
  // request.
  const std::vector<std::string> received = peer.Received();
  ASSERT_EQ(received.size(), 2u);  // two accepted connections
  // Two frames, each led by its size with the high byte first: a frame of 4 bytes holding the
  // record's size 12 with the low byte first, then a frame of 12 bytes holding the record itself.
  EXPECT_EQ(received[0], Bytes({0, 0, 0, 4, 0x0C, 0, 0, 0, 0, 0, 0, 0x0C, 0x01, 0, 0, 0, 0x04, 0, 0, 0, 0x2D, 0x62,
                                0x2D, 0x00}));
  EXPECT_EQ(received[1], Big32(4) + Little32(8) + Big32(8) + Little32(2) + Little32(0));
}

TEST(RpcClient, RefusesBrokenAnswersAndArguments) {
  // A well-formed record of 4 + 4 + 3 = 11 bytes, so a reply built on it fails for its framing and
  // not for its content.
  const std::string good = Little32(0) + Little32(3) + std::string("ok", 3);
  const std::string replies[] = {
      "",                                                     // closed without answer
      Big32(4) + Little32(11),                                // announced, never sent
      Big32(4) + Little32(12) + Big32(11) + good,             // frame shorter than announced
      Big32(2) + std::string("\x0B\x00", 2),                  // size frame of two bytes
      Big32(4) + Little32(0xC0000000u),                       // 3 GiB announced
      Big32(4) + Little32(11) + Big32(11) + Little32(0) + Little32(9) + std::string("ok", 3),  // bad length field
  };
  for (const std::string& reply : replies) {
    // A new peer for each reply: it closes the connection after sending, so a client still waiting
    // for announced bytes meets the end of the stream instead of blocking.
    ScriptedPeer peer({reply});
    ASSERT_TRUE(peer.Listening());
    void* client = nullptr;
    QELSysRpcClientNew(&client, peer.Port());
    QELSysRpcData request, answer;
    request.Set(5, "q");
    EXPECT_EQ(QELSysRpcClientRequest(client, &request, &answer), -1);
    QELSysRpcClientDelete(&client);
  }
  void* client = nullptr;
  QELSysRpcClientNew(&client, QELSysRpcGetFreePortNumber());
  QELSysRpcData request, answer;
  EXPECT_EQ(QELSysRpcClientRequest(nullptr, &request, &answer), -1);
  EXPECT_EQ(QELSysRpcClientRequest(client, nullptr, &answer), -1);
  EXPECT_EQ(QELSysRpcClientRequest(client, &request, nullptr), -1);
  // Nothing listens on the free port: every request fails.
  EXPECT_EQ(QELSysRpcClientRequest(client, &request, &answer), -1);
  EXPECT_EQ(QELSysRpcClientRequest(client, &request, &answer), -1);
  QELSysRpcClientDelete(&client);
  QELSysRpcClientNew(nullptr, 1);
  QELSysRpcClientDelete(nullptr);
  // 70000 does not fit a 16-bit port; cut down it would be 4464, so the request has to fail rather
  // than reach some other port.
  QELSysRpcClientNew(&client, 70000);
  EXPECT_EQ(QELSysRpcClientRequest(client, &request, &answer), -1);
  QELSysRpcClientDelete(&client);
}

TEST(RpcServer, DefaultCallbackAnswersEmptyUntilTheBreakRequest) {
  DefaultServer server;
  ASSERT_TRUE(server.Listening());
  void* client = nullptr;
  QELSysRpcClientNew(&client, server.Port());
  QELSysRpcData request, answer;
  request.Set(9, "anything");
  // The callback sets nothing for action 9, but the server still replies. The old content must
  // give way to the empty record, action -1 without a message, while the request itself counts as
  // successful.
  answer.Set(55, "stale");
  EXPECT_EQ(QELSysRpcClientRequest(client, &request, &answer), 0);
  EXPECT_EQ(answer.GetAction(), -1);
  EXPECT_EQ(answer.GetMessageW(), nullptr);
  request.Set(1, "-b-");
  EXPECT_EQ(QELSysRpcClientRequest(client, &request, &answer), 0);
  EXPECT_EQ(answer.GetAction(), 0);
  EXPECT_STREQ(answer.GetMessageW(), "-ok-");
  // The client may have its answer before the server's thread has marked itself done, so Done() is
  // asked after the join.
  server.Join();  // the server returned after its break
  EXPECT_TRUE(server.Done());
  EXPECT_EQ(QELSysRpcClientRequest(client, &request, &answer), -1);
  QELSysRpcClientDelete(&client);
}

TEST(RpcServer, KeepsTheAnswerAndPassesTheUserPointer) {
  struct Calls {
    int count = 0;
  } calls;
  const int port = QELSysRpcGetFreePortNumber();
  std::thread thread([&] {
    QELSysRpcServerListen(
        port,
        [](QELSysRpcData* request, QELSysRpcData* answer, int* flag, void* user) {
          auto* seen = static_cast<Calls*>(user);
          // Only the first call fills the answer, so whatever the second reply holds was left over
          // from the first.
          if (++seen->count == 1) answer->Set(100, "first");
          // The flag ends the server after this request, whose answer is still sent: the client
          // gets result 0 for it below.
          if (request->GetAction() == 1) *flag = -1;
        },
        &calls);
  });
  // The connections made while waiting carry no request and do not reach the callback, which is
  // why the count below is exactly 2.
  ASSERT_TRUE(vek::test::WaitListening(port));
  void* client = nullptr;
  QELSysRpcClientNew(&client, port);
  QELSysRpcData request, answer;
  request.Set(3, "a");
  EXPECT_EQ(QELSysRpcClientRequest(client, &request, &answer), 0);
  EXPECT_STREQ(answer.GetMessageW(), "first");
  // The client's own copy is emptied so that the second "first" can only have come over the wire.
  answer.Reset();
  request.Set(1, "stop");
  EXPECT_EQ(QELSysRpcClientRequest(client, &request, &answer), 0);
  EXPECT_EQ(answer.GetAction(), 100);  // the answer record is not cleared between requests
  EXPECT_STREQ(answer.GetMessageW(), "first");
  // The callback counts on the server's thread, so the count may be read here only after the join.
  thread.join();
  EXPECT_EQ(calls.count, 2);
  QELSysRpcClientDelete(&client);
  // These return at once: no callback, or a port beyond 16 bits.
  QELSysRpcServerListen(port, static_cast<QELSysRpcUserCallback>(nullptr), nullptr);
  QELSysRpcServerListen(port, static_cast<QELSysRpcCallback>(nullptr));
  // Cut to 16 bits this number would be port itself, free again by now, and the call would serve
  // there without returning.
  QELSysRpcServerListen(65536 + port, static_cast<QELSysRpcCallback>(QELSysRpcDefaultBreakCallback));
}

TEST(RpcServer, ClosesOversizedAndBrokenRequestsUnanswered) {
  DefaultServer server;
  ASSERT_TRUE(server.Listening());
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The last case is close to a break request: action 1 and the text "-b-", but a length field of
  // 9 over 4 bytes. It must be dropped as broken and must not stop the server.
  const Case cases[] = {
      // 3 GiB announced: refused at once, before the record could arrive or be allocated.
      {"3 GiB", Big32(4) + Little32(0xC0000000u)},
      {"two-byte size frame", Big32(2) + std::string("\x0C\x00", 2)},
      {"bad length field", Big32(4) + Little32(12) + Big32(12) + Little32(1) + Little32(9) + std::string("-b-", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection raw(server.Port());
    ASSERT_TRUE(raw.connected);
    ASSERT_TRUE(raw.Write(c.bytes));
    EXPECT_TRUE(raw.ClosedUnanswered());
  }
  QELSysRpcData answer;
  // The break request doubles as proof that none of the refused connections ended the accept loop.
  EXPECT_EQ(server.Break(&answer), 0);  // still serving
  EXPECT_STREQ(answer.GetMessageW(), "-ok-");
}

TEST(RpcServer, HonoursTheSizeSetting) {
  // The limit is set just while the fixture starts, since its constructor waits for the server to
  // listen, and is then removed so that later tests do not inherit it. A record of exactly 12
  // bytes, such as the break request, still passes; "-b-b" makes 4 + 4 + 5 = 13 and is refused.
  ASSERT_TRUE(vek::platform::SetEnvironmentValue("QELSysRpcMaxData", "12"));
  DefaultServer server;
  ASSERT_TRUE(vek::platform::SetEnvironmentValue("QELSysRpcMaxData", nullptr));
  ASSERT_TRUE(server.Listening());
  void* client = nullptr;
  QELSysRpcClientNew(&client, server.Port());
  QELSysRpcData request, answer;
  request.Set(9, "-b-b");  // 13 bytes
  EXPECT_EQ(QELSysRpcClientRequest(client, &request, &answer), -1);
  QELSysRpcClientDelete(&client);
  EXPECT_EQ(server.Break(), 0);  // 12 bytes pass
}

TEST(RpcServer, AnswersNoPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping a child to another user needs root";
  DefaultServer server;
  ASSERT_TRUE(server.Listening());
  const std::string port = std::to_string(server.Port());
  const vek::test::ProbeResult other = vek::test::RunProbe("rpc_user_probe", {port, "65534"});
  EXPECT_EQ(other.exitCode, 0) << other.out << other.err;
  EXPECT_NE(other.out.find("probe:rc=-1"), std::string::npos) << other.out;
  // The same program without a user to change to is the counter-check: its success shows that the
  // refusal above came from the user and not from the probe or the port.
  const vek::test::ProbeResult same = vek::test::RunProbe("rpc_user_probe", {port});
  EXPECT_NE(same.out.find("probe:rc=0"), std::string::npos) << same.out;
  EXPECT_EQ(server.Break(), 0);
}

// A connection that sends nothing, or stops within its request, is closed once the time-out is
// over; the request behind it is answered.
TEST(RpcServer, ClosesAConnectionThatHoldsItsRequestBack) {
  ASSERT_TRUE(vek::platform::SetEnvironmentValue("QELSysRpcRequestTimeout", "500"));
  DefaultServer server;
  ASSERT_TRUE(vek::platform::SetEnvironmentValue("QELSysRpcRequestTimeout", nullptr));
  ASSERT_TRUE(server.Listening());
  QELSysRpcData ping;
  ping.Set(2, "ping");
  // Three places to stall: before anything, after a size frame that announces 20 bytes, and after
  // 12 of the 25 bytes of a full request, where both frame sizes have arrived but none of the
  // record.
  const std::string cases[] = {"", Big32(4) + Little32(20), RecordFrames(RawOf(ping)).substr(0, 12)};
  for (const std::string& sent : cases) {
    SCOPED_TRACE(sent.size());
    RawConnection silent(server.Port());
    ASSERT_TRUE(silent.connected);
    ASSERT_TRUE(sent.empty() || silent.Write(sent));
    // The request runs on its own thread because it has to wait behind the silent connection,
    // which was opened first; this lets the test limit the wait.
    std::future<int> answered = std::async(std::launch::async, [&server] {
      void* client = nullptr;
      QELSysRpcClientNew(&client, server.Port());
      QELSysRpcData request, answer;
      request.Set(3, "behind");
      const int rc = QELSysRpcClientRequest(client, &request, &answer);
      QELSysRpcClientDelete(&client);
      return rc;
    });
    const bool inTime = answered.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The future's destructor waits for its task, so leaving through the failed assertion with the
    // server still held up would block for good.
    if (!inTime) silent.socket.Close();  // frees the server, so that the test ends
    ASSERT_TRUE(inTime) << "the request behind a silent connection was not served";
    EXPECT_EQ(answered.get(), 0);
    EXPECT_TRUE(silent.ClosedUnanswered());
  }
  EXPECT_EQ(server.Break(), 0);
}

// A server of another user on the port (on 127.0.0.1, or on ::1 where the client falls back) gets
// not one byte: the request fails first.
TEST(RpcClient, SendsNothingToAServerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping a probe to another user needs root";
  for (const char* family : {"4", "6"}) {
    SCOPED_TRACE(family);
    vek::test::RunningProbe probe("foreign_listener_probe", {family});
    ASSERT_TRUE(probe.Started());
    const std::string line = probe.ReadLine();
    // Skipping leaves the whole test, which loses nothing because "6" is the last family.
    if (line == "cannot listen" && std::string(family) == "6") GTEST_SKIP() << "no IPv6 loop-back here";
    ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
    void* client = nullptr;
    // The number starts after the five characters of "port ", whose presence was just checked.
    QELSysRpcClientNew(&client, std::atoi(line.c_str() + 5));
    QELSysRpcData request, answer;
    request.Set(5, "{\"password\":\"secret\"}");
    EXPECT_EQ(QELSysRpcClientRequest(client, &request, &answer), -1);
    QELSysRpcClientDelete(&client);
    // The probe reports how many bytes it received; the client is deleted first, so nothing more
    // can follow from it.
    EXPECT_EQ(probe.ReadLine(), "got 0");
    EXPECT_EQ(probe.Finish(), 0);
  }
}

TEST(RpcFreePort, IsListenableOnLoopback) {
  // The number is not reserved, so it is put to use at once; another socket could take it in the
  // meantime.
  const int port = QELSysRpcGetFreePortNumber();
  ASSERT_GT(port, 0);
  VEKSocketConnector connector(static_cast<unsigned short>(port), 10, VEKSocketFamilyIPv4);
  EXPECT_EQ(connector.Declare("127.0.0.1"), VEKSockOK);
}

}  // namespace
