// WebSocket client frames and the server-frame reader.
#include <cstring>

#include "http/websocket/ws_codec.h"
#include "platform/fs/temp_files.h"
#include "platform/system/environ.h"

namespace vek::http::ws {

namespace {

constexpr uint64_t kDefaultMaxMessage = 64ull << 20;
constexpr char kMaxMessageSetting[] = "VEKSysWSMaxMessage";
// Reported when the peer's close frame has no status. The protocol forbids sending this value, so
// ReadMessage turns it into 0, an empty payload, when it answers.
constexpr uint16_t kNoStatus = 1005;
constexpr uint64_t kReadPiece = 1 << 20;

// The top bit of the four-bit opcode marks control frames: close is 8, ping 9 and pong 10, while
// text and binary are 1 and 2.
bool IsControl(uint8_t opcode) { return (opcode & 0x8) != 0; }

}  // namespace

uint64_t MaxMessageLength() { return vek::platform::EnvironmentCount(kMaxMessageSetting, kDefaultMaxMessage); }

// Writes at most 14 bytes: the first byte, up to 9 for the length, and the 4-byte key. The
// shortest length form is chosen: 5 gives 0x85, and 300 gives 0xFE 0x01 0x2C, where 0x80 is the
// mask bit.
size_t WriteClientHeader(uint8_t* out, uint8_t firstByte, uint64_t length, const uint8_t key[4]) {
  size_t at = 0;
  out[at++] = firstByte;
  if (length < 126) {
    out[at++] = static_cast<uint8_t>(0x80 | length);
  } else if (length <= 0xFFFF) {
    out[at++] = 0xFE;
    out[at++] = static_cast<uint8_t>(length >> 8);
    out[at++] = static_cast<uint8_t>(length);
  } else {
    out[at++] = 0xFF;
    for (int shift = 56; shift >= 0; shift -= 8) out[at++] = static_cast<uint8_t>(length >> shift);
  }
  std::memcpy(out + at, key, 4);
  return at + 4;
}

// offset is the position of data[0] within the payload. With offset 3 the rotated key starts
// key[3], key[0], key[1]. Masking again with the same key and offset restores the data.
void Mask(uint8_t* data, size_t length, const uint8_t key[4], size_t offset) {
  // A word at a time: the key repeats every 4 bytes, so a rotated copy masks 8 bytes per step.
  uint8_t rotated[8];
  for (size_t i = 0; i < 8; ++i) rotated[i] = key[(offset + i) & 3];
  uint64_t word;
  // Key and data are loaded with the same memcpy, so the result does not depend on byte order or
  // alignment.
  std::memcpy(&word, rotated, 8);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, data + i, 8);
    chunk ^= word;
    std::memcpy(data + i, &chunk, 8);
  }
  // i is a multiple of 8 here, so the rotated key carries on in step: of 11 bytes, the last three
  // use rotated[0] to rotated[2].
  for (; i < length; ++i) data[i] ^= rotated[i & 7];
}

// Takes a new random key for each frame, as the protocol asks of clients. Without one it returns
// false before out is touched.
bool AppendClientFrame(std::string* out, uint8_t firstByte, const void* data, size_t length) {
  uint8_t key[4];
  if (!vek::platform::FillRandom(key, sizeof key)) return false;
  uint8_t header[kMaxClientHeader];
  const size_t headerSize = WriteClientHeader(header, firstByte, length, key);
  const size_t start = out->size();
  out->resize(start + headerSize + length);
  auto* bytes = reinterpret_cast<uint8_t*>(out->data() + start);
  std::memcpy(bytes, header, headerSize);
  if (length != 0) {
    // The payload is masked in the copy, so the caller's buffer stays unchanged.
    std::memcpy(bytes + headerSize, data, length);
    Mask(bytes + headerSize, length, key);
  }
  return true;
}

// Status 0 gives an empty payload and leaves the reason out. Otherwise the status goes first, high
// byte first (1000 is 0x03 0xE8), and the reason is cut to what a control frame has left.
bool AppendCloseFrame(std::string* out, uint16_t status, std::string_view reason) {
  std::string payload;
  if (status != 0) {
    payload.push_back(static_cast<char>(status >> 8));
    payload.push_back(static_cast<char>(status & 0xFF));
    payload.append(reason.substr(0, kMaxControlPayload - 2));
  }
  return AppendClientFrame(out, kFin | kClose, payload.data(), payload.size());
}

FrameReader::FrameReader(Channel& channel) : m_channel(channel), m_limit(MaxMessageLength()) {}

