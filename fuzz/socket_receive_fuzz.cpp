// The receiving side of a connection over a byte stream served by the transport hooks: frames,
// typed values in both modes and smart receives end with one of their codes, never reading or
// writing past the buffers they were given, and never spinning at the end of the stream.
#include <veksys/sockets.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_stream_socket.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Known(int code) {
  switch (code) {
    case VEKSockOK:
    case VEKSockNotConnected:
    case VEKSockReceiveFailed:
    case VEKSockReceiveShort:
    case VEKSockFrameTooLong:
    case VEKSockNothingPending:
    case VEKSockPartial:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static VEKSocketConnector connector;  // only marks the object as an accepted, connected one
  const uint8_t mode = data[0];
  const unsigned int capacity = 1u + data[1] % 96u;
  vek::fuzz::FuzzStreamSocket socket(-1, &connector, data + 2, size - 2);
  if ((mode & 1) != 0) socket.SetProtocol(VEKSocketProtocolStringified);
  Check(socket.SetTextCapacity(capacity) == VEKSockOK);
  // Exactly sized heap buffers, so the sanitizer sees any write past them.
  for (int step = 0; step < 8; ++step) {
    switch ((mode >> 1) % 4 == 3 ? step % 3 : (mode >> 1) % 4) {
      case 0: {
        auto buffer = std::make_unique<char[]>(capacity);
        unsigned int length = 0;
        const int rc = socket.Receive(buffer.get(), capacity, &length);
        Check(Known(rc));
        Check(rc != VEKSockOK || length <= capacity);
        break;
      }
      case 1: {
        auto text = std::make_unique<char[]>(capacity);
        int i = 0;
        double d = 0;
        socket >> i >> d >> text.get();
        break;
      }
      default: {
        auto buffer = std::make_unique<char[]>(capacity);
        unsigned int count = 0;
        const int rc = socket.SmartReceive(buffer.get(), capacity, 0, &count, 0);
        Check(Known(rc));
        Check(count <= capacity);
        break;
      }
    }
  }
  return 0;
}
