// The WebSocket handshake answer check over any answer header block: it may accept only a 101
// whose Sec-WebSocket-Accept is the one of the key.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/websocket/ws_codec.h"

namespace ws = vek::http::ws;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  static const std::string accept = ws::AcceptFor(key);
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  int status = -1;
  const HRESULT result = ws::CheckHandshakeAnswer(head, key, &status);
  if (result != S_OK && result != E_FAIL) std::abort();
  if (status < 0 || status > 999) std::abort();
  if (result == S_OK && (status != 101 || head.find(accept) == std::string_view::npos)) std::abort();
  return 0;
}
