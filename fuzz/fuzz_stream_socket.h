// A connected socket whose input stream is a fuzz input, for the fuzz targets of what reads from
// sockets: every byte is pending at once and writes vanish.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <veksys/sockets.h>

namespace vek::fuzz {

class FuzzStreamSocket : public VEKSockets {
 public:
  // connector only marks the object as an accepted, connected one; handle is what waits poll.
  FuzzStreamSocket(int handle, VEKSocketConnector* connector, const uint8_t* data, size_t size)
      : VEKSockets(handle, connector), m_data(data), m_size(size) {}

 protected:
  int QXPendingByte(int, unsigned int& count) override {
    count = static_cast<unsigned int>(m_size - m_position);
    return 0;
  }
  int QXread(int, char* buffer, int length, int flags) override {
    if (length < 0) std::abort();
    const size_t left = m_size - m_position;
    const size_t n = static_cast<size_t>(length) < left ? static_cast<size_t>(length) : left;
    std::memcpy(buffer, m_data + m_position, n);
    if ((flags & VEKSocketReadPeek) == 0) m_position += n;
    return static_cast<int>(n);
  }
  int QXwrite(int, const char*, int length, int) override { return length; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_position = 0;
};

}  // namespace vek::fuzz
