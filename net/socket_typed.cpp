// The typed operators: numbers and texts as frames (binary mode) or as separator-ended text
// fields (stringified mode).
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <veksys/sockets.h>

#include "net/socket_records.h"
#include "platform/text/format.h"

using vek::net::kFieldSize;
using vek::net::TraceInfo;

namespace {

bool Stringified(const vek::net::ConnectionRecord* record) {
  return record != nullptr && record->mode == vek::net::kStringified;
}

// A number formatted into the fixed field buffer.
struct NumberText {
  char text[kFieldSize];
  NumberText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vek::platform::FormatV(text, sizeof text, format, args);
    va_end(args);
  }
};

}  // namespace

// The number text and its separator in the fixed field buffer. A text too long for the field
// (a huge double) is cut before the separator, so the peer's next field still starts in step.
int VEKSockets::SendStringified(const char* text) {
  char field[kFieldSize] = {};
  size_t length = std::strlen(text);
  if (length > kFieldSize - 2) length = kFieldSize - 2;
  std::memcpy(field, text, length);
  field[length] = m_record->separator;
  return BasicSend(field, static_cast<unsigned int>(length + 1));
}

// Reads one field byte by byte until the separator or 63 characters; without a separator the
// 64th byte is consumed and dropped. Failures end the field and are not reported.
int VEKSockets::ReceiveField(char* field) {
  std::memset(field, 0, kFieldSize);
  if (m_record == nullptr) return 0;
  for (unsigned int i = 0; i < kFieldSize; ++i) {
    char c = 0;
    if (BasicReceive(&c, 1, 0) != VEKSockOK) break;
    if (c == m_record->separator) break;
    if (i < kFieldSize - 1) field[i] = c;
  }
  TraceInfo("VEKSockets::StringifiedReceive (Buff=<%s>)", field);
  return 0;
}

VEKSockets& VEKSockets::operator<<(int value) {
  TraceInfo("VEKSockets::<< (int=<%d>)", value);
  const uint32_t wire = vek::net::ToNetwork32(static_cast<uint32_t>(value));
  Stringified(m_record) ? SendStringified(NumberText("%i", value).text) : Send(&wire, sizeof wire);
  return *this;
}

VEKSockets& VEKSockets::operator<<(float value) {
  TraceInfo("VEKSockets::<< (float=<%f>)", static_cast<double>(value));
  Stringified(m_record) ? SendStringified(NumberText("%f", static_cast<double>(value)).text) : Send(&value, sizeof value);
  return *this;
}

VEKSockets& VEKSockets::operator<<(double value) {
  TraceInfo("VEKSockets::<< (double=<%f>)", value);
  Stringified(m_record) ? SendStringified(NumberText("%.9f", value).text) : Send(&value, sizeof value);
  return *this;
}

VEKSockets& VEKSockets::operator<<(const char* text) {
  TraceInfo("VEKSockets::<< (const char*=<%p>)", text);
  // A null text goes out as the empty text, so the peer's read stays in step.
  if (text == nullptr) text = "";
  const size_t length = std::strlen(text);
  if (Stringified(m_record)) {
    if (SendStringified(NumberText("%i", static_cast<int>(length)).text) == VEKSockOK && BasicSend(text, static_cast<unsigned int>(length)) == VEKSockOK)
      BasicSend(&m_record->separator, 1);
  } else {
    Send(text, static_cast<unsigned int>(length + 1));
  }
  return *this;
}

VEKSockets& VEKSockets::operator>>(int& value) {
  TraceInfo("VEKSockets::>> (int=<%d>)", value);
  if (Stringified(m_record)) {
    char field[kFieldSize];
    ReceiveField(field);
    value = std::atoi(field);
    return *this;
  }
  uint32_t wire = 0;
  unsigned int length = 0;
  const int rc = Receive(&wire, sizeof wire, &length);
  value = rc == VEKSockOK && length == sizeof wire ? static_cast<int>(vek::net::ToNetwork32(wire)) : 0;
  return *this;
}

// A float or double: one field through atof, or a frame of exactly its size (a failure leaves
// the target unchanged).
template <typename Real>
bool VEKSockets::ReceiveReal(Real& value) {
  if (Stringified(m_record)) {
    char field[kFieldSize];
    ReceiveField(field);
    value = static_cast<Real>(std::atof(field));
    return true;
  }
  Real wire = 0;
  unsigned int length = 0;
  if (Receive(&wire, sizeof wire, &length) != VEKSockOK || length != sizeof wire) return false;
  value = wire;
  return true;
}

VEKSockets& VEKSockets::operator>>(float& value) {
  TraceInfo("VEKSockets::>> (float=<%f>)", static_cast<double>(value));
  ReceiveReal(value);
  return *this;
}

VEKSockets& VEKSockets::operator>>(double& value) {
  TraceInfo("VEKSockets::>> (double=<%f>)", value);
  ReceiveReal(value);
  return *this;
}

VEKSockets& VEKSockets::operator>>(char* text) {
  TraceInfo("VEKSockets::>> (const char*=<%p>)", text);
  if (m_record == nullptr || text == nullptr) return *this;
  const unsigned int capacity = m_record->textCapacity;
  if (Stringified(m_record)) {
    char field[kFieldSize];
    ReceiveField(field);
    const int announced = std::atoi(field);
    const unsigned int total = announced > 0 ? static_cast<unsigned int>(announced) : 0u;
    const unsigned int kept = total < capacity ? total : capacity - 1;
    if (kept > 0 && BasicReceive(text, kept, 0) != VEKSockOK) {
      text[0] = '\0';
      return *this;
    }
    text[kept] = '\0';
    // What does not fit is consumed, so the stream stays in step with the peer.
    for (unsigned int rest = total - kept; rest > 0;) {
      char scratch[kFieldSize];
      const unsigned int chunk = rest < sizeof scratch ? rest : static_cast<unsigned int>(sizeof scratch);
      if (BasicReceive(scratch, chunk, 0) != VEKSockOK) return *this;
      rest -= chunk;
    }
    char separator = 0;
    BasicReceive(&separator, 1, 0);
    return *this;
  }
  // The first look learns the frame's length; a frame above the capacity stays unread.
  unsigned int length = 0;
  int rc = Receive(text, 0, &length);
  if (rc == VEKSockOK) {
    text[0] = '\0';  // an empty frame, consumed by the look
    return *this;
  }
  if (rc != VEKSockFrameTooLong || length > capacity) return *this;
  rc = Receive(text, length, &length);
  // A frame without its NUL still ends as a text when there is room for one.
  if (rc == VEKSockOK && length < capacity && text[length - 1] != '\0') text[length] = '\0';
  return *this;
}
