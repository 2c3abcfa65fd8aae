// Started as root: enters a network namespace of its own whose loop-back also holds 192.0.2.1
// (prints "skip: <reason>" when it cannot), then lets a peer from 192.0.2.1 put a message into a
// queue accepting connections, one line per case: "<case> closed|open heard <N>", N the peer's
// messages the queue received.
//   loopback-other  the queue on 127.0.0.1 (the default), the peer "nobody", to 127.0.0.1
//   address-other   the queue on 192.0.2.1 (the address setting), the peer "nobody", to 192.0.2.1
//   address-same    the same with a peer of the queue's own user
#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <veksys/thrmessage.h>
#include <veksys/thrmessagequeue.h>

#include "messaging/message_wire.h"
#include "platform/system/environ.h"
#include "tests/support/other_user.h"
#include "tests/support/own_network.h"
#include "tests/support/test_sockets.h"

namespace {

// The peer, in a child process: 0 once the queue's side closed the connection, 1 when it stayed
// open for 20 seconds, 2 when it could not send.
[[noreturn]] void Peer(bool otherUser, const char* destination, uint16_t port, const std::string& wire) {
  if (otherUser && !vek::test::BecomeNobody()) ::_exit(2);
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in source = vek::test::OwnNetworkAddress(0);
  sockaddr_in target = vek::test::OwnNetworkAddress(port);
  ::inet_pton(AF_INET, destination, &target.sin_addr);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
      ::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 ||
      ::send(socket, wire.data(), wire.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wire.size()))
    ::_exit(2);
  pollfd readable{socket, POLLIN, 0};
  char byte;
  const bool closed = ::poll(&readable, 1, 20000) == 1 && ::recv(socket, &byte, 1, 0) <= 0;
  ::_exit(closed ? 0 : 1);
}

// The peer's messages among those stored: close messages the queue's own side did not put.
int CountHeard(VEKThrMessageQueue* queue, VEKThrMessage** messages) {
  int count = 0;
  for (VEKThrMessage** m = messages; m != nullptr && *m != nullptr; ++m) {
    if ((*m)->IsAKindOf(VEKThrConnexionCloseMsg::ClassName()) != 0 &&
        static_cast<VEKThrConnexionCloseMsg*>(*m)->GetMessageQueue() != queue)
      ++count;
    (*m)->Release();
  }
  std::free(messages);
  return count;
}

void RunCase(const char* name, bool otherUser, bool onAddress, const std::string& wire) {
  if (onAddress) vek::platform::SetEnvironmentValue("VEKThrMsgQListenAddress", vek::test::kOwnNetworkAddress);
  auto* queue = new VEKThrMessageQueue;
  const int accepting = queue->AcceptExternConnections(0);
  vek::platform::SetEnvironmentValue("VEKThrMsgQListenAddress", nullptr);
  if (accepting != 0) {
    std::printf("%s cannot listen\n", name);
    delete queue;
    return;
  }
  const auto port = static_cast<uint16_t>(queue->GetPort());
  const pid_t child = ::fork();
  if (child == 0) Peer(otherUser, onAddress ? vek::test::kOwnNetworkAddress : "127.0.0.1", port, wire);
  int heard = 0;
  if (!otherUser) {
    // Heard once its message is stored; the queue's end then closes the connection with the queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (heard == 0 && std::chrono::steady_clock::now() < deadline) {
      heard += CountHeard(queue, queue->GetMessages());
      if (heard == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    delete queue;
    queue = nullptr;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (queue != nullptr) {
    heard += CountHeard(queue, queue->GetMessages());
    delete queue;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
  std::printf("%s %s heard %d\n", name, code == 0 ? "closed" : code == 1 ? "open" : "failed", heard);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const std::string reason = vek::test::EnterOwnNetwork();
  if (!reason.empty()) {
    std::printf("skip: %s\n", reason.c_str());
    return 0;
  }
  VEKThrConnexionCloseMsg message;
  vek::messaging::EncodedMessage wire;
  if (!wire.Encode(&message, 0)) return 2;
  const std::string bytes = wire.Bytes();
  RunCase("loopback-other", true, false, bytes);
  RunCase("address-other", true, true, bytes);
  RunCase("address-same", false, true, bytes);
  return 0;
}
