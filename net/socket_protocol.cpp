// The connection's operations that hand connecting, sending, receiving and waiting to an
// external protocol object.
#include <veksys/sockets.h>

#include "net/socket_records.h"

using vek::net::TraceInfo;

namespace {

// Lets an external protocol object drive the connection, while the socket work stays behind
// Connect, BasicSend and Close. SetExternalProtocol stores the object in the connection record;
// the other operations take it from there and refuse to run without it. Connecting and sending put
// the request through the protocol's Check first, and receiving does so when it is given one. The
// protocol then steers through a flags word, which is read after its calls to decide whether to
// connect, write, stop or close.
constexpr int kProtocolHostSize = 257;

// The protocol's check of a request about to be used: 0, or 16420 with its answer in *result.
int CheckRequest(VEKISysSockProtocols* protocol, VEKISysSockProtocolRq* request, VEKSysSPResult* result) {
  const int checked = protocol->Check(request, VEKSysSPOperationUse);
  if (checked == 0) return VEKSockOK;
  *result = static_cast<VEKSysSPResult>(checked);
  return VEKSockProtocolRefused;
}

// The common start of sending and receiving: *protocol found, 0, or the refusal.
int FindProtocol(vek::net::ConnectionRecord* record, bool hasRequest, VEKISysSockProtocols** protocol) {
  // The order of the tests settles the answer when several things are missing: a null record comes
  // before a missing request, and that before a missing protocol.
  if (record == nullptr) return VEKSockNoRecord;
  if (!hasRequest) return VEKSockProtocolRefused;
  *protocol = record->protocol;
  return *protocol == nullptr ? VEKSockNoProtocol : VEKSockOK;
}

}  // namespace

int VEKSockets::SetExternalProtocol(VEKISysSockProtocols* protocol) {
  TraceInfo("VEKSockets::SetExternalProtocol");
  if (protocol == nullptr) return VEKSockNoProtocol;
  if (m_record == nullptr) return VEKSockNoRecord;
  // Setting the same protocol again is allowed and takes one more reference. Another one is
  // refused, so all references counted in the record belong to a single object.
  if (m_record->protocol != nullptr && m_record->protocol != protocol) return VEKSockProtocolAlreadySet;
  m_record->protocol = protocol;
  protocol->AddRef(1);
  ++m_record->protocolReferences;
  return VEKSockOK;
}

int VEKSockets::ConnectWithProtocol(VEKISysSockProtocolRq* request, VEKSysSPResult* result) {
  TraceInfo("VEKSockets::ConnectWithProtocol");
  VEKSysSPResult ignored;
  if (result == nullptr) result = &ignored;  // the caller may not want the protocol's answer
  *result = VEKSysSPResultOK;
  if (m_record == nullptr) return VEKSockNoRecord;
  if (m_record->handle != -1 || m_record->kind == vek::net::kAccepted) return VEKSockAlreadyConnected;
  if (request == nullptr) return VEKSockProtocolRefused;
  VEKISysSockProtocols* protocol = m_record->protocol;
  if (protocol == nullptr) return VEKSockNoProtocol;
  if (const int refused = CheckRequest(protocol, request, result); refused != VEKSockOK) return refused;
  int flags = 0;
  char host[kProtocolHostSize] = {};
  unsigned short port = 0;
  if (const int prepared = protocol->PreConnect(this, request, &flags, host, &port); prepared != 0) {
    *result = static_cast<VEKSysSPResult>(prepared);
    return VEKSockProtocolRefused;
  }
  // PreConnect is not told the size of host, so it must keep within the 257 bytes; a name that
  // fills them without a NUL is ended here at 256 characters.
  host[kProtocolHostSize - 1] = '\0';
  if ((flags & VEKSysSPFlagConnect) != 0) {
    // PostConnect does not run after a failed Connect, and *result stays VEKSysSPResultOK: only
    // the return value tells of the failure.
    if (const int connected = Connect(port, host); connected != VEKSockOK) return connected;
  } else {
    m_record->state = VEKSockStateConnected;  // connected through the protocol, without a socket
  }
  const int finished = protocol->PostConnect(this, request, &flags);
  if ((flags & VEKSysSPFlagClose) != 0) Close();
  if (finished != 0) {
    *result = static_cast<VEKSysSPResult>(finished);
    return VEKSockProtocolRefused;
  }
  return m_record->state != VEKSockStateConnected ? VEKSockConnectFailed : VEKSockOK;
}

