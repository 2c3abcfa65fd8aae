// External socket protocols: an object that runs its own protocol over a VEKSockets connection
// (how to connect, what to send in passes, how to parse what arrives, how to wait).
#pragma once

#include <veksys/export.h>

class VEKSockets;

// What a request is checked for; the connection checks every request with VEKSysSPOperationUse.
enum VEKSysSPOperation : int {
  VEKSysSPOperationNone = 0,
  VEKSysSPOperationQuery = 1,
  VEKSysSPOperationUse = 2,
};

// Policies a connection asks a protocol about: whether plain waiting on the socket is refused
// (2), and whether the protocol takes over waiting (4).
enum VEKSysSPPolicy : int {
  VEKSysSPPolicyNone = 0,
  VEKSysSPPolicyNoPlainWait = 2,
  VEKSysSPPolicyOwnWait = 4,
};

// A protocol's answers; Wait answers 0 ready, 1 closed, 4 time-out.
enum VEKSysSPResult : int {
  VEKSysSPResultOK = 0,
  VEKSysSPResultFailed = 1,
  VEKSysSPResultNoProtocol = 3,
  VEKSysSPResultTimeOut = 4,
};

// Bits of the flags word that a protocol and the connection both read and set.
enum VEKSysSPFlag : int {
  VEKSysSPFlagDone = 1,           // stop sending
  VEKSysSPFlagWrite = 2,          // write the buffer now
  VEKSysSPFlagClose = 4,          // close the connection once the operation ends
  VEKSysSPFlagConnect = 8,        // PreConnect: open a TCP connection to the host and port
  VEKSysSPFlagWriteFailed = 0x10000000,
  VEKSysSPFlagSendFailed = 0x20000000,
};

// A request of an external protocol.
class VEKISysSockProtocolRq {
 public:
  virtual const char* GetProtocolId() = 0;

 protected:
  ~VEKISysSockProtocolRq() = default;
};

// The external protocol, in slot order. A connection holds one reference per SetExternalProtocol
// (AddRef(1)) and gives each back with Release(1) when it is destroyed. Calls come on the thread
// that runs the connection's operation.
class VEKISysSockProtocols {
 public:
  virtual const char* GetProtocolId() = 0;
  // 0 when request belongs to this protocol.
  virtual int Check(VEKISysSockProtocolRq* request, VEKSysSPOperation operation) = 0;
  virtual int StartSend(VEKSockets* connection, VEKISysSockProtocolRq* request, int* flags, void** buffer,
                        unsigned int* length, void** data) = 0;
  virtual int Send(VEKSockets* connection, VEKISysSockProtocolRq* request, int* flags, void** buffer,
                   unsigned int* length, void** data, int pass) = 0;
  virtual int EndSend(VEKSockets* connection, VEKISysSockProtocolRq* request, int* flags, void** buffer,
                      unsigned int* length, void** data, int passes) = 0;
  virtual int ReleaseData(int flags, void** buffer, void** data, int passes) = 0;
  // *status becomes the result of ReceiveWithProtocol.
  virtual int Receive(VEKSockets* connection, VEKISysSockProtocolRq** request, int* flags, int* status) = 0;
  // host is a zeroed buffer of 257 characters, *port 0.
  virtual int PreConnect(VEKSockets* connection, VEKISysSockProtocolRq* request, int* flags, char* host,
                         unsigned short* port) = 0;
  virtual int PostConnect(VEKSockets* connection, VEKISysSockProtocolRq* request, int* flags) = 0;
  virtual int Close(VEKSockets* connection, int reason) = 0;
  // 0 when the protocol follows the policy.
  virtual int CheckPolicy(VEKSysSPPolicy policy) = 0;
  virtual int Wait(int timeoutMs, VEKISysSockProtocolRq* request, VEKSockets* connection) = 0;
  virtual VEKSysSPResult Operate(VEKISysSockProtocolRq* request, int operation, void* data) = 0;
  virtual int AddRef(int count) = 0;
  virtual int Release(int count) = 0;

 protected:
  ~VEKISysSockProtocols() = default;
};
