// Frames of the RPC conversation and the record buffer.
#include "net/rpc_wire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/net/sockets.h"
#include "platform/system/environ.h"

namespace vek::net {

namespace {

constexpr char kMaxDataSetting[] = "QELSysRpcMaxData";
// 64 MiB, that is 67108864 bytes.
constexpr unsigned int kDefaultMaxRecord = 64u << 20;
constexpr char kRequestTimeoutSetting[] = "QELSysRpcRequestTimeout";
constexpr unsigned int kDefaultRequestTimeoutMs = 5000;
constexpr unsigned int kSizeFrame = 4;
constexpr size_t kMaxChunk = 65535;

// The announced record size travels little-endian, while the length in front of each frame is
// big-endian, hence the two readers below.
void PutLittle32(unsigned char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetLittle32(const unsigned char* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
  return v;
}

uint32_t GetBig32(const unsigned char* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | in[i];
  return v;
}

// A decimal setting, capped at UINT32_MAX; fallback when unset or unreadable.
unsigned int UnsignedSetting(const char* name, unsigned int fallback) {
  const unsigned long long value = vek::platform::EnvironmentCount(name, fallback);
  return value > UINT32_MAX ? UINT32_MAX : static_cast<unsigned int>(value);
}

using Clock = std::chrono::steady_clock;

// Reads exactly length bytes before the deadline: false at the deadline, at the end of the
// stream or on a failure. Waits are bounded by what is left, so a peer sending a byte now and
// then cannot stretch them.
bool ReadBy(int socket, unsigned char* out, size_t length, Clock::time_point deadline) {
  size_t done = 0;
  while (done < length) {
    // Recomputed on each pass, so interrupted or partial reads use up the same allowance. Less
    // than a millisecond rounds down to 0 and counts as expired.
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    bool ready = false;
    const int polled = vek::platform::PollReadable(&socket, 1, static_cast<int>(std::min<long long>(left, INT_MAX)), &ready);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const size_t chunk = std::min(length - done, kMaxChunk);
    // The receive does not wait: if the data reported by the poll is gone, EAGAIN leads back to
    // the poll, where the deadline still holds.
    const int got = vek::platform::ReceiveSome(socket, out + done, static_cast<int>(chunk), vek::platform::kReceiveNoWait);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      return false;
    }
  }
  return true;
}

}  // namespace

unsigned int RpcMaxRecordSize() { return UnsignedSetting(kMaxDataSetting, kDefaultMaxRecord); }

unsigned int RpcRequestTimeoutMs() {
  const unsigned int value = UnsignedSetting(kRequestTimeoutSetting, kDefaultRequestTimeoutMs);
  // Zero and values beyond INT_MAX fall back to 5000 ms, so the setting cannot switch the time-out
  // off.
  return value == 0 || value > INT_MAX ? kDefaultRequestTimeoutMs : value;
}

RpcBuffer::~RpcBuffer() { std::free(bytes); }

// The buffer only grows, and growing discards its contents, so reserve before filling. After a
// failed allocation the capacity is 0, and a later call starts afresh.
bool RpcBuffer::Reserve(unsigned int size) {
  if (size <= capacity) return true;
  std::free(bytes);
  bytes = static_cast<unsigned char*>(std::malloc(size));
  capacity = bytes != nullptr ? size : 0;
  return bytes != nullptr;
}

// Measures first, then writes, so the record must not change in between. The size pointer must not
// be null, and it is set even when the reservation fails.
bool PrepareRpcRecord(RpcBuffer& buffer, QELSysRpcData& record, unsigned int* size) {
  record.GetToRawData(nullptr, size);
  if (!buffer.Reserve(*size)) return false;
  record.GetToRawData(buffer.bytes, nullptr);
  return true;
}

// Sends two frames: four bytes holding the record size, then the record. A failure in the first
// keeps the second from being sent.
int SendRpcFrames(VEKSockets& socket, const RpcBuffer& buffer, unsigned int size) {
  unsigned char sizeFrame[kSizeFrame];
  PutLittle32(sizeFrame, size);
  if (socket.Send(sizeFrame, kSizeFrame) != VEKSockOK) return -1;
  return socket.Send(buffer.bytes, size) == VEKSockOK ? 0 : -1;
}

// Waits through Receive without a deadline of its own. The size is written only once a proper size
// frame has arrived.
RpcReceive ReceiveRpcRecord(VEKSockets& socket, RpcBuffer& buffer, QELSysRpcData& record, unsigned int maxSize,
                            unsigned int* size) {
  unsigned char sizeFrame[kSizeFrame] = {};
  unsigned int length = 0;
  // A size frame of another length is no size frame: reading a shorter one would leave bytes
  // of the announced size unset.
  if (socket.Receive(sizeFrame, kSizeFrame, &length) != VEKSockOK || length != kSizeFrame)
    return RpcReceive::kNoSizeFrame;
  const uint32_t announced = GetLittle32(sizeFrame);
  *size = announced;
  // Checked before reserving, so an excessive announcement costs no memory. The record itself
  // stays unread on the connection.
  if (announced > maxSize) return RpcReceive::kRefused;
  if (!buffer.Reserve(announced)) return RpcReceive::kFailed;
  // A reused buffer may be larger than this record, so the received length is compared with the
  // announced one.
  if (socket.Receive(buffer.bytes, buffer.capacity, &length) != VEKSockOK || length != announced)
    return RpcReceive::kFailed;
  return record.SetFromRawData(buffer.bytes, announced) == 0 ? RpcReceive::kDone : RpcReceive::kFailed;
}

// Reads the socket directly so that a time limit covers the whole record. A record of 13 bytes
// arrives as 00 00 00 04, 0D 00 00 00, 00 00 00 0D and then the 13 bytes, 25 in all.
RpcReceive ReceiveRpcRecordWithin(VEKSockets& socket, RpcBuffer& buffer, QELSysRpcData& record, unsigned int maxSize,
                                   unsigned int timeoutMs, unsigned int* size) {
  // One deadline serves all the reads below; time spent on the size frame is missing for the
  // record.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const int fd = socket.GetHandler();
  // The frames as Receive reads them: a big-endian length, then that many bytes.
  unsigned char head[kSizeFrame];
  // The same four bytes are used twice: first for the frame length, which must be 4, then for the
  // announced size.
  if (!ReadBy(fd, head, sizeof head, deadline) || GetBig32(head) != kSizeFrame ||
      !ReadBy(fd, head, sizeof head, deadline))
    return RpcReceive::kNoSizeFrame;
  const uint32_t announced = GetLittle32(head);
  *size = announced;
  if (announced > maxSize) return RpcReceive::kRefused;
  if (!buffer.Reserve(announced)) return RpcReceive::kFailed;
  unsigned char length[kSizeFrame];
  // The second frame's length must repeat the announced size, for which the buffer was reserved,
  // so the read that follows fits.
  if (!ReadBy(fd, length, sizeof length, deadline) || GetBig32(length) != announced ||
      !ReadBy(fd, buffer.bytes, announced, deadline))
    return RpcReceive::kFailed;
  return record.SetFromRawData(buffer.bytes, announced) == 0 ? RpcReceive::kDone : RpcReceive::kFailed;
}

}  // namespace vek::net
