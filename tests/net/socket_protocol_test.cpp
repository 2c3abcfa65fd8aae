// External protocols over a connection: references, connecting with and without a socket,
// closing on request, sending in passes, waiting through the protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <veksys/sockets.h>

#include "tests/net/socket_test_support.h"

namespace {

using vek::test::LoopbackPair;

// Each test hands a scripted protocol object to a connection and checks both what the connection
// returns and what it asked of the protocol. A test sets the answer fields of MockProtocol, passes
// it to SetExternalProtocol, makes one of the protocol-aware calls and compares the recorded
// counts, flags and pass numbers. Where real bytes matter, the far end of a LoopbackPair reads
// them raw. The protocol is declared before the connection in every test, because the connection
// still calls it while being closed or destroyed.
struct Request : VEKISysSockProtocolRq {
  const char* GetProtocolId() override { return "mock"; }
};

// A protocol whose answers the tests set, recording what the connection asks of it.
struct MockProtocol : VEKISysSockProtocols {
  // Net count kept by AddRef and Release; zero at the end means that every reference taken was
  // given back.
  int references = 0;
  int closes = 0;
  int releases = 0;
  int preConnectFlags = 0;
  unsigned short connectPort = 0;
  int receiveFlags = 0;
  int receiveStatus = 0;
  // Zero means the policy applies and 1 that it does not, so the two defaults leave the waiting to
  // the socket.
  int ownWait = 1;      // CheckPolicy(4) answer
  int noPlainWait = 1;  // CheckPolicy(2) answer
  int waitAnswer = 0;
  // Stays at -1 until EndSend is called, so a call that never came cannot pass for a count of
  // zero.
  int endSendPasses = -1;
  int releasedPasses = -1;
  int releasedFlags = 0;
  std::vector<std::string> chunks;  // what each pass asks to be written
  bool closedBeforeReceiveReturned = false;
  VEKSockets* connection = nullptr;

  const char* GetProtocolId() override { return "mock"; }
  int Check(VEKISysSockProtocolRq*, VEKSysSPOperation operation) override { return operation == 2 ? 0 : 1; }
  // The first pass goes through StartSend and offers chunks[0]; later passes come through Send,
  // whose pass number is the index. For the chunks "head:" and "body", Send must therefore be
  // called with pass 1 to offer "body".
  int StartSend(VEKSockets*, VEKISysSockProtocolRq*, int* flags, void** buffer, unsigned int* length,
                void**) override {
    return Offer(0, flags, buffer, length);
  }
  int Send(VEKSockets*, VEKISysSockProtocolRq*, int* flags, void** buffer, unsigned int* length, void**,
           int pass) override {
    return Offer(static_cast<size_t>(pass), flags, buffer, length);
  }
  int EndSend(VEKSockets*, VEKISysSockProtocolRq*, int*, void**, unsigned int*, void**, int passes) override {
    endSendPasses = passes;
    return 0;
  }
  // Counts its calls so a test can require that the data is given back exactly once, after a
  // failed send as well as a good one.
  int ReleaseData(int flags, void**, void**, int passes) override {
    ++releases;
    releasedFlags = flags;
    releasedPasses = passes;
    return 0;
  }
  // The return value 0 only says that the call worked. What the connection does next comes from
  // the flags, and the status is what ReceiveWithProtocol returns in the close test.
  int Receive(VEKSockets*, VEKISysSockProtocolRq**, int* flags, int* status) override {
    *flags = receiveFlags;
    *status = receiveStatus;
    return 0;
  }
  // Supplies the target itself: the caller provides the host buffer, which needs 10 bytes here
  // with the NUL. Whether a socket is opened to that target depends on preConnectFlags.
  int PreConnect(VEKSockets*, VEKISysSockProtocolRq*, int* flags, char* host, unsigned short* port) override {
    *flags = preConnectFlags;
    std::strcpy(host, "127.0.0.1");
    *port = connectPort;
    return 0;
  }
  int PostConnect(VEKSockets*, VEKISysSockProtocolRq*, int*) override { return 0; }
  int Close(VEKSockets*, int) override {
    ++closes;
    return 0;
  }
  int CheckPolicy(VEKSysSPPolicy policy) override { return policy == 4 ? ownWait : policy == 2 ? noPlainWait : 1; }
  // Shows whether a wait was handed to the protocol or settled without asking it.
  int waits = 0;
  int Wait(int, VEKISysSockProtocolRq*, VEKSockets*) override {
    ++waits;
    return waitAnswer;
  }
  // Echoes the operation number as the result, so a test can see that the protocol's answer comes
  // back through the connection unchanged.
  VEKSysSPResult Operate(VEKISysSockProtocolRq*, int operation, void*) override {
    return static_cast<VEKSysSPResult>(operation);
  }
  int AddRef(int count) override { return references += count; }
  int Release(int count) override { return references -= count; }

