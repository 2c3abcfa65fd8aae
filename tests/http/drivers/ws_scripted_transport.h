// A socket transport without a socket for the WebSocket driver's readers (the fuzz target uses it
// too): the server's bytes come from memory, in reads of at most a given size; what the driver
// sends is kept.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include <veksys/httpsock.h>

namespace vek::test {

class ScriptedTransport : public VEKHttpSock {
 public:
  explicit ScriptedTransport(std::string input, size_t readSize = 65536)
      : VEKHttpSock(0), m_input(std::move(input)), m_readSize(readSize == 0 ? 1 : readSize) {
    m_socket = -1;
    SetStateBits(kConnected);
    ClearStateBits(kClosed);
  }
  int ReceiveNetwork() override {
    size_t room = 0;
    char* free = FreeSpace(&room);
    const size_t n = std::min({room, m_readSize, m_input.size() - m_at});
    if (n == 0) return 0;
    std::memcpy(free, m_input.data() + m_at, n);
    m_at += n;
    Appended(n);
    return static_cast<int>(n);
  }
  int Send(const char* data, size_t length) override {
    sent.append(data, length);
    return static_cast<int>(length);
  }
  int Wait(int) override { return 0; }
  std::string sent;

 private:
  std::string m_input;
  size_t m_readSize;
  size_t m_at = 0;
};

}  // namespace vek::test
