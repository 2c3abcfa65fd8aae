// The client protocol adapter on a VEKSockets whose client's driver is a scripted transport
// (installed through the driver table's test hook): what goes out for each kind of message, how
// answers are built, whole and in pieces, the other slots, and the standard-error trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <veksys/hcprotocol.h>

#include "http/drivers/driver_builders.h"
#include "http/server/hc_protocol.h"
#include "tests/http/server/http_server_test_support.h"
#include "tests/support/scripted_transport.h"

namespace {

// The scripted driver that records the flags of each OpenRequest.
class RecordingDriver : public vek::test::ScriptedTransportDriver {
 public:
  RecordingDriver(std::vector<vek::test::ScriptedAnswer> answers, char kind, short major, short minor)
      : ScriptedTransportDriver(std::move(answers), kind, major, minor) {}
  // The flags are noted before the scripted open runs, so an open that fails is recorded as well.
  long OpenRequest(const char* verb, const char* url, unsigned long flags, const char** acceptTypes) override {
    openFlags.push_back(flags);
    return ScriptedTransportDriver::OpenRequest(verb, url, flags, acceptTypes);
  }
  std::vector<unsigned long> openFlags;
};

// The builder hook takes no context argument, so the answers reach it through this global.
// BuildRecording copies them when a driver is built, so they must be set before that.
std::vector<vek::test::ScriptedAnswer> g_answers;
RecordingDriver* g_driver = nullptr;  // the last one built; lives with its client

// Makes a driver of kind 'W' for both slots that SetUp fills. The client owns the result and
// g_driver only watches it.
VEKHttpDriverBase* BuildRecording(const char*, short major, short minor) {
  g_driver = new RecordingDriver(g_answers, 'W', major, minor);
  return g_driver;
}

// A test attaches an adapter with scripted answers, sends and receives through the socket, then
// looks in g_driver for what reached the driver.
class AdapterTest : public testing::Test {
 protected:
  void SetUp() override {
    vek::http::SetDriverBuilderForTest('W', &BuildRecording);
    vek::http::SetDriverBuilderForTest('D', &BuildRecording);
    // TearDown leaves the trace level alone, so this line undoes a level that an earlier test
    // chose.
    vek::http::SetClientProtocolTraceLevelForTest(0);
  }
  void TearDown() override {
    // The client and its driver go with the socket, so g_driver must not be used from here on.
    socket.reset();
    vek::http::SetDriverBuilderForTest('W', nullptr);
    vek::http::SetDriverBuilderForTest('D', nullptr);
    g_answers.clear();
    g_driver = nullptr;
  }
  // A socket carrying a new adapter; the socket holds its only reference.
  void Attach(std::vector<vek::test::ScriptedAnswer> answers) {
    g_answers = std::move(answers);
    adapter = new VEKSysHCProtocol;
    // Assigning a new socket destroys the one from an earlier Attach, which lets a test attach
    // several times.
    socket = std::make_unique<VEKSockets>();
    ASSERT_EQ(socket->SetExternalProtocol(adapter), VEKSockOK);
    adapter->Release(1);
  }
  // A null uri leaves the target unset, as for an answer message, and an empty body leaves the
  // content unset.
  static std::unique_ptr<VEKSysHTTPRequest> Request(VEKSysSHMethod method, const char* uri, const std::string& body) {
    auto message = std::make_unique<VEKSysHTTPRequest>();
    EXPECT_EQ(message->SetMethod(method), S_OK);
    if (uri != nullptr) { EXPECT_EQ(message->SetURI(uri), S_OK); }
    if (!body.empty()) { EXPECT_EQ(message->SetContent(const_cast<char*>(body.data()), body.size(), 1), S_OK); }
    return message;
  }
  // Returns the socket's status and drops the protocol result. The cause of a failure is read
  // through LastError.
  int Send(VEKSysHTTPRequest& message) {
    VEKSysSPResult result = VEKSysSPResultOK;
    return socket->SendWithProtocol(&message, &result);
  }
  // Both out parameters may be null. The answer passes to the caller, and the pointer is empty if
  // the socket handed none back.
  std::unique_ptr<VEKSysHTTPRequest> Receive(int* status = nullptr, VEKSysSPResult* result = nullptr) {
    VEKISysSockProtocolRq* received = nullptr;
    VEKSysSPResult ignored = VEKSysSPResultOK;
    const int rc = socket->ReceiveWithProtocol(&received, result != nullptr ? result : &ignored);
    if (status != nullptr) *status = rc;
    return std::unique_ptr<VEKSysHTTPRequest>(static_cast<VEKSysHTTPRequest*>(received));
  }
  // Operation 4 hands out the stored error and clears it, so a second call gives S_OK. Call it
  // once per failure and keep the value.
  int LastError() {
    int32_t error = 0;
    EXPECT_EQ(adapter->Operate(nullptr, 4, &error), VEKSysSPResultOK);
    return error;
  }

