// The WebSocket driver's DownloadEx over any server bytes, through a socket transport that hands
// them over in reads of a size the input chooses: messages are read until it fails or the bytes
// end; each must respect the limit, and what the driver sends back must be masked client frames.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <veksys/httpwsdriver.h>

#include "tests/http/drivers/ws_scripted_transport.h"
#include "tests/http/websocket/ws_frames_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VEKSysWSMaxMessage", "65536", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t readSize = 1 + data[0] % 64;
  vek::test::ScriptedTransport transport(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), readSize);
  VEKHttpWSDriver driver("fuzz", 1, 1);
  if (driver.UpgradedForTest(&transport) != 0) std::abort();
  for (int i = 0; i < 64; ++i) {
    char* body = nullptr;
    uint64_t length = 0;
    int done = 0;
    const long result = driver.DownloadEx(0, &length, &body, &done);
    if (result < 0) {
      std::free(body);
      break;
    }
    if (body == nullptr || length > 65536 || body[length] != '\0') std::abort();
    std::free(body);
  }
  for (const vek::test::ClientFrame& frame : vek::test::DecodeClientFrames(transport.sent))
    if (!frame.masked || (frame.first & 0x80) == 0) std::abort();
  return 0;
}
