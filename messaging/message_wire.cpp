// Encoding and decoding of the message wire form; rebuilding goes through the message factories.
#include "messaging/message_wire.h"

#include <veksys/thrmessage.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "messaging/message_rebuild.h"
#include "net/socket_records.h"
#include "platform/system/environ.h"

namespace vek::messaging {

namespace {

std::atomic<uint64_t> g_dataAllocations{0};

void Put16(unsigned char* out, uint16_t value) {
  out[0] = static_cast<unsigned char>(value >> 8);
  out[1] = static_cast<unsigned char>(value);
}

void Put32(unsigned char* out, uint32_t value) {
  Put16(out, static_cast<uint16_t>(value >> 16));
  Put16(out + 2, static_cast<uint16_t>(value));
}

uint16_t Get16(const unsigned char* in) { return static_cast<uint16_t>((in[0] << 8) | in[1]); }
uint32_t Get32(const unsigned char* in) { return (uint32_t{Get16(in)} << 16) | Get16(in + 2); }

void SetStatus(ReadStatus* status, ReadStatus value) {
  if (status) *status = value;
}

class ByteSource final : public WireSource {
 public:
  ByteSource(const void* data, size_t size) : m_data(static_cast<const char*>(data)), m_size(size) {}
  bool ReceiveExactly(char* buffer, size_t length) override {
    if (length > m_size - m_used) {
      m_used = m_size;  // a short read takes what is left, as a socket would
      return false;
    }
    std::memcpy(buffer, m_data + m_used, length);
    m_used += length;
    return true;
  }
  size_t Used() const { return m_used; }

