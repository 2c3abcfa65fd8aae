// The message wire form on a TCP connection: a thin send and receive of what the wire code
// produces and consumes.
#include <veksys/sockets.h>
#include <veksys/thrmessage.h>

#include <cerrno>
#include <climits>

#include "messaging/message_wire.h"
#include "platform/net/sockets.h"

namespace vek::messaging {

namespace {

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

}  // namespace

VEKThrMessage* ReadMessageFromSocket(VEKSockets* socket, ReadStatus* status) {
  if (status) *status = ReadStatus::kBroken;
  if (!socket) return nullptr;
  SocketSource source(socket);
  return ReadMessage(source, status);
}

bool ReceiveAvailable(VEKSockets* socket, MessageAssembler& assembler) {
  const int handle = socket != nullptr ? socket->GetHandler() : -1;
  if (handle < 0) return false;
  size_t room = 0;
  char* space = assembler.Space(&room);
  if (space == nullptr) return false;
  // One receive per readiness: a peer that keeps sending cannot hold the caller's other
  // connections back.
  const int got = vek::platform::ReceiveSome(handle, space, room > INT_MAX ? INT_MAX : static_cast<int>(room),
                                             vek::platform::kReceiveNoWait);
  if (got > 0) {
    assembler.Commit(static_cast<size_t>(got));
    return true;
  }
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

}  // namespace vek::messaging

int VEKThrMessageWriteToSocket(VEKThrMessage* message, VEKSockets* socket, int reserved) {
  if (!message) return 0;
  vek::messaging::EncodedMessage wire;
  if (!wire.Encode(message, reserved)) return vek::messaging::kUnwritable;
  if (!socket) return 0;
  // One transfer: the head tells the system the tail follows at once, so the message leaves in full
  // segments. It stops at the first failing send: what follows would only put the peer further out
  // of step.
  const void* const buffers[] = {wire.Head(), wire.Tail()};
  const unsigned lengths[] = {static_cast<unsigned>(wire.HeadSize()), static_cast<unsigned>(wire.TailSize())};
  return socket->BasicSendPieces(buffers, lengths, 2);
}

VEKThrMessage* VEKThrMessageReadFromSocket(VEKSockets* socket) {
  return vek::messaging::ReadMessageFromSocket(socket, nullptr);
}
