// The client protocol adapter over the library's own socket driver, against real loopback peers:
// the scripted raw peer (to see the bytes on the wire, and chunked answers) and Python's
// http.server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <veksys/hcprotocol.h>

#include "http/drivers/driver_builders.h"
#include "tests/http/server/http_server_test_support.h"
#include "tests/support/child_peer.h"
#include "tests/support/scripted_peer.h"

namespace {

// Whatever kind the facade chooses for http, the socket driver serves it.
VEKHttpDriverBase* BuildSocket(const char* clientName, short major, short minor) {
  return vek::http::BuildDriverOfKind('D', clientName, major, minor);
}

// Runs the adapter on a real socket, with the 'W' slot of the driver table pointed at BuildSocket.
// That slot is shared by the whole process, so TearDown sets it back to null for later tests.
class LiveAdapter : public testing::Test {
 protected:
  void SetUp() override {
    vek::http::SetDriverBuilderForTest('W', &BuildSocket);
    adapter = new VEKSysHCProtocol;
    ASSERT_EQ(socket.SetExternalProtocol(adapter), VEKSockOK);
    // Gives back the creator's reference. The socket's own reference keeps the adapter alive, so
    // the raw pointer stays usable as long as the socket does.
    adapter->Release(1);
  }
  void TearDown() override { vek::http::SetDriverBuilderForTest('W', nullptr); }

  // Does one send and one receive and passes the answer to the caller to own. It returns a value,
  // which rules out the fatal ASSERT macros, so a failed step doesn't stop it and callers check
  // the answer for null.
  std::unique_ptr<VEKSysHTTPRequest> Exchange(VEKSysSHMethod method, const std::string& url, const std::string& body) {
    VEKSysHTTPRequest message;
    EXPECT_EQ(message.SetMethod(method), S_OK);
    EXPECT_EQ(message.SetURI(url.c_str()), S_OK);
    if (!body.empty()) { EXPECT_EQ(message.SetContent(const_cast<char*>(body.data()), body.size(), 1), S_OK); }
    VEKSysSPResult result = VEKSysSPResultOK;
    EXPECT_EQ(socket.SendWithProtocol(&message, &result), VEKSockOK);
    VEKISysSockProtocolRq* received = nullptr;
    EXPECT_EQ(socket.ReceiveWithProtocol(&received, &result), VEKSockOK);
    EXPECT_EQ(result, VEKSysSPResultOK);
    // The downcast is unchecked and relies on the adapter building its answers as
    // VEKSysHTTPRequest.
    return std::unique_ptr<VEKSysHTTPRequest>(static_cast<VEKSysHTTPRequest*>(received));
  }

  vek::test::HttpSettings settings;  // no proxy of the test's environment
  VEKSysHCProtocol* adapter = nullptr;
  VEKSockets socket;
};

TEST_F(LiveAdapter, PostOnTheWire) {
  vek::test::ScriptedPeer peer;
  peer.Answer(vek::test::ScriptedPeer::Ok("hello"));
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/up";
  auto answer = Exchange(VEKSysSHMethodPOST, url, "0123456789");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(vek::test::BodyOf(*answer), "hello");
  ASSERT_TRUE(peer.WaitForRequests(1));
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& wire = requests[0].bytes;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(wire.rfind("POST /up HTTP/1.1\r\n", 0), 0u) << wire;
  EXPECT_EQ(vek::test::ScriptedPeer::HeaderValue(wire, "Content-Type"), "application/octet-stream") << wire;
  EXPECT_EQ(wire.substr(wire.find("\r\n\r\n") + 4), "0123456789");
}

TEST_F(LiveAdapter, ChunkedAnswerReadInPieces) {
  vek::test::ScriptedPeer peer;
  const std::string body(9000, 'k');
  std::string chunked;
  // The 9000 bytes become chunks of 2500, 2500, 2500 and 1500, announced in hexadecimal as 9c4
  // three times and then 5dc.
  for (size_t at = 0; at < body.size(); at += 2500) {
    const std::string piece = body.substr(at, 2500);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  peer.Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\n\r\n");
  auto answer = Exchange(VEKSysSHMethodGET, "http://127.0.0.1:" + std::to_string(peer.Port()) + "/c", "");
  ASSERT_NE(answer, nullptr);
  EXPECT_NE(answer->IsChunked(), 0);
  std::string all = vek::test::BodyOf(*answer);
  VEKSysSHChunkInfo info = VEKSysSHChunkNone;
  unsigned short sequence = 0;
  // The chunk state is read before each piece, because the part already in the message may be the
  // last. The bound ends the loop if the last chunk is never reported.
  for (int i = 0; i < 50; ++i) {
    answer->GetChunkInfo(&info, &sequence);
    if (info == VEKSysSHChunkLast) break;
    VEKSysSHChunkOperation piece{nullptr, 0};
    ASSERT_EQ(adapter->Operate(answer.get(), 1, &piece), VEKSysSPResultOK);
    EXPECT_LE(piece.size, 4096u);
    all.append(static_cast<char*>(piece.data), piece.size);
    // Each piece arrives in a malloc block that belongs to the caller.
    std::free(piece.data);
  }
  EXPECT_EQ(info, VEKSysSHChunkLast);
  EXPECT_EQ(all, body);
}

TEST_F(LiveAdapter, PythonPeerAnswersGetAndPost) {
  vek::test::ChildPeer python({"python3", vek::test::SupportDirectory() + "/http_peer.py"});
  ASSERT_TRUE(python.Started());
  ASSERT_GT(python.Port(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(python.Port());
  auto got = Exchange(VEKSysSHMethodGET, base + "/py?a=1", "");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(vek::test::BodyOf(*got), "GET /py?a=1");
  // This goes through the same socket and adapter as the GET, so nothing left from the first
  // exchange may disturb the second.
  auto posted = Exchange(VEKSysSHMethodPOST, base + "/form", "0123456789");
  ASSERT_NE(posted, nullptr);
  EXPECT_EQ(vek::test::BodyOf(*posted), "POST /form");
}

}  // namespace
