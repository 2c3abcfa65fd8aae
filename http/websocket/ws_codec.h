// The one WebSocket codec (RFC 6455) of the client drivers and the Internet layer's WebSocket
// entries: client frames (always masked, random keys), the server-frame reader, and the opening
// handshake's key, request fields and answer check.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace vek::http::ws {

constexpr uint8_t kFin = 0x80;
enum Opcode : uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

// A client frame header is at most 2 bytes, an 8-byte length and the 4-byte masking key.
constexpr size_t kMaxClientHeader = 14;
// Control frames carry at most 125 bytes.
constexpr size_t kMaxControlPayload = 125;

// A server frame the reader refuses (masked, reserved bits, a bad opcode or sequence, a length
// with its top bit set, a fragmented or long control frame).
constexpr HRESULT kProtocolError = HRESULT_FROM_WIN32(12152);  // ERROR_HTTP_INVALID_SERVER_RESPONSE
// A message longer than MaxMessageLength().
constexpr HRESULT kMessageTooLong = HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);

// Bytes a received message may have: the setting VEKSysWSMaxMessage, 64 MiB by default.
VEK_API uint64_t MaxMessageLength();

// Writes a masked client frame header into out (kMaxClientHeader bytes at least): firstByte
// (FIN and opcode), then 0x80 | length below 126, 0xFE and 2 length bytes up to 65,535, else 0xFF
// and 8 length bytes, most significant first; then the key. Returns the header's size.
VEK_API size_t WriteClientHeader(uint8_t* out, uint8_t firstByte, uint64_t length, const uint8_t key[4]);

// XORs data with the key: byte i with key[(offset + i) % 4].
VEK_API void Mask(uint8_t* data, size_t length, const uint8_t key[4], size_t offset = 0);

// Appends one whole client frame to out: the header with a fresh random key, then the masked
// payload. false (out unchanged) when no random bytes could be had.
VEK_API bool AppendClientFrame(std::string* out, uint8_t firstByte, const void* data, size_t length);

// The byte stream under the reader: it reads server frames from it and writes its answers
// (pong, close) to it.
class Channel {
 public:
  virtual ~Channel() = default;
  // Exactly length bytes, or a failure HRESULT (the connection's end included).
  virtual HRESULT ReadExact(void* buffer, size_t length) = 0;
  // All length bytes, or a failure HRESULT.
  virtual HRESULT WriteAll(const void* data, size_t length) = 0;
};

// One message as the reader hands it over.
struct Message {
  uint8_t opcode = 0;    // kText or kBinary for data; kClose when the peer's close ended it
  std::string payload;   // data bytes, NUL bytes kept
  bool closed = false;   // the peer's close frame came (payload holds what came before it)
};

// Reads server frames from a channel, one message at a time. Not thread-safe: one reader thread.
class VEK_API FrameReader {
 public:
  explicit FrameReader(Channel& channel);
  // Reads frames until a message is whole: continuations are joined, pings are answered with a
  // pong and not delivered, pongs are dropped, and a close frame ends the message (answered with a
  // close of the same status unless CloseSent). S_OK; kProtocolError, kMessageTooLong or the
  // channel's failure otherwise; after a close, every later call gives
  // HRESULT_FROM_WIN32(ERROR_HANDLE_EOF).
  HRESULT ReadMessage(Message* message);
  // The close frame's status (1005 when it carried none) and reason, once one came.
  bool CloseReceived() const { return m_closeReceived; }
  uint16_t CloseStatus() const { return m_closeStatus; }
  const std::string& CloseReason() const { return m_closeReason; }
  // Whether the channel's next byte starts a frame of a new message: false once a ReadMessage
  // failed after taking part of a frame or of a fragmented message, whose bytes are then gone.
  bool AtFrameStart() const { return m_atFrameStart; }
  // Marks that this side sends its close, so the peer's close is not answered again; answers
  // whether it was marked already. Both may be called from a thread other than the reader's.
  bool SetCloseSent() { return m_closeSent.exchange(true); }
  bool CloseSent() const { return m_closeSent.load(); }

 private:
  HRESULT Answer(uint8_t opcode, const std::string& payload);
  Channel& m_channel;
  uint64_t m_limit;
  bool m_closeReceived = false;
  bool m_atFrameStart = true;
  std::atomic<bool> m_closeSent{false};
  uint16_t m_closeStatus = 0;
  std::string m_closeReason;
};

// Appends a close frame (the status in 2 bytes, most significant first, then the reason; an
// empty payload for status 0) to out. false when no random key could be had.
VEK_API bool AppendCloseFrame(std::string* out, uint16_t status, std::string_view reason);

// Handshake.
// A fresh Sec-WebSocket-Key: 16 random bytes in Base64 (24 characters). false when none.
VEK_API bool NewHandshakeKey(std::string* key);
// The Sec-WebSocket-Accept a server answers to key: Base64 of SHA-1 of key and the RFC's GUID.
VEK_API std::string AcceptFor(std::string_view key);
// The Origin the handshakes send: the setting VEKSysWSOrigin, "http://localhost" by default.
VEK_API std::string HandshakeOrigin();
// The upgrade fields of a handshake request for key, each ending in CR LF.
VEK_API std::string HandshakeFields(std::string_view key);
// Checks an answer's header block (status line first): S_OK for status 101 with a
// Sec-WebSocket-Accept field matching key; E_FAIL otherwise. *status (when given) is the status
// number, 0 when the first line is not an HTTP status line.
VEK_API HRESULT CheckHandshakeAnswer(std::string_view head, std::string_view key, int* status);

}  // namespace vek::http::ws