int VEKSockets::SendWithProtocol(VEKISysSockProtocolRq* request, VEKSysSPResult* result) {
  TraceInfo("VEKSockets::SendWithProtocol");
  VEKSysSPResult ignored;
  if (result == nullptr) result = &ignored;  // the caller may not want the protocol's answer
  *result = VEKSysSPResultOK;
  VEKISysSockProtocols* protocol = nullptr;
  if (const int missing = FindProtocol(m_record, request != nullptr, &protocol); missing != VEKSockOK) return missing;
  if (const int refused = CheckRequest(protocol, request, result); refused != VEKSockOK) return refused;
  int flags = 0;
  void* buffer = nullptr;
  unsigned int length = 0;
  void* data = nullptr;
  const int started = protocol->StartSend(this, request, &flags, &buffer, &length, &data);
  int answer = started;
  int written = VEKSockOK;
  int pass = 1;
  // Each pass writes what the last protocol call left in buffer, then asks Send for more. If
  // StartSend sets the write flag and Send in pass 1 adds the done flag, the second piece still
  // goes out in pass 2 and the loop stops there. Flags carry over between passes, so the protocol
  // must clear the write flag when it has nothing to write.
  for (;; ++pass) {
    if ((flags & VEKSysSPFlagWrite) != 0) {
      const int rc = BasicSend(buffer, length);
      if (rc != VEKSockOK) {
        written = rc;
        flags |= VEKSysSPFlagWriteFailed;
      }
    }
    if ((flags & VEKSysSPFlagDone) != 0 || answer != 0 || written != VEKSockOK) break;
    answer = protocol->Send(this, request, &flags, &buffer, &length, &data, pass);
    if (answer != 0) flags |= VEKSysSPFlagSendFailed;
  }
  const int passes = pass;  // the pass the loop stopped in is counted
  // EndSend and ReleaseData run after a failure too, even one of StartSend, so the protocol can
  // give back what it holds. ReleaseData comes last because EndSend still receives buffer and
  // data.
  const int ended = protocol->EndSend(this, request, &flags, &buffer, &length, &data, passes);
  if ((flags & VEKSysSPFlagClose) != 0) Close();
  protocol->ReleaseData(flags, &buffer, &data, passes);
  // A BasicSend error is returned only if the protocol reported no failure of its own; otherwise
  // the protocol's failure hides it.
  if (started == 0 && answer == 0 && ended == 0) return written;
  *result = VEKSysSPResultFailed;
  return VEKSockProtocolSendFailed;
}

int VEKSockets::ReceiveWithProtocol(VEKISysSockProtocolRq** request, VEKSysSPResult* result) {
  TraceInfo("VEKSockets::ReceiveWithProtocol");
  VEKSysSPResult ignored;
  if (result == nullptr) result = &ignored;  // the caller may not want the protocol's answer
  *result = VEKSysSPResultOK;
  VEKISysSockProtocols* protocol = nullptr;
  if (const int missing = FindProtocol(m_record, request != nullptr, &protocol); missing != VEKSockOK) return missing;
  if (*request != nullptr) {
    if (const int refused = CheckRequest(protocol, *request, result); refused != VEKSockOK) return refused;
  }
  int flags = 0;
  int status = 0;
  const int answer = protocol->Receive(this, request, &flags, &status);
  if ((flags & VEKSysSPFlagClose) != 0) Close();
  if (answer != 0) *result = static_cast<VEKSysSPResult>(answer);
  // The status is whatever the protocol wrote, or 0 if it wrote nothing. Its answer goes only to
  // *result, so a caller has to look at both.
  return status;
}

int VEKSockets::WaitWithProtocol(int timeoutMs, VEKISysSockProtocolRq* request) {
  VEKISysSockProtocols* protocol = m_record != nullptr ? m_record->protocol : nullptr;
  TraceInfo("VEKSockets::WaitWithProtocol (Timeout=<%d>, Proto=<%p>)", timeoutMs, protocol);
  if (protocol == nullptr || protocol->CheckPolicy(VEKSysSPPolicyOwnWait) != 0) return VEKSockNoRecord;
  switch (protocol->Wait(timeoutMs, request, this)) {
    case VEKSysSPResultOK: return VEKSockOK;
    case VEKSysSPResultFailed: return VEKSockNotConnected;
    case VEKSysSPResultTimeOut: return VEKSockTimeOut;
    default: return VEKSockNoRecord;
  }
}

VEKSysSPResult VEKSockets::ExtOperation(VEKISysSockProtocolRq* request, int operation, void* data) {
  TraceInfo("VEKSockets::ExtOperation");
  if (m_record == nullptr || m_record->protocol == nullptr) return VEKSysSPResultNoProtocol;
  return m_record->protocol->Operate(request, operation, data);
}

const char* VEKSockets::GetExternalProtocolId() {
  TraceInfo("VEKSockets::GetExternalProtocolId");
  if (m_record == nullptr || m_record->protocol == nullptr) return nullptr;
  return m_record->protocol->GetProtocolId();
}
