// The socket transport's readers over a scripted channel: the first byte picks the reader
// (0 header then body, 1 lines, 2 chunked body, 3 body to the end), the second the size of
// the pieces the channel hands out; the rest is what the peer sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <veksys/httpsock.h>

namespace {

// Stands in for the network by overriding only the receive step, so the inherited readers parse
// scripted bytes through their usual buffering.
class ScriptedChannel : public VEKHttpSock {
 public:
  ScriptedChannel(const uint8_t* data, size_t size, size_t piece)
      : VEKHttpSock(0), m_data(data), m_size(size), m_piece(piece) {
    // The readers are meant to find an open connection, so the connected bit is set and the closed
    // bit cleared by hand.
    SetStateBits(kConnected);
    ClearStateBits(kClosed);
  }
  // Hands out the smallest of the bytes left, the piece size and the free room. A full buffer
  // gives 0 with the connection still open, while the end of the script closes it first.
  int ReceiveNetwork() override {
    if (m_buffered >= static_cast<uint32_t>(kBufferSize)) return 0;
    if (m_at >= m_size) {
      CloseConnection();
      return 0;
    }
    size_t room = 0;
    char* free = FreeSpace(&room);
    size_t count = m_size - m_at;
    if (count > m_piece) count = m_piece;
    if (count > room) count = room;
    std::memcpy(free, m_data + m_at, count);
    m_at += count;
    Appended(count);
    return static_cast<int>(count);
  }

 private:
  // Borrowed from the fuzzer's input, which outlives the channel because both last for one run.
  const uint8_t* m_data;
  size_t m_size, m_piece, m_at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int mode = data[0] & 3;
  const int flags = (data[0] & 4) ? 0x1000 : 0;
  // Never zero, so each delivery can advance: byte 0 gives 1, byte 2 gives 195.
  const size_t piece = 1 + data[1] * 97u;
  ScriptedChannel channel(data + 2, size - 2, piece);
  switch (mode) {
    case 0: {
      char* header = nullptr;
      size_t length = 0;
      if (channel.GetResponseHeader(&header, &length) > 0) {
        // The header must end in a NUL just past its reported length; it is a heap block that the
        // caller frees.
        if (header[length] != '\0') std::abort();
        std::free(header);
        size_t want = 1 + (data[0] >> 3) * 1000u;
        std::vector<char> body(want + 1);
        char* at = body.data();
        channel.GetBody(0, &want, &at);
      }
      break;
    }
    case 1: {
      char line[256];
      for (int i = 0; i < 64; ++i) {
        size_t length = 0;
        const int result = channel.ReceiveLine(line, sizeof line, &length);
        if (result < 1) break;
        if (length > sizeof line) std::abort();
      }
      break;
    }
    case 2: {
      std::vector<char> room(4097);
      char* buffer = room.data();
      for (int i = 0; i < 256; ++i) {
        size_t length = 1 + (data[0] >> 3) * 128u;
        if (length > 4096) length = 4096;
        // Kept because the call overwrites length with what it delivered, which may not exceed the
        // request.
        const size_t asked = length;
        if (channel.AnalyseChunks(&buffer, &length, flags) != 0 || length == 0) break;
        if (length > asked) std::abort();
      }
      break;
    }
    default: {
      char* buffer = static_cast<char*>(std::malloc(65536));
      size_t length = 0;
      // The buffer goes by address, so the pointer left there afterwards is the one checked and
      // freed.
      channel.KeepReading(&buffer, &length);
      if (buffer != nullptr && buffer[length] != '\0') std::abort();
      std::free(buffer);
      break;
    }
  }
  return 0;
}
