// The RPC client: one new loop-back connection per request, kept open until the next one.
#include <new>

#include <veksys/netinfo.h>
#include <veksys/rpc.h>
#include <veksys/sockets.h>

#include "net/rpc_trace.h"
#include "net/rpc_wire.h"
#include "platform/net/peer_user.h"

namespace {

constexpr int kLastPort = 65535;

struct RpcClient {
  VEKSockets sockets;  // no handle, no connector
  int port = 0;
  vek::net::RpcBuffer buffer;
  unsigned int maxRecord = vek::net::RpcMaxRecordSize();
};

// The loop-back without a host is ::1 first, then 127.0.0.1; servers on "localhost" listen on
// 127.0.0.1 wherever localhost has it, so that is tried first instead of a refused ::1 each time.
// Any local user may listen on a loop-back port (on either family whenever the server is down):
// a server of another user counts as none, and is left before a byte of the request goes out.
bool ConnectToOwnServer(VEKSockets& sockets, unsigned short port) {
  sockets.SetOptions(VEKSocketOptionIPv4);
  if (sockets.Connect(port, nullptr) == VEKSockOK) {
    if (vek::platform::ServerIsSameUser(sockets.GetHandler())) return true;
    sockets.Close();
  }
  sockets.SetOptions(VEKSocketOptionAnyFamily);
  if (sockets.Connect(port, nullptr) != VEKSockOK) return false;
  if (vek::platform::ServerIsSameUser(sockets.GetHandler())) return true;
  sockets.Close();
  return false;
}

}  // namespace

void QELSysRpcClientNew(void** client, int port) {
  if (client == nullptr) return;
  auto* made = new (std::nothrow) RpcClient;
  if (made == nullptr) return;
  made->port = port;
  *client = made;
}

void QELSysRpcClientDelete(void** client) {
  if (client == nullptr) return;
  delete static_cast<RpcClient*>(*client);
  *client = nullptr;
}

int QELSysRpcClientRequest(void* client, QELSysRpcData* request, QELSysRpcData* answer) {
  if (client == nullptr || request == nullptr || answer == nullptr) return -1;
  auto* c = static_cast<RpcClient*>(client);
  // A port the unsigned short would wrap names another server.
  if (c->port < 0 || c->port > kLastPort) return -1;
  unsigned int size = 0;
  if (!vek::net::PrepareRpcRecord(c->buffer, *request, &size)) return -1;
  c->sockets.Close();
  if (!ConnectToOwnServer(c->sockets, static_cast<unsigned short>(c->port))) return -1;
  vek::net::TraceClientConnect(c->port);
  if (vek::net::SendRpcFrames(c->sockets, c->buffer, size) != 0) return -1;
  unsigned int announced = 0;
  const vek::net::RpcReceive got = vek::net::ReceiveRpcRecord(c->sockets, c->buffer, *answer, c->maxRecord, &announced);
  // An answer too large to take stays unread: the connection is of no further use.
  if (got == vek::net::RpcReceive::kRefused) c->sockets.Close();
  return got == vek::net::RpcReceive::kDone ? 0 : -1;
}

int QELSysRpcGetFreePortNumber() {
  QELSysNetstatInfo ports;
  return static_cast<int>(ports.GetLocalFreePort());
}
