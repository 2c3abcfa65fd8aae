// The message's wire form, over bytes: a 16-byte big-endian header, the class name, the load name
// and the data. The socket functions only send and receive what these produce and consume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <veksys/export.h>

class VEKSockets;
class VEKThrMessage;

namespace vek::messaging {

constexpr size_t kHeaderSize = 16;
constexpr size_t kMaxClassName = 1023;  // longer names are refused by every receiver
constexpr size_t kMaxLoadName = 255;
constexpr uint32_t kDefaultMaxData = 64u << 20;
// The setting (environment) that bounds the data length a receiver accepts, in bytes.
constexpr char kMaxDataSetting[] = "VEKThrMsgMaxData";

struct WireHeader {
  uint16_t version = 0;
  uint16_t reserved = 0;
  uint16_t loadLength = 0;
  uint16_t classLength = 0;
  uint32_t dataLength = 0;
  uint32_t reserved2 = 0;
};

VEK_API void EncodeHeader(const WireHeader& header, unsigned char* out);
VEK_API WireHeader DecodeHeader(const unsigned char* in);

// The data length a receiver accepts: the setting's decimal value (at most INT_MAX), else 64 MiB.
VEK_API uint32_t MaxDataLength();

// The whole length of the message the header starts, header included; 0 when the header names a
// field over its bound (a receiver then reads and allocates nothing more for it).
VEK_API size_t MessageLength(const WireHeader& header);

// One message in wire order, as at most two pieces: the header with both names (and small data
// copied behind them, so that a small message goes in one send), then the rest of large data in
// the block StreamData allocated, which is not copied.
class VEK_API EncodedMessage {
 public:
  EncodedMessage() = default;
  ~EncodedMessage();
  EncodedMessage(const EncodedMessage&) = delete;
  EncodedMessage& operator=(const EncodedMessage&) = delete;

  // Streams message (non-null). False, with nothing encoded, when a name is longer than a receiver
  // accepts.
  bool Encode(VEKThrMessage* message, int reserved);

  const char* Head() const { return m_head; }
  size_t HeadSize() const { return m_headSize; }
  const char* Tail() const { return m_tail; }
  size_t TailSize() const { return m_tailSize; }
  // Both pieces in one text. For tests and fuzzing.
  std::string Bytes() const;

 private:
  static constexpr size_t kInlineData = 2048;
  char m_head[kHeaderSize + kMaxClassName + kMaxLoadName + kInlineData];
  size_t m_headSize = 0;
  void* m_data = nullptr;  // StreamData's block, when the tail lies in it
  const char* m_tail = nullptr;
  size_t m_tailSize = 0;
};

// Where the reader takes its bytes from.
class WireSource {
 public:
  // Exactly length bytes into buffer; false when they cannot all be had.
  virtual bool ReceiveExactly(char* buffer, size_t length) = 0;

 protected:
  ~WireSource() = default;
};

enum class ReadStatus {
  kMessage,     // a message came back
  kRefused,     // its bytes were consumed but it could not be rebuilt: the stream is still in step
  kBroken,      // short read, oversized field or no memory: the stream is out of step
  kIncomplete,  // (MessageAssembler) the next message has not fully arrived yet
};

// Reads one message: the rebuilt message with one reference for the caller, or null with *status
// (when given) saying whether the stream is still usable. Nothing is allocated for a header that
// names an oversized field.
VEK_API VEKThrMessage* ReadMessage(WireSource& source, ReadStatus* status = nullptr);

// ReadMessage over size bytes at data; *consumed (when given) counts the bytes it took.
VEK_API VEKThrMessage* ReadMessageFromBytes(const void* data, size_t size, size_t* consumed = nullptr,
                                            ReadStatus* status = nullptr);

// ReadMessage over a connection (message_socket.cpp), for callers that must tell a refused message
// from a broken connection.
VEK_API VEKThrMessage* ReadMessageFromSocket(VEKSockets* socket, ReadStatus* status);

// A stream's bytes as they come, for a reader that must never wait for the rest of a message: the
// caller receives into Space what is there, Commits it, then takes every complete message with
// Next, in order. The buffer holds at least one message's start and grows only to the length its
// accepted header announces; it is freed with the object. Not thread-safe.
class VEK_API MessageAssembler {
 public:
  MessageAssembler() = default;
  ~MessageAssembler();
  MessageAssembler(const MessageAssembler&) = delete;
  MessageAssembler& operator=(const MessageAssembler&) = delete;

  // Room for the next receive (at least one byte), once Next answered kIncomplete; null when the
  // buffered header is refused or the room cannot be allocated (the stream is then broken).
  char* Space(size_t* room);
  // got bytes were received into Space.
  void Commit(size_t got);
  // The next complete message with one reference for the caller, or null with *status: kRefused
  // (consumed, go on), kIncomplete (receive more) or kBroken (a refused header: the stream is out
  // of step). Decodes as ReadMessage does.
  VEKThrMessage* Next(ReadStatus* status);
  // Bytes received and not yet taken by Next.
  size_t Buffered() const { return m_used - m_start; }
  // The buffer's size. For the tests.
  size_t Capacity() const { return m_capacity; }

 private:
  // What the buffer keeps between messages: small ones arrive many to one receive.
  static constexpr size_t kBaseCapacity = 16384;
  // The length of the message at m_start once its header is in (kHeaderSize before); 0 refused.
  size_t Needed() const;
  bool Reserve(size_t capacity);

  char* m_data = nullptr;
  size_t m_capacity = 0;
  size_t m_start = 0;  // where the next message begins
  size_t m_used = 0;   // end of the received bytes
};

// One receive without waiting from the connection into assembler: false when the peer ended its
// stream, the connection failed or the assembler refused its buffered header (the connection is
// then to be closed); true when bytes came or none were waiting.
VEK_API bool ReceiveAvailable(VEKSockets* socket, MessageAssembler& assembler);

// How many data blocks the readers allocated. For the tests.
VEK_API uint64_t WireDataAllocations();

}  // namespace vek::messaging
