// Started as root with a port: becomes the user "nobody", connects to the queue listening there,
// sends one message and reports whether the queue's side closed the connection.
#include <veksys/sockets.h>
#include <veksys/thrmessage.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  constexpr uid_t kNobody = 65534;
  if (setgid(kNobody) != 0 || setuid(kNobody) != 0) {
    std::printf("cannot become nobody\n");
    return 3;
  }
  VEKSockets socket;
  if (socket.Connect(static_cast<unsigned short>(std::atoi(argv[1])), "127.0.0.1") != VEKSockOK) {
    std::printf("cannot connect\n");
    return 4;
  }
  VEKThrConnexionCloseMsg message;
  VEKThrMessageWriteToSocket(&message, &socket, 0);
  char byte;
  // The end of the stream is readable: a closed connection answers at once.
  const bool readable = socket.Wait(20000) == VEKSockOK;
  std::printf("%s\n", readable && socket.BasicReceive(&byte, 1, 0) != VEKSockOK ? "closed" : "open");
  return 0;
}
