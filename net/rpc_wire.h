// The RPC conversation on one connection, shared by client and server: a size frame (4-byte
// payload, the record's raw size little-endian) then the record frame, each way.
#pragma once

#include <veksys/rpc.h>
#include <veksys/sockets.h>

namespace vek::net {

// The largest record either side accepts: the QELSysRpcMaxData setting in bytes, 64 MiB when
// unset or unreadable.
unsigned int RpcMaxRecordSize();
// How long a server waits for a whole request on one connection: the QELSysRpcRequestTimeout
// setting in milliseconds, 5,000 when unset, 0 or unreadable.
unsigned int RpcRequestTimeoutMs();

// A buffer reused across exchanges; it grows to exactly the size asked for.
struct RpcBuffer {
  unsigned char* bytes = nullptr;
  unsigned int capacity = 0;

  RpcBuffer() = default;
  RpcBuffer(const RpcBuffer&) = delete;
  RpcBuffer& operator=(const RpcBuffer&) = delete;
  ~RpcBuffer();
  // False (no buffer, capacity 0) when the memory cannot be had.
  bool Reserve(unsigned int size);
};

// Writes record's raw form into buffer (grown as needed) and its size into *size: false
// without memory.
bool PrepareRpcRecord(RpcBuffer& buffer, QELSysRpcData& record, unsigned int* size);
// Sends the size frame and the record frame of a prepared record: 0, or -1.
int SendRpcFrames(VEKSockets& socket, const RpcBuffer& buffer, unsigned int size);

// How far receiving a record got.
enum class RpcReceive { kDone, kNoSizeFrame, kRefused, kFailed };

// Receives both frames into buffer and reads them into record. *size gets the announced size
// once the size frame arrived. A size above maxSize is refused before anything is allocated.
RpcReceive ReceiveRpcRecord(VEKSockets& socket, RpcBuffer& buffer, QELSysRpcData& record, unsigned int maxSize,
                            unsigned int* size);
// The same for a server, but the whole record must arrive within timeoutMs: a peer that sends
// nothing or too slowly gets kNoSizeFrame or kFailed then.
RpcReceive ReceiveRpcRecordWithin(VEKSockets& socket, RpcBuffer& buffer, QELSysRpcData& record, unsigned int maxSize,
                                   unsigned int timeoutMs, unsigned int* size);

}  // namespace vek::net
