// Messages read from a connection whose receive calls hand out arbitrary bytes (a QXread
// override), rebuilt through this library's factories and the stand-in library beside it.
#include <veksys/sockets.h>
#include <veksys/thrmessage.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "messaging/message_wire.h"

namespace {

// An accepted-kind connection (so it counts as connected) with no socket under it: every receive
// comes from the fuzz bytes, in chunks whose sizes the bytes also pick.
class FuzzConnection : public VEKSockets {
 public:
  FuzzConnection(VEKSocketConnector* connector, const uint8_t* data, size_t size)
      : VEKSockets(-1, connector), m_data(data), m_size(size) {}

  int QXread(int, char* buffer, int length, int) override {
    if (m_used == m_size || length <= 0) return 0;
    const size_t chunk = std::min<size_t>({static_cast<size_t>(length), m_size - m_used, size_t{1} + m_data[m_used] % 64});
    std::memcpy(buffer, m_data + m_used, chunk);
    m_used += chunk;
    return static_cast<int>(chunk);
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_used = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VEKSocketConnector connector(0, 10, 2);
  FuzzConnection connection(&connector, data, size);
  for (;;) {
    vek::messaging::ReadStatus status = vek::messaging::ReadStatus::kBroken;
    VEKThrMessage* message = vek::messaging::ReadMessageFromSocket(&connection, &status);
    if ((message != nullptr) != (status == vek::messaging::ReadStatus::kMessage)) std::abort();
    if (message && message->Release() != 0) std::abort();
    if (status == vek::messaging::ReadStatus::kBroken) break;
  }
  return 0;
}
