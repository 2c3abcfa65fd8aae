// WebSocket test helpers without peers (the fuzz targets use them too): a channel over bytes in
// memory, patterned payloads, server frames as bytes, and a decoder of captured client frames.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "http/websocket/ws_codec.h"

namespace vek::test {

// length bytes of letters, a different one at each position of 26.
inline std::string Pattern(size_t length) {
  std::string text(length, '\0');
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// Server bytes to read; what the reader writes back is kept.
class MemoryChannel : public vek::http::ws::Channel {
 public:
  explicit MemoryChannel(std::string input) : m_input(std::move(input)) {}
  HRESULT ReadExact(void* buffer, size_t length) override {
    if (m_input.size() - m_at < length) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    std::memcpy(buffer, m_input.data() + m_at, length);
    m_at += length;
    return S_OK;
  }
  HRESULT WriteAll(const void* data, size_t length) override {
    written.append(static_cast<const char*>(data), length);
    return S_OK;
  }
  std::string written;

 private:
  std::string m_input;
  size_t m_at = 0;
};

// A client frame as captured: header fields and the unmasked payload.
struct ClientFrame {
  uint8_t first = 0;
  bool masked = false;
  uint8_t key[4] = {};
  uint64_t length = 0;
  size_t headerSize = 0;
  std::string payload;
};

// Decodes the client frames of bytes; stops at a truncated one.
inline std::vector<ClientFrame> DecodeClientFrames(const std::string& bytes) {
  std::vector<ClientFrame> frames;
  size_t at = 0;
  while (bytes.size() - at >= 2) {
    ClientFrame frame;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    frame.first = b[0];
    frame.masked = (b[1] & 0x80) != 0;
    size_t h = 2;
    frame.length = b[1] & 0x7F;
    if (frame.length == 126) {
      if (bytes.size() - at < 4) break;
      frame.length = (uint64_t{b[2]} << 8) | b[3];
      h = 4;
    } else if (frame.length == 127) {
      if (bytes.size() - at < 10) break;
      frame.length = 0;
      for (int i = 0; i < 8; ++i) frame.length = (frame.length << 8) | b[2 + i];
      h = 10;
    }
    if (frame.masked) {
      if (bytes.size() - at < h + 4) break;
      std::memcpy(frame.key, b + h, 4);
      h += 4;
    }
    if (bytes.size() - at - h < frame.length) break;
    frame.headerSize = h;
    frame.payload = bytes.substr(at + h, frame.length);
    if (frame.masked)
      for (size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= static_cast<char>(frame.key[i % 4]);
    at += h + frame.length;
    frames.push_back(std::move(frame));
  }
  return frames;
}

// A server frame (never masked) with a 7-, 16- or 64-bit length as the length asks.
inline std::string ServerFrame(uint8_t first, const std::string& payload, int lengthBytes = 0) {
  std::string out(1, static_cast<char>(first));
  const uint64_t n = payload.size();
  if (lengthBytes == 8 || (lengthBytes == 0 && n > 0xFFFF)) {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(n >> shift);
  } else if (lengthBytes == 2 || (lengthBytes == 0 && n >= 126)) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n);
  } else {
    out += static_cast<char>(n);
  }
  return out + payload;
}

}  // namespace vek::test