HRESULT FrameReader::Answer(uint8_t opcode, const std::string& payload) {
  std::string frame;
  if (!AppendClientFrame(&frame, kFin | opcode, payload.data(), payload.size())) return E_FAIL;
  return m_channel.WriteAll(frame.data(), frame.size());
}

// Collects data frames until one has the final bit. Pings are answered and pongs skipped on the
// way, even between two fragments, and a close ends the call at once.
HRESULT FrameReader::ReadMessage(Message* message) {
  *message = Message();
  if (m_closeReceived) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
  bool inMessage = false;
  for (;;) {
    uint8_t head[2];
    // The first byte alone: a read that fails there has taken nothing of the frame.
    m_atFrameStart = !inMessage;
    HRESULT hr = m_channel.ReadExact(head, 1);
    if (FAILED(hr)) return hr;
    m_atFrameStart = false;
    if (FAILED(hr = m_channel.ReadExact(head + 1, 1))) return hr;
    const bool fin = (head[0] & kFin) != 0;
    const uint8_t opcode = head[0] & 0x0F;
    // Server frames are never masked and no extension was agreed, so no reserved bit may be set.
    if ((head[0] & 0x70) != 0 || (head[1] & 0x80) != 0) return kProtocolError;
    uint64_t length = head[1] & 0x7F;
    if (length == 126) {
      uint8_t more[2];
      if (FAILED(hr = m_channel.ReadExact(more, 2))) return hr;
      length = (uint64_t{more[0]} << 8) | more[1];
    } else if (length == 127) {
      uint8_t more[8];
      if (FAILED(hr = m_channel.ReadExact(more, 8))) return hr;
      length = 0;
      for (uint8_t b : more) length = (length << 8) | b;
      if ((length >> 63) != 0) return kProtocolError;
    }
    if (IsControl(opcode)) {
      // Checked before the payload is allocated: control frames must be whole and short.
      if (!fin || length > kMaxControlPayload) return kProtocolError;
      if (opcode != kClose && opcode != kPing && opcode != kPong) return kProtocolError;
      std::string payload(static_cast<size_t>(length), '\0');
      if (length != 0 && FAILED(hr = m_channel.ReadExact(payload.data(), payload.size()))) return hr;
      if (opcode == kPing) {
        if (FAILED(hr = Answer(kPong, payload))) return hr;
        continue;
      }
      if (opcode == kPong) continue;
      if (length == 1) return kProtocolError;
      m_closeReceived = true;
      m_closeStatus = kNoStatus;
      if (length >= 2) {
        // char may be signed, so each byte goes through uint8_t first; otherwise 0xE8 would spoil
        // the high byte.
        m_closeStatus = static_cast<uint16_t>((static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]));
        m_closeReason = payload.substr(2);
      }
      // Answers only if no close frame of this side went out before, since each side sends just
      // one.
      if (!SetCloseSent()) {
        std::string frame;
        if (!AppendCloseFrame(&frame, m_closeStatus == kNoStatus ? 0 : m_closeStatus, {})) return E_FAIL;
        if (FAILED(hr = m_channel.WriteAll(frame.data(), frame.size()))) return hr;
      }
      message->closed = true;
      // A close between fragments keeps the data opcode, so HttpWebSocketReceive hands out the
      // bytes collected first and the close kind on a later call.
      if (!inMessage) message->opcode = kClose;
      m_atFrameStart = true;
      return S_OK;
    }
    if (opcode == kContinuation) {
      if (!inMessage) return kProtocolError;
    } else if (opcode == kText || opcode == kBinary) {
      if (inMessage) return kProtocolError;
      message->opcode = opcode;
      inMessage = true;
    } else {
      return kProtocolError;
    }
    // The limit holds for the whole message, not per frame: at 64 MiB, a 30 MiB fragment after one
    // of 40 MiB is refused on its header. Testing length alone first keeps huge values out of the
    // sum.
    if (length > m_limit || message->payload.size() + length > m_limit) return kMessageTooLong;
    // The buffer grows with the bytes that come, not with the length a frame announces.
    for (uint64_t left = length; left != 0;) {
      const size_t piece = static_cast<size_t>(left < kReadPiece ? left : kReadPiece);
      const size_t at = message->payload.size();
      message->payload.resize(at + piece);
      if (FAILED(hr = m_channel.ReadExact(message->payload.data() + at, piece))) return hr;
      left -= piece;
    }
    if (fin) {
      m_atFrameStart = true;
      return S_OK;
    }
  }
}

}  // namespace vek::http::ws
