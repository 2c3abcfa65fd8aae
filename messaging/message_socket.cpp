// The message wire form on a TCP connection: a thin send and receive of what the wire code
// produces and consumes.
#include <veksys/sockets.h>
#include <veksys/thrmessage.h>

#include "messaging/message_wire.h"

namespace vek::messaging {

namespace {

constexpr int kSendOk = 0;
constexpr int kUnwritable = -1;

class SocketSource final : public WireSource {
 public:
  explicit SocketSource(VEKSockets* socket) : m_socket(socket) {}
  bool ReceiveExactly(char* buffer, size_t length) override {
    // BasicReceive moves what it is given in bounded system calls; the data length is bounded by
    // MaxDataLength (at most INT_MAX), so it fits its unsigned length.
    return m_socket->BasicReceive(buffer, static_cast<unsigned>(length), 0) == 0;
  }

 private:
  VEKSockets* m_socket;
};

// One piece; an empty one needs no call.
int SendPiece(VEKSockets* socket, const char* bytes, size_t length) {
  if (length == 0) return kSendOk;
  return socket->BasicSend(bytes, static_cast<unsigned>(length));
}

}  // namespace

VEKThrMessage* ReadMessageFromSocket(VEKSockets* socket, ReadStatus* status) {
  if (status) *status = ReadStatus::kBroken;
  if (!socket) return nullptr;
  SocketSource source(socket);
  return ReadMessage(source, status);
}

}  // namespace vek::messaging

int VEKThrMessageWriteToSocket(VEKThrMessage* message, VEKSockets* socket, int reserved) {
  if (!message) return 0;
  vek::messaging::EncodedMessage wire;
  if (!wire.Encode(message, reserved)) return vek::messaging::kUnwritable;
  if (!socket) return 0;
  // Stops at the first failing send: what follows would only put the peer further out of step.
  const int head = vek::messaging::SendPiece(socket, wire.Head(), wire.HeadSize());
  if (head != vek::messaging::kSendOk) return head;
  return vek::messaging::SendPiece(socket, wire.Tail(), wire.TailSize());
}

VEKThrMessage* VEKThrMessageReadFromSocket(VEKSockets* socket) {
  return vek::messaging::ReadMessageFromSocket(socket, nullptr);
}
