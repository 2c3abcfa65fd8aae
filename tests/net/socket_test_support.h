// A connected loopback pair: a connector listening on 127.0.0.1 at a system-chosen port, a
// client (of the class given) connected to it, and the accepted server side.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <veksys/sockets.h>

namespace vek::test {

template <class Client>
struct BasicLoopbackPair {
  VEKSocketConnector connector{0, 10, VEKSocketFamilyIPv4};
  Client client;
  std::unique_ptr<VEKSockets> server;

  BasicLoopbackPair() {
    EXPECT_EQ(connector.Declare("127.0.0.1"), VEKSockOK);
    EXPECT_EQ(client.Connect(static_cast<unsigned short>(connector.GetPort()), "127.0.0.1"), VEKSockOK);
    VEKSockets* accepted = nullptr;
    EXPECT_EQ(connector.Accept(&accepted), VEKSockOK);
    server.reset(accepted);
  }

  // Both sides in the stringified mode.
  void Stringify() {
    EXPECT_EQ(client.SetProtocol(VEKSocketProtocolStringified), VEKSockOK);
    EXPECT_EQ(server->SetProtocol(VEKSocketProtocolStringified), VEKSockOK);
  }

  // Exactly n bytes the server side receives.
  std::string ServerRead(unsigned int n) {
    std::string bytes(n, '\0');
    EXPECT_EQ(server->BasicReceive(bytes.data(), n, 0), VEKSockOK);
    return bytes;
  }
};

using LoopbackPair = BasicLoopbackPair<VEKSockets>;

}  // namespace vek::test
