// The HTTP message fuzz targets' socket: a fuzz stream with the server-side protocol whose handle
// is always readable, so a wait never blocks; and the check of a message's text.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <veksys/httprequest.h>

#include "fuzz/fuzz_stream_socket.h"

namespace vek::fuzz {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

// One end of a pair with a byte that is never read: poll always finds it readable.
inline int ReadableHandle() {
  static int ends[2] = {-1, -1};
  if (ends[0] < 0) {
    Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    Check(::write(ends[1], "x", 1) == 1);
  }
  return ::dup(ends[0]);
}

class HttpStream : public FuzzStreamSocket {
 public:
  HttpStream(const uint8_t* data, size_t size) : FuzzStreamSocket(ReadableHandle(), Connector(), data, size) {
    VEKSysSHProtocol* protocol = new VEKSysSHProtocol;
    Check(SetExternalProtocol(protocol) == VEKSockOK);
    protocol->Release(1);
  }

 private:
  static VEKSocketConnector* Connector() {
    static VEKSocketConnector connector;
    return &connector;
  }
};

// The message's text is as long as its size says, and the size is stable.
inline void CheckFullMessage(VEKSysHTTPRequest& message) {
  unsigned long long size = 0;
  if (message.GetFullMessageSize(&size) != S_OK) return;
  char* text = static_cast<char*>(std::malloc(size + 1));
  Check(text != nullptr);
  unsigned long long written = 0;
  Check(message.GetFullMessage(text, size, &written) == S_OK);
  Check(written == size);
  std::free(text);
}

}  // namespace vek::fuzz
