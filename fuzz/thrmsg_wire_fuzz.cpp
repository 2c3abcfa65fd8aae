// Messages read one after another from arbitrary bytes, rebuilt through this library's factories
// and the stand-in library's (VEKThrMsgFuzzLib, beside the library). A rebuilt stand-in message
// must write back the version and data it was read from (names end at their first NUL).
#include <veksys/thrmessage.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messaging/message_wire.h"

using vek::messaging::ReadStatus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    size_t consumed = 0;
    ReadStatus status = ReadStatus::kBroken;
    VEKThrMessage* message = vek::messaging::ReadMessageFromBytes(data + at, size - at, &consumed, &status);
    if (consumed > size - at || (message != nullptr) != (status == ReadStatus::kMessage)) std::abort();
    if (message) {
      if (std::strcmp(message->IsA(), "VEKThrTestPayloadMsg") == 0) {
        const auto head = vek::messaging::DecodeHeader(data + at);
        const size_t names = vek::messaging::kHeaderSize + head.classLength + head.loadLength;
        const std::string sent(reinterpret_cast<const char*>(data + at) + names, consumed - names);
        vek::messaging::EncodedMessage wire;
        if (!wire.Encode(message, 0)) std::abort();
        const std::string written = wire.Bytes();
        const auto back = vek::messaging::DecodeHeader(reinterpret_cast<const unsigned char*>(written.data()));
        if (back.version != head.version || written.substr(written.size() - back.dataLength) != sent) std::abort();
      }
      if (message->Release() != 0) std::abort();
    }
    if (status == ReadStatus::kBroken) break;
    at += consumed;
  }
  return 0;
}
