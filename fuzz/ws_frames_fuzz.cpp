// The WebSocket frame reader over any server bytes: messages are read until the reader fails or
// the bytes end; every message must respect the limit and every answer it writes must be a
// masked client frame.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/websocket/ws_codec.h"
#include "tests/http/websocket/ws_frames_support.h"

namespace ws = vek::http::ws;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A small limit keeps announced lengths from costing the fuzzer its memory.
  setenv("VEKSysWSMaxMessage", "65536", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vek::test::MemoryChannel channel(std::string(reinterpret_cast<const char*>(data), size));
  ws::FrameReader reader(channel);
  ws::Message message;
  for (int i = 0; i < 64; ++i) {
    if (FAILED(reader.ReadMessage(&message))) break;
    if (message.payload.size() > 65536) std::abort();
    if (message.opcode != ws::kText && message.opcode != ws::kBinary && message.opcode != ws::kClose) std::abort();
    if (message.closed != reader.CloseReceived()) std::abort();
  }
  for (const vek::test::ClientFrame& frame : vek::test::DecodeClientFrames(channel.written)) {
    if (!frame.masked || (frame.first & 0x80) == 0) std::abort();
    const uint8_t opcode = frame.first & 0x0F;
    if (opcode != ws::kPong && opcode != ws::kClose) std::abort();
  }
  return 0;
}
