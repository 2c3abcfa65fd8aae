// The chunk readers: after a chunked head, any stream of size lines, extensions and chunk bytes is
// read one chunk after the other until the last, a refusal or the end, without reading or writing
// past a buffer and without a chunk above its announced size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <veksys/httprequest.h>

#include "fuzz/http_fuzz_stream.h"

using vek::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool waiting = (data[0] & 1) != 0;
  // The head is fixed; the fuzz input is everything after it.
  static const std::string kHead = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string stream = kHead + std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  vek::fuzz::HttpStream socket(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
  VEKISysSockProtocolRq* received = nullptr;
  VEKSysSPResult result = VEKSysSPResultOK;
  socket.ReceiveWithProtocol(&received, &result);
  VEKSysHTTPRequest* message = static_cast<VEKSysHTTPRequest*>(received);
  if (message == nullptr) return 0;
  for (int step = 0; step < 64; ++step) {
    if (waiting) {
      if (message->WaitForNextChunk(&socket, 0) != S_OK) break;
      unsigned long long next = 0;
      message->GetNextChunkSize(&next);
      if (next == 0) break;
      Check(next <= 0xFFFFFFFFull);
      if (next > 1 << 20) break;
      char* buffer = static_cast<char*>(std::malloc(next));
      const HRESULT got = message->ReceiveNextChunkInBuffer(buffer, next, &socket);
      std::free(buffer);
      if (got != S_OK) break;
    } else {
      void* chunk = nullptr;
      unsigned long long length = 0;
      int handed = 0;
      const HRESULT got = message->Receive(&socket, &chunk, &length, &handed);
      if (handed == -1) std::free(chunk);
      VEKSysSHChunkInfo info = VEKSysSHChunkNone;
      unsigned short sequence = 0;
      message->GetChunkInfo(&info, &sequence);
      if (got != S_OK || info == VEKSysSHChunkLast) break;
    }
  }
  vek::fuzz::CheckFullMessage(*message);
  delete message;
  return 0;
}