  // Pass n writes chunks[n]; the last chunk also says the sending is done.
  int Offer(size_t n, int* flags, void** buffer, unsigned int* length) {
    // A pass beyond the last chunk fails and leaves the outputs alone. With two chunks, pass 0
    // carries the write flag, pass 1 the write and done flags, and pass 2 would return 1. The
    // buffer points into chunks, so the list must stay unchanged while a send is running.
    if (n >= chunks.size()) return 1;
    *buffer = chunks[n].data();
    *length = static_cast<unsigned int>(chunks[n].size());
    *flags = VEKSysSPFlagWrite | (n + 1 == chunks.size() ? VEKSysSPFlagDone : 0);
    return 0;
  }
};

// The count goes 1 for the first setting, 2 for setting the same protocol again and 3 for the
// copy; the refused second protocol takes none. When the block ends, the copy gives back one and
// the connection two.
TEST(SocketProtocol, ReferencesAreTakenPerSettingAndAllGivenBack) {
  MockProtocol first, second;
  {
    VEKSockets connection;
    EXPECT_EQ(connection.SetExternalProtocol(nullptr), VEKSockNoProtocol);
    EXPECT_EQ(connection.SetExternalProtocol(&first), VEKSockOK);
    EXPECT_EQ(connection.SetExternalProtocol(&second), VEKSockProtocolAlreadySet);
    EXPECT_STREQ(connection.GetExternalProtocolId(), "mock");
    EXPECT_EQ(connection.SetExternalProtocol(&first), VEKSockOK);
    EXPECT_EQ(first.references, 2);
    EXPECT_EQ(second.references, 0);
    // The copy takes one reference of its own and does not repeat the two its source holds.
    VEKSockets copy(connection);
    EXPECT_EQ(first.references, 3);
  }
  EXPECT_EQ(first.references, 0);
}

TEST(SocketProtocol, ExtOperationNeedsAProtocol) {
  MockProtocol protocol;  // outlives the connection, which tells it when it closes
  VEKSockets connection;
  Request request;
  EXPECT_EQ(connection.ExtOperation(&request, 7, nullptr), VEKSysSPResultNoProtocol);
  // Without a protocol the id is a null pointer, so callers must test it before using it as text.
  EXPECT_EQ(connection.GetExternalProtocolId(), nullptr);
  connection.SetExternalProtocol(&protocol);
  // The mock echoes the 4, which is the value of VEKSysSPResultTimeOut.
  EXPECT_EQ(connection.ExtOperation(&request, 4, nullptr), VEKSysSPResultTimeOut);
}

TEST(SocketProtocol, WithoutTheConnectFlagTheConnectionHasNoSocket) {
  MockProtocol protocol;
  VEKSockets connection;
  Request request;
  // Starts as a failure so that the later OK must have been written by the call.
  VEKSysSPResult result = VEKSysSPResultFailed;
  EXPECT_EQ(connection.ConnectWithProtocol(&request, &result), VEKSockNoProtocol);
  connection.SetExternalProtocol(&protocol);
  EXPECT_EQ(connection.ConnectWithProtocol(nullptr, &result), VEKSockProtocolRefused);
  EXPECT_EQ(connection.ConnectWithProtocol(&request, &result), VEKSockOK);
  EXPECT_EQ(result, VEKSysSPResultOK);
  // Connected here means that the protocol accepted; there is still no descriptor, so a handler of
  // -1 alone does not tell that a connection is closed.
  EXPECT_EQ(connection.GetState(), VEKSockStateConnected);
  EXPECT_EQ(connection.GetHandler(), -1);
}

TEST(SocketProtocol, TheConnectFlagOpensARealConnection) {
  VEKSocketConnector connector(0, 10, VEKSocketFamilyIPv4);
  ASSERT_EQ(connector.Declare("127.0.0.1"), VEKSockOK);
  MockProtocol protocol;
  protocol.preConnectFlags = VEKSysSPFlagConnect;
  // Read after Declare, because the connector was given port 0 and the system picks the real one
  // there.
  protocol.connectPort = static_cast<unsigned short>(connector.GetPort());
  VEKSockets connection;
  connection.SetExternalProtocol(&protocol);
  Request request;
  VEKSysSPResult result;
  // No Accept is needed: the system completes the connection while it waits in the listener's
  // queue.
  EXPECT_EQ(connection.ConnectWithProtocol(&request, &result), VEKSockOK);
  EXPECT_NE(connection.GetHandler(), -1);
  EXPECT_EQ(connection.ConnectWithProtocol(&request, &result), VEKSockAlreadyConnected);
}

TEST(SocketProtocol, TheCloseFlagOfReceiveClosesFirst) {
  MockProtocol protocol;
  LoopbackPair pair;
  protocol.receiveFlags = VEKSysSPFlagClose;
  protocol.receiveStatus = 77;
  pair.server->SetExternalProtocol(&protocol);
  VEKISysSockProtocolRq* request = nullptr;
  VEKSysSPResult result;
  // The status 77 set by the protocol is returned as it is, although the connection was closed
  // during the call.
  EXPECT_EQ(pair.server->ReceiveWithProtocol(&request, &result), 77);
  EXPECT_EQ(protocol.closes, 1);
  EXPECT_EQ(pair.server->GetHandler(), -1);
  // The null request is refused before the state is looked at; the connection is already closed by
  // now.
  EXPECT_EQ(pair.server->ReceiveWithProtocol(nullptr, &result), VEKSockProtocolRefused);
}

TEST(SocketProtocol, SendingInPassesWritesExactlyTheOfferedBytes) {
  MockProtocol protocol;
  LoopbackPair pair;
  protocol.chunks = {"head:", "body"};
  pair.client.SetExternalProtocol(&protocol);
  Request request;
  VEKSysSPResult result = VEKSysSPResultFailed;
  EXPECT_EQ(pair.client.SendWithProtocol(&request, &result), VEKSockOK);
  EXPECT_EQ(result, VEKSysSPResultOK);
  // Nine bytes are 5 for "head:" and 4 for "body"; no length header is put in front of them.
  EXPECT_EQ(pair.ServerRead(9), "head:body");
  EXPECT_EQ(pair.server->Wait(0), VEKSockTimeOut);
  // Two passes: one StartSend and one Send.
  EXPECT_EQ(protocol.endSendPasses, 2);
  EXPECT_EQ(protocol.releasedPasses, 2);
  EXPECT_EQ(protocol.releases, 1);
  EXPECT_EQ(protocol.releasedFlags & (VEKSysSPFlagWriteFailed | VEKSysSPFlagSendFailed), 0);
}

TEST(SocketProtocol, AFailingPassReportsTheProtocolFailure) {
  // One chunk without the done flag, then a pass that fails.
  struct Unfinished : MockProtocol {
    // Leaves out the done flag, which obliges the connection to ask for another pass.
    int StartSend(VEKSockets*, VEKISysSockProtocolRq*, int* flags, void** buffer, unsigned int* length,
                  void**) override {
      *buffer = const_cast<char*>("part");
      *length = 4;
      *flags = VEKSysSPFlagWrite;
      return 0;
    }
    int Send(VEKSockets*, VEKISysSockProtocolRq*, int*, void**, unsigned int*, void**, int) override { return 1; }
  } unfinished;
  LoopbackPair pair;
  pair.client.SetExternalProtocol(&unfinished);
  Request request;
  VEKSysSPResult result = VEKSysSPResultOK;
  EXPECT_EQ(pair.client.SendWithProtocol(&request, &result), VEKSockProtocolSendFailed);
  EXPECT_EQ(result, VEKSysSPResultFailed);
  // Bytes of the pass that succeeded are already on the wire; the later failure does not take them
  // back.
  EXPECT_EQ(pair.ServerRead(4), "part");
  EXPECT_EQ(unfinished.releases, 1);
  EXPECT_NE(unfinished.releasedFlags & VEKSysSPFlagSendFailed, 0);
}

TEST(SocketProtocol, WaitingFollowsTheProtocolsPolicy) {
  MockProtocol protocol;
  LoopbackPair pair;
  pair.server->SetExternalProtocol(&protocol);
  EXPECT_EQ(pair.server->Wait(0), VEKSockTimeOut);  // neither policy: the socket waits
  protocol.noPlainWait = 0;
  // With plain waiting ruled out and no wait of the protocol's own, the call answers at once that
  // there is no record.
  EXPECT_EQ(pair.server->Wait(0), VEKSockNoRecord);
  // The protocol's own wait comes first: noPlainWait is still 0, yet the answers below come from
  // the protocol.
  protocol.ownWait = 0;
  const struct {
    int answer;
    int result;
  } answers[] = {{0, VEKSockOK}, {1, VEKSockNotConnected}, {4, VEKSockTimeOut}, {9, VEKSockNoRecord}};
  for (const auto& a : answers) {
    protocol.waitAnswer = a.answer;
    EXPECT_EQ(pair.server->Wait(0), a.result) << a.answer;
  }
  protocol.ownWait = 1;
  EXPECT_EQ(pair.server->WaitWithProtocol(0, nullptr), VEKSockNoRecord);
}

// A frame ends with the zero-time wait, which a protocol answers by its policy: only the
// failure it reports (12290) changes the frame's result, whatever the frame's size.
TEST(SocketProtocol, AFramesClosingWaitGoesThroughTheProtocol) {
  // The result is what Send returns, and waits is how often the protocol's Wait must have been
  // called for that one frame.
  struct Case {
    const char* name;
    int ownWait;
    int noPlainWait;
    int waitAnswer;
    int result;
    int waits;
  };
  // The last two rows set the wait answer to 1, the failure, so an OK result shows that it was
  // never asked for.
  const Case cases[] = {
      {"own wait, input", 0, 1, 0, VEKSockOK, 1},
      {"own wait, failure", 0, 1, 1, VEKSockNotConnected, 1},
      {"own wait, time-out", 0, 1, 4, VEKSockOK, 1},
      {"own wait, other", 0, 1, 9, VEKSockOK, 1},
      {"no plain wait", 1, 0, 1, VEKSockOK, 0},
      {"plain wait", 1, 1, 1, VEKSockOK, 0},
  };
  // One byte fits in a single transfer call with its header; 70000 bytes need more than one.
  for (unsigned int size : {1u, 70000u}) {
    const std::string frame(size, 'f');
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
      MockProtocol protocol;
      protocol.ownWait = c.ownWait;
      protocol.noPlainWait = c.noPlainWait;
      protocol.waitAnswer = c.waitAnswer;
      LoopbackPair pair;
      pair.client.SetExternalProtocol(&protocol);
      std::string got;
      // Reads while the frame is being sent, since a large frame can fill the socket buffers and
      // block Send. The extra 4 bytes are the header.
      std::thread reader([&] { got = pair.ServerRead(size + 4); });
      EXPECT_EQ(pair.client.Send(frame.data(), size), c.result);
      reader.join();
      EXPECT_EQ(protocol.waits, c.waits);
      // The whole frame must have arrived even in the failure case, because the wait comes after
      // the bytes are sent.
      EXPECT_EQ(got.substr(4), frame);
    }
  }
}

}  // namespace
