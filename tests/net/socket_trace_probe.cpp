// Helper process for the socket trace tests: makes a loopback connection and moves a few values,
// so that the "VEKSocketTrace" channel is set up from this process's own environment.
// Reports on standard output begin with "probe:"; trace lines go where the configuration sends them.
#include <cstdio>
#include <memory>

#include <veksys/netinfo.h>
#include <veksys/sockets.h>

int main() {
  VEKSocketConnector connector(0, 10, VEKSocketFamilyIPv4);
  if (connector.Declare("127.0.0.1") != VEKSockOK) return 2;
  const unsigned short port = static_cast<unsigned short>(connector.GetPort());
  QELSysNetstatInfo ports;
  const unsigned int refused = ports.GetLocalFreePort();
  std::printf("probe:port=%u\nprobe:refused=%u\n", port, refused);
  std::fflush(stdout);
  VEKSockets client;
  if (client.Connect(port, "127.0.0.1") != VEKSockOK) return 3;
  VEKSockets* accepted = nullptr;
  if (connector.Accept(&accepted) != VEKSockOK) return 4;
  std::unique_ptr<VEKSockets> server(accepted);
  client.SetProtocol(VEKSocketProtocolStringified);
  server->SetProtocol(VEKSocketProtocolStringified);
  client << 258;
  int value = 7;
  *server >> value;
  // A frame: its header and payload are traced as two sends and two receives after the look-ahead.
  char frame[8] = {};
  unsigned int length = 0;
  if (client.Send("hello", 5) != VEKSockOK || server->Receive(frame, sizeof frame, &length) != VEKSockOK) return 6;
  VEKSockets unreachable;
  unreachable.Connect(static_cast<unsigned short>(refused), "127.0.0.1");
  return value == 258 ? 0 : 5;
}