  VEKSysHCProtocol* adapter = nullptr;
  std::unique_ptr<VEKSockets> socket;
};

TEST_F(AdapterTest, PostWithoutContentTypeSendsOctetStreamAndOneRequest) {
  Attach({{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}});
  auto message = Request(VEKSysSHMethodPOST, "http://127.0.0.1:8080/up?x=1", "0123456789");
  ASSERT_EQ(Send(*message), VEKSockOK);
  ASSERT_NE(g_driver, nullptr);
  ASSERT_EQ(g_driver->sent.size(), 1u);
  const vek::test::SentRequest& sent = g_driver->sent[0];
  EXPECT_EQ(sent.verb, "POST");
  EXPECT_EQ(sent.url, "http://127.0.0.1:8080/up?x=1");
  EXPECT_NE(sent.headers.find("Content-Type: application/octet-stream\r\n"), std::string::npos) << sent.headers;
  EXPECT_EQ(sent.wire, "0123456789");
  ASSERT_EQ(g_driver->openFlags.size(), 1u);
  EXPECT_EQ(g_driver->openFlags[0] & 0x400000u, 0x400000u) << "keep-alive on keeps the connection";

  int status = -1;
  auto answer = Receive(&status);
  EXPECT_EQ(status, VEKSockOK);
  ASSERT_NE(answer, nullptr);
  // The static type is VEKSysHTTPRequest, so the cast checks that the adapter really built the
  // more derived class.
  EXPECT_NE(dynamic_cast<VEKSysSHRequest*>(answer.get()), nullptr);
  // Starts at a wrong status, so a GetStatus that writes nothing fails the check for 200.
  VEKSysSHStatus code = VEKSysSHStatus400;
  answer->GetStatus(&code);
  EXPECT_EQ(VEKSysHTTPRequest::GetStatusCode(code), 200);
  EXPECT_EQ(vek::test::BodyOf(*answer), "hello");
}

TEST_F(AdapterTest, OwnContentTypeAndKeepAliveOff) {
  Attach({{"HTTP/1.1 204 No Content\r\n\r\n"}});
  auto message = Request(VEKSysSHMethodPUT, "http://127.0.0.1:8080/doc", "{}");
  ASSERT_EQ(message->SetRqHeader(VEKSysSHRqHeaderContentType, "application/json"), S_OK);
  // Leaving out the default Connection header is what turns keep-alive off, so bit 0x400000 must
  // be missing from the open flags below.
  ASSERT_EQ(message->SkipDefaultRqHeader(VEKSysSHRqHeaderConnection), S_OK);
  ASSERT_EQ(Send(*message), VEKSockOK);
  ASSERT_EQ(g_driver->openFlags.size(), 1u);
  EXPECT_EQ(g_driver->openFlags[0] & 0x400000u, 0u);
  ASSERT_EQ(g_driver->sent.size(), 1u);
  EXPECT_EQ(g_driver->sent[0].verb, "PUT");
  EXPECT_NE(g_driver->sent[0].headers.find("Content-Type: application/json\r\n"), std::string::npos);
  // The message's own type replaces the default one instead of standing beside it.
  EXPECT_EQ(g_driver->sent[0].headers.find("octet-stream"), std::string::npos);
}

TEST_F(AdapterTest, VerbsOfTheMethods) {
  // The last two rows pin the fallback: OPTIONS and PATCH go out as GET.
  struct Case {
    VEKSysSHMethod method;
    const char* verb;
  } cases[] = {{VEKSysSHMethodGET, "GET"},         {VEKSysSHMethodHEAD, "HEAD"},       {VEKSysSHMethodDELETE, "DELETE"},
               {VEKSysSHMethodOPTIONS, "GET"},     {VEKSysSHMethodPATCH, "GET"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    // A new adapter and driver for each row keep the list of sent requests at exactly one.
    Attach({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
    auto message = Request(c.method, "http://127.0.0.1:8080/v", "");
    ASSERT_EQ(Send(*message), VEKSockOK);
    ASSERT_EQ(g_driver->sent.size(), 1u);
    EXPECT_EQ(g_driver->sent[0].verb, c.verb);
    EXPECT_EQ(g_driver->sent[0].wire, "");
    socket.reset();
  }
}

TEST_F(AdapterTest, AnswerMessageIsRefusedAsInvalidVerb) {
  Attach({});
  vek::http::SetClientProtocolTraceLevelForTest(-1);
  auto message = Request(VEKSysSHMethodAnswer, nullptr, "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Send(*message), VEKSockProtocolSendFailed);
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_NE(trace.find("hcp:1:snd:rc=ko:"), std::string::npos) << trace;
  EXPECT_NE(trace.find(":verb=(null):"), std::string::npos) << trace;
  // The trace writes the error in hexadecimal: 80070057 is E_INVALIDARG, the same value LastError
  // returns below.
  EXPECT_NE(trace.find(":inf=(InvalidVerb,80070057)"), std::string::npos) << trace;
  // The refusal may come before any driver is built, so a null g_driver also counts as nothing
  // sent.
  EXPECT_EQ(g_driver == nullptr || g_driver->sent.empty(), true);
  EXPECT_EQ(LastError(), E_INVALIDARG);
  EXPECT_EQ(LastError(), S_OK) << "handed out once";
}

TEST_F(AdapterTest, OneShotPostGoesThroughPost) {
  Attach({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
  auto message = std::make_unique<VEKSysHTTPRequest>();
  // With this flag the driver must still see an ordinary POST carrying the whole body.
  ASSERT_EQ(message->SetMethod(VEKSysSHMethodPOST, VEKSysSHFlagOneShotPost), S_OK);
  ASSERT_EQ(message->SetURI("http://127.0.0.1:8080/once"), S_OK);
  ASSERT_EQ(message->SetContent(const_cast<char*>("abc"), 3, 1), S_OK);
  ASSERT_EQ(Send(*message), VEKSockOK);
  ASSERT_EQ(g_driver->sent.size(), 1u);
  EXPECT_EQ(g_driver->sent[0].verb, "POST");
  EXPECT_EQ(g_driver->sent[0].wire, "abc");
}

TEST_F(AdapterTest, ChunkedAnswerReadInPieces) {
  const std::string body(10000, 'c');
  // The scripted body has no chunk size lines, because the adapter gets its data from the driver
  // already decoded. Only the header marks the answer as chunked.
  Attach({{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + body}});
  auto message = Request(VEKSysSHMethodGET, "http://127.0.0.1:8080/chunks", "");
  ASSERT_EQ(Send(*message), VEKSockOK);
  // By now the send has surely built the driver. 3000 divides neither the 4096-byte limit on a
  // piece nor the 10000-byte body, so reads and pieces end at different places.
  g_driver->readPiece = 3000;
  auto answer = Receive();
  ASSERT_NE(answer, nullptr);
  EXPECT_NE(answer->IsChunked(), 0);
  std::string all = vek::test::BodyOf(*answer);
  // The first piece comes inside the message and keeps the same 4096-byte limit as the later ones.
  EXPECT_LE(all.size(), 4096u);
  VEKSysSHChunkInfo info = VEKSysSHChunkNone;
  unsigned short sequence = 0;
  // Full pieces would cover 10000 bytes in three, so 20 rounds leave room for short ones and still
  // end a loop that never sees the last chunk.
  for (int i = 0; i < 20; ++i) {
    answer->GetChunkInfo(&info, &sequence);
    if (info == VEKSysSHChunkLast) break;
    VEKSysSHChunkOperation piece{nullptr, 0};
    ASSERT_EQ(adapter->Operate(answer.get(), 1, &piece), VEKSysSPResultOK);
    EXPECT_LE(piece.size, 4096u);
    all.append(static_cast<char*>(piece.data), piece.size);
    std::free(piece.data);
  }
  EXPECT_EQ(info, VEKSysSHChunkLast);
  EXPECT_EQ(all, body);
}

TEST_F(AdapterTest, BodyShorterThanItsLengthFails) {
  Attach({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort"}});
  auto message = Request(VEKSysSHMethodGET, "http://127.0.0.1:8080/short", "");
  ASSERT_EQ(Send(*message), VEKSockOK);
  VEKSysSPResult result = VEKSysSPResultOK;
  auto answer = Receive(nullptr, &result);
  // Ten bytes were promised and five came. The failure shows in the protocol result, and whether
  // an answer object exists is left open.
  EXPECT_EQ(result, VEKSysSPResultFailed);
  EXPECT_NE(LastError(), S_OK);
}

TEST_F(AdapterTest, VerboseDumpOfA300ByteBody) {
  std::string body;
  // The letters repeat every 26 bytes, so offset 260 is an 'A' again and the tail of the text dump
  // starts with A, B, C like its head.
  for (int i = 0; i < 300; ++i) body += static_cast<char>('A' + i % 26);
  Attach({{"HTTP/1.1 200 OK\r\nContent-Length: 300\r\nSet-Cookie: sid=topsecret\r\n\r\n" + body}});
  // Level -2 brings the body dump that the checks below look for.
  vek::http::SetClientProtocolTraceLevelForTest(-2);
  auto message = Request(VEKSysSHMethodGET, "http://127.0.0.1:8080/big?password=hunter2", "");
  testing::internal::CaptureStderr();
  ASSERT_EQ(Send(*message), VEKSockOK);
  auto answer = Receive();
  const std::string trace = testing::internal::GetCapturedStderr();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(trace.find("hunter2"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("topsecret"), std::string::npos) << trace;
  // The parameter's name stays readable in the trace and only its value is replaced by asterisks.
  EXPECT_NE(trace.find("lURI=http://127.0.0.1:8080/big?password=***"), std::string::npos) << trace;
  EXPECT_NE(trace.find("hcp:1:rcv:rc=ok:sts=200:chunk=0:sz=300:inf=(0)\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("hcp:1:rcv:lnchk=300\n"), std::string::npos);
  // The hexadecimal rows: 80 bytes, the skip, the last 40.
  std::string hex = "00000000:";
  for (int i = 0; i < 80; ++i) {
    // A new row starts every 20 bytes with its decimal offset padded to eight digits, so i = 20
    // gives "00000020 :". Only the very first label has no space before the colon.
    if (i != 0 && i % 20 == 0) hex += "\n" + std::string(8 - std::to_string(i).size(), '0') + std::to_string(i) + " :";
    char cell[8];
    std::snprintf(cell, sizeof cell, "%02x ", static_cast<unsigned char>(body[i]));
    hex += cell;
  }
  // The tail starts at 300 - 40 = 260, so bytes 80 to 259 are left out.
  hex += "\n.. skipping..\n00000260 :";
  for (int i = 260; i < 300; ++i) {
    if (i == 280) hex += "\n00000280 :";
    char cell[8];
    std::snprintf(cell, sizeof cell, "%02x ", static_cast<unsigned char>(body[i]));
    hex += cell;
  }
  // The added newline pins the end of the dump: no cell may follow byte 299.
  EXPECT_NE(trace.find(hex + "\n"), std::string::npos) << trace;
  // The text dump gives each character three columns, the width of a hexadecimal cell, so both
  // dumps line up.
  EXPECT_NE(trace.find("00000000:A  B  C  "), std::string::npos);
  EXPECT_NE(trace.find("\n.. skipping..\n00000260 :A  B  C  "), std::string::npos);
}

TEST_F(AdapterTest, SlotsWithoutTraffic) {
  Attach({});
  EXPECT_STREQ(adapter->GetProtocolId(), "HTTP Protocol");
  EXPECT_STREQ(socket->GetExternalProtocolId(), "HTTP Protocol");
  auto message = Request(VEKSysSHMethodGET, "http://127.0.0.1:8080/", "");
  EXPECT_EQ(adapter->Check(nullptr, VEKSysSPOperationUse), VEKSysSPResultFailed);
  EXPECT_EQ(adapter->Check(message.get(), VEKSysSPOperationUse), VEKSysSPResultOK);
  EXPECT_EQ(adapter->CheckPolicy(VEKSysSPPolicyOwnWait), 0);
  EXPECT_EQ(adapter->CheckPolicy(VEKSysSPPolicyNoPlainWait), 1);
  // PreConnect and StartSend return 0 when they accept and 1 when they refuse, and a null message
  // is what they refuse here.
  EXPECT_EQ(adapter->PreConnect(socket.get(), nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(adapter->PreConnect(socket.get(), message.get(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(adapter->PostConnect(socket.get(), message.get(), nullptr), 0);
  EXPECT_EQ(adapter->Wait(10, message.get(), socket.get()), 0);
  int flags = 0;
  // Done is set on the first call, although no data was passed in.
  EXPECT_EQ(adapter->Send(socket.get(), message.get(), &flags, nullptr, nullptr, nullptr, 1), 0);
  EXPECT_EQ(flags & VEKSysSPFlagDone, VEKSysSPFlagDone);
  // ReleaseData takes a malloc block by the address of its pointer and sets that pointer to null.
  void* buffer = std::malloc(8);
  EXPECT_EQ(adapter->ReleaseData(0, &buffer, nullptr, 1), 0);
  EXPECT_EQ(buffer, nullptr);
  int32_t error = 0;
  // Operation 2 needs a client and so fails after Close below, 3 is answered as not supported, and
  // 1 fails without a piece to fill.
  EXPECT_EQ(adapter->Operate(message.get(), 2, &error), VEKSysSPResultOK);
  EXPECT_EQ(adapter->Operate(message.get(), 3, &error), VEKSysSPResultNoProtocol);
  EXPECT_EQ(adapter->Operate(message.get(), 1, nullptr), VEKSysSPResultFailed);
  // Send left Done set, and without this reset the check after StartSend would pass on the old
  // value.
  flags = 0;
  // Even a refused start sets Done, which tells the caller not to go on sending.
  EXPECT_EQ(adapter->StartSend(socket.get(), nullptr, &flags, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(flags & VEKSysSPFlagDone, VEKSysSPFlagDone);
  // The client's own answer (no request is open), not the adapter's refusal.
  EXPECT_NE(adapter->AddHTTPHeader("X-A: 1\r\n", 0x20000000), E_FAIL);
  // Close drops the client but leaves the adapter attached. Calls that need a client now fail,
  // until the next send builds one.
  EXPECT_EQ(adapter->Close(socket.get(), 0), 0);
  EXPECT_EQ(adapter->AddHTTPHeader("X-A: 1\r\n", 0x20000000), E_FAIL);
  EXPECT_EQ(adapter->Operate(message.get(), 2, &error), VEKSysSPResultFailed) << "no client after Close";
  // A send after Close builds the client again.
  g_answers = {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}};
  EXPECT_EQ(Send(*message), VEKSockOK);
}

TEST_F(AdapterTest, CopiesOwnTheirClients) {
  auto* original = new VEKSysHCProtocol;
  // A copy starts with a reference count of its own, so the first Release of copy and of assigned
  // already gives 0.
  auto* copy = new VEKSysHCProtocol(*original);
  auto* assigned = new VEKSysHCProtocol;
  *assigned = *copy;
  EXPECT_EQ(original->AddRef(1), 2);
  EXPECT_EQ(original->Release(1), 1);
  // The original is destroyed here, before its copy is used.
  EXPECT_EQ(original->Release(1), 0);
  EXPECT_NE(copy->AddHTTPHeader("X-B: 2\r\n", 0), E_FAIL) << "the copy's client outlives the original";
  EXPECT_EQ(copy->Release(1), 0);
  EXPECT_EQ(assigned->Release(1), 0);
}

}  // namespace
