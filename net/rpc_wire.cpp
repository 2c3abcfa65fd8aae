// Frames of the RPC conversation and the record buffer.
#include "net/rpc_wire.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/system/environ.h"

namespace vek::net {

namespace {

constexpr char kMaxDataSetting[] = "QELSysRpcMaxData";
constexpr unsigned int kDefaultMaxRecord = 64u << 20;
constexpr unsigned int kSizeFrame = 4;

void PutLittle32(unsigned char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetLittle32(const unsigned char* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
  return v;
}

}  // namespace

unsigned int RpcMaxRecordSize() {
  const unsigned long long value = vek::platform::EnvironmentCount(kMaxDataSetting, kDefaultMaxRecord);
  return value > UINT32_MAX ? UINT32_MAX : static_cast<unsigned int>(value);
}

RpcBuffer::~RpcBuffer() { std::free(bytes); }

bool RpcBuffer::Reserve(unsigned int size) {
  if (size <= capacity) return true;
  std::free(bytes);
  bytes = static_cast<unsigned char*>(std::malloc(size));
  capacity = bytes != nullptr ? size : 0;
  return bytes != nullptr;
}

bool PrepareRpcRecord(RpcBuffer& buffer, QELSysRpcData& record, unsigned int* size) {
  record.GetToRawData(nullptr, size);
  if (!buffer.Reserve(*size)) return false;
  record.GetToRawData(buffer.bytes, nullptr);
  return true;
}

int SendRpcFrames(VEKSockets& socket, const RpcBuffer& buffer, unsigned int size) {
  unsigned char sizeFrame[kSizeFrame];
  PutLittle32(sizeFrame, size);
  if (socket.Send(sizeFrame, kSizeFrame) != VEKSockOK) return -1;
  return socket.Send(buffer.bytes, size) == VEKSockOK ? 0 : -1;
}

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
  if (announced > maxSize) return RpcReceive::kRefused;
  if (!buffer.Reserve(announced)) return RpcReceive::kFailed;
  if (socket.Receive(buffer.bytes, buffer.capacity, &length) != VEKSockOK || length != announced)
    return RpcReceive::kFailed;
  return record.SetFromRawData(buffer.bytes, announced) == 0 ? RpcReceive::kDone : RpcReceive::kFailed;
}

}  // namespace vek::net