 private:
  const char* m_data;
  size_t m_size;
  size_t m_used = 0;
};

}  // namespace

void EncodeHeader(const WireHeader& header, unsigned char* out) {
  Put16(out, header.version);
  Put16(out + 2, header.reserved);
  Put16(out + 4, header.loadLength);
  Put16(out + 6, header.classLength);
  Put32(out + 8, header.dataLength);
  Put32(out + 12, header.reserved2);
}

WireHeader DecodeHeader(const unsigned char* in) {
  WireHeader header;
  header.version = Get16(in);
  header.reserved = Get16(in + 2);
  header.loadLength = Get16(in + 4);
  header.classLength = Get16(in + 6);
  header.dataLength = Get32(in + 8);
  header.reserved2 = Get32(in + 12);
  return header;
}

uint32_t MaxDataLength() {
  unsigned long long value = 0;
  if (!vek::platform::GetEnvironmentDecimal(kMaxDataSetting, &value)) return kDefaultMaxData;
  // Unstream takes an int length.
  return value > INT_MAX ? uint32_t{INT_MAX} : static_cast<uint32_t>(value);
}

EncodedMessage::~EncodedMessage() { std::free(m_data); }

bool EncodedMessage::Encode(VEKThrMessage* message, int reserved) {
  const char* className = message->IsA();
  const char* loadName = message->GetLoadName();
  const size_t classLength = className ? std::strlen(className) : 0;
  const size_t loadLength = loadName ? std::strlen(loadName) : 0;
  if (classLength > kMaxClassName || loadLength > kMaxLoadName) return false;

  void* data = nullptr;
  int length = 0;
  message->Stream(&data, &length);
  // A class that cannot travel (or streams nonsense) goes without data.
  if (length <= 0 || data == nullptr) {
    std::free(data);
    data = nullptr;
    length = 0;
  }

  WireHeader header;
  message->GetVersion(header.version);
  header.loadLength = static_cast<uint16_t>(loadLength);
  header.classLength = static_cast<uint16_t>(classLength);
  header.dataLength = static_cast<uint32_t>(length);
  header.reserved2 = static_cast<uint32_t>(reserved);
  EncodeHeader(header, reinterpret_cast<unsigned char*>(m_head));
  size_t at = kHeaderSize;
  if (classLength) std::memcpy(m_head + at, className, classLength);
  at += classLength;
  if (loadLength) std::memcpy(m_head + at, loadName, loadLength);
  at += loadLength;

  std::free(m_data);
  m_data = nullptr;
  m_tail = nullptr;
  m_tailSize = 0;
  const size_t size = static_cast<size_t>(length);
  // The socket sends at most kMaxChunk bytes per system call: the data's remainder modulo that
  // rides in the head, so the tail takes whole calls only.
  size_t inlined = size <= kInlineData ? size : size % vek::net::kMaxChunk;
  if (inlined > kInlineData) inlined = 0;
  if (inlined) std::memcpy(m_head + at, data, inlined);
  at += inlined;
  if (inlined == size) {
    std::free(data);
  } else {
    m_data = data;
    m_tail = static_cast<const char*>(data) + inlined;
    m_tailSize = size - inlined;
  }
  m_headSize = at;
  return true;
}

std::string EncodedMessage::Bytes() const {
  std::string bytes(m_head, m_headSize);
  if (m_tailSize) bytes.append(Tail(), m_tailSize);
  return bytes;
}

size_t MessageLength(const WireHeader& header) {
  // Every bound is checked before anything is read or allocated: a peer picks these numbers.
  if (header.classLength > kMaxClassName || header.loadLength > kMaxLoadName) return 0;
  if (header.dataLength > MaxDataLength()) return 0;
  return kHeaderSize + header.classLength + header.loadLength + size_t{header.dataLength};
}

namespace {

// Rebuilds the message whose header was accepted from its body, complete in memory: the class
// name, the load name and the data, as they came. The one decoder of every reader.
VEKThrMessage* DecodeBody(const WireHeader& header, const char* body, ReadStatus* status) {
  char names[kMaxClassName + 1 + kMaxLoadName + 1];
  char* className = names;
  char* loadName = names + header.classLength + 1;
  std::memcpy(className, body, header.classLength);
  className[header.classLength] = '\0';
  std::memcpy(loadName, body + header.classLength, header.loadLength);
  loadName[header.loadLength] = '\0';
  const char* data = header.dataLength ? body + header.classLength + header.loadLength : nullptr;
  VEKThrMessage* message =
      RebuildMessage(className, loadName, data, static_cast<int>(header.dataLength), header.version);
  SetStatus(status, message ? ReadStatus::kMessage : ReadStatus::kRefused);
  return message;
}

}  // namespace

VEKThrMessage* ReadMessage(WireSource& source, ReadStatus* status) {
  SetStatus(status, ReadStatus::kBroken);
  unsigned char head[kHeaderSize];
  if (!source.ReceiveExactly(reinterpret_cast<char*>(head), sizeof head)) return nullptr;
  const WireHeader header = DecodeHeader(head);
  const size_t length = MessageLength(header);
  if (length == 0) return nullptr;

  // Names and data arrive in one receive: into the data block when there is data, else on the
  // stack.
  const size_t total = length - kHeaderSize;
  char stackNames[kMaxClassName + kMaxLoadName];
  char* block = stackNames;
  if (header.dataLength) {
    block = static_cast<char*>(std::malloc(total));
    if (!block) return nullptr;
    g_dataAllocations.fetch_add(1, std::memory_order_relaxed);
  }
  VEKThrMessage* message = nullptr;
  if (total == 0 || source.ReceiveExactly(block, total)) message = DecodeBody(header, block, status);
  if (block != stackNames) std::free(block);
  return message;
}

MessageAssembler::~MessageAssembler() { std::free(m_data); }

size_t MessageAssembler::Needed() const {
  if (Buffered() < kHeaderSize) return kHeaderSize;
  return MessageLength(DecodeHeader(reinterpret_cast<const unsigned char*>(m_data + m_start)));
}

bool MessageAssembler::Reserve(size_t capacity) {
  if (capacity == m_capacity) return true;
  void* grown = std::realloc(m_data, capacity);
  if (grown == nullptr) return capacity < m_capacity;  // a buffer that cannot shrink still serves
  if (capacity > kBaseCapacity) g_dataAllocations.fetch_add(1, std::memory_order_relaxed);
  m_data = static_cast<char*>(grown);
  m_capacity = capacity;
  return true;
}

char* MessageAssembler::Space(size_t* room) {
  const size_t needed = Needed();
  if (needed == 0) return nullptr;
  // The partial message moves to the front once per message, so a long one is never moved again.
  if (m_start > 0) {
    std::memmove(m_data, m_data + m_start, Buffered());
    m_used -= m_start;
    m_start = 0;
  }
  // Grown to the announced message only; a buffer grown for an earlier long one goes back to
  // the base size.
  if (!Reserve(needed > kBaseCapacity ? needed : kBaseCapacity)) return nullptr;
  if (m_used >= m_capacity) return nullptr;  // a complete message is still to be taken
  *room = m_capacity - m_used;
  return m_data + m_used;
}

void MessageAssembler::Commit(size_t got) {
  m_used += got <= m_capacity - m_used ? got : m_capacity - m_used;
}

VEKThrMessage* MessageAssembler::Next(ReadStatus* status) {
  SetStatus(status, ReadStatus::kIncomplete);
  if (Buffered() < kHeaderSize) return nullptr;
  const WireHeader header = DecodeHeader(reinterpret_cast<const unsigned char*>(m_data + m_start));
  const size_t length = MessageLength(header);
  if (length == 0) {
    SetStatus(status, ReadStatus::kBroken);
    return nullptr;
  }
  if (Buffered() < length) return nullptr;
  VEKThrMessage* message = DecodeBody(header, m_data + m_start + kHeaderSize, status);
  m_start += length;
  if (m_start == m_used) {
    m_start = m_used = 0;
    // A connection that sent one long message does not keep its buffer while it is quiet.
    if (m_capacity > kBaseCapacity) Reserve(kBaseCapacity);
  }
  return message;
}

VEKThrMessage* ReadMessageFromBytes(const void* data, size_t size, size_t* consumed, ReadStatus* status) {
  ByteSource source(data, size);
  VEKThrMessage* message = ReadMessage(source, status);
  if (consumed) *consumed = source.Used();
  return message;
}

uint64_t WireDataAllocations() { return g_dataAllocations.load(std::memory_order_relaxed); }

}  // namespace vek::messaging
