// The RPC servers: one connection at a time on the caller's thread, each answered once and
// closed. Only peers of the server's own user are answered, and only a request that arrives
// whole within the time-out: a peer that holds its connection silent delays the others that long.
#include <cerrno>
#include <cstring>
#include <memory>

#include <veksys/rpc.h>
#include <veksys/sockets.h>

#include "net/rpc_trace.h"
#include "net/rpc_wire.h"
#include "platform/net/peer_user.h"

using vek::net::RpcReceive;

namespace {

constexpr int kBacklog = 10;
constexpr int kLastPort = 65535;
constexpr int kSelectTimeoutMs = 1000;
constexpr int kBreakFlag = -1;
constexpr int kBreakAction = 1;
constexpr char kBreakMessage[] = "-b-";
constexpr char kBreakAnswer[] = "-ok-";

struct ServerState {
  explicit ServerState(QELSysTrace* channel) : trace(channel) {}
  QELSysTrace* trace;
  QELSysRpcData request;
  QELSysRpcData answer;
  vek::net::RpcBuffer buffer;
  unsigned int maxRecord = vek::net::RpcMaxRecordSize();
  unsigned int requestTimeoutMs = vek::net::RpcRequestTimeoutMs();
  int breakFlag = 0;
};

// One conversation. The connection is closed by the caller whatever happens here.
template <typename Call>
void Exchange(ServerState& state, VEKSockets& connection, const Call& call) {
  QELSysTrace* trace = state.trace;
  // Any local user can reach a loop-back port: the peer's socket must be ours.
  if (!vek::platform::PeerIsSameUser(connection.GetHandler())) {
    if (trace != nullptr) trace->Warning("Connection of another user refused");
    return;
  }
  connection.SetOptions(VEKSocketOptionNoDelay);
  if (trace != nullptr) trace->Info("Starting socket exchange");
  unsigned int size = 0;
  const RpcReceive got = vek::net::ReceiveRpcRecordWithin(connection, state.buffer, state.request, state.maxRecord,
                                                          state.requestTimeoutMs, &size);
  if (got != RpcReceive::kNoSizeFrame && trace != nullptr) trace->Info("Size receive is %d", size);
  if (got != RpcReceive::kDone) return;
  call(&state.request, &state.answer, &state.breakFlag);
  if (trace != nullptr) trace->Info("Process called with break condition '%d'", state.breakFlag);
  unsigned int answerSize = 0;
  if (vek::net::PrepareRpcRecord(state.buffer, state.answer, &answerSize))
    vek::net::SendRpcFrames(connection, state.buffer, answerSize);
}

template <typename Call>
void Serve(int port, vek::net::RpcServerForm form, const Call& call) {
  // A port the unsigned short would wrap names another server's port.
  if (port < 0 || port > kLastPort) return;
  vek::net::RpcTraceUse channel(form);
  // Settings are read before the port opens: a client that reaches the server finds them fixed.
  ServerState state(channel.Trace());
  VEKSocketConnector connector(static_cast<unsigned short>(port), kBacklog, VEKSocketFamilyAny);
  if (connector.Declare("localhost") != VEKSockOK) return;
  if (state.trace != nullptr) {
    state.trace->Info("Socket connector declared (on port %d)", port);
    state.trace->Info("Time-out in second is %d", kSelectTimeoutMs / 1000);
  }
  for (;;) {
    errno = 0;
    const int timeout = kSelectTimeoutMs;
    const int ready = connector.Select(&timeout);
    if (ready < 0 && errno == EINTR) continue;
    // Select answers the number of ready listeners (at most two) or its own failure codes.
    if (ready < 0 || ready > 2) break;
    if (ready > 0) {
      VEKSockets* accepted = nullptr;
      if (connector.Accept(&accepted) != VEKSockOK) break;
      std::unique_ptr<VEKSockets> connection(accepted);
      Exchange(state, *connection, call);
    }
    if (state.breakFlag == kBreakFlag) break;
  }
}

}  // namespace

void QELSysRpcServerListen(int port, QELSysRpcCallback callback) {
  if (callback == nullptr) return;
  Serve(port, vek::net::RpcServerForm::kPlain,
        [callback](QELSysRpcData* request, QELSysRpcData* answer, int* flag) { callback(request, answer, flag); });
}

void QELSysRpcServerListen(int port, QELSysRpcUserCallback callback, void* user) {
  if (callback == nullptr) return;
  Serve(port, vek::net::RpcServerForm::kWithUser, [callback, user](QELSysRpcData* request, QELSysRpcData* answer,
                                                                    int* flag) { callback(request, answer, flag, user); });
}

void QELSysRpcDefaultBreakCallback(QELSysRpcData* request, QELSysRpcData* answer, int* breakFlag) {
  if (request == nullptr || answer == nullptr) return;
  const char* message = request->GetMessageW();
  if (request->GetAction() != kBreakAction || message == nullptr || std::strcmp(message, kBreakMessage) != 0) return;
  answer->Set(0, kBreakAnswer);
  if (breakFlag != nullptr) *breakFlag = kBreakFlag;
}

void QELSysRpcDefaultBreakCallback(QELSysRpcData* request, QELSysRpcData* answer, int* breakFlag, void*) {
  QELSysRpcDefaultBreakCallback(request, answer, breakFlag);
}
