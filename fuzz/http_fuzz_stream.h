// A connected socket whose input is a fuzz input, for the HTTP message fuzz targets: every byte is
// pending at once, writes vanish, and its handle is always readable, so a wait never blocks.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <veksys/httprequest.h>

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

class HttpStream : public VEKSockets {
 public:
  HttpStream(const uint8_t* data, size_t size) : VEKSockets(ReadableHandle(), Connector()), m_data(data), m_size(size) {
    VEKSysSHProtocol* protocol = new VEKSysSHProtocol;
    Check(SetExternalProtocol(protocol) == VEKSockOK);
    protocol->Release(1);
  }

 protected:
  int QXPendingByte(int, unsigned int& count) override {
    count = static_cast<unsigned int>(m_size - m_position);
    return 0;
  }
  int QXread(int, char* buffer, int length, int flags) override {
    Check(length >= 0);
    const size_t left = m_size - m_position;
    const size_t n = static_cast<size_t>(length) < left ? static_cast<size_t>(length) : left;
    std::memcpy(buffer, m_data + m_position, n);
    if ((flags & VEKSocketReadPeek) == 0) m_position += n;
    return static_cast<int>(n);
  }
  int QXwrite(int, const char*, int length, int) override { return length; }

 private:
  static VEKSocketConnector* Connector() {
    static VEKSocketConnector connector;  // only marks the object as an accepted, connected one
    return &connector;
  }
  const uint8_t* m_data;
  size_t m_size;
  size_t m_position = 0;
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
