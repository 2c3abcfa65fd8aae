// The WebSocket driver over the Windows Internet layer (kind 'Z'): the Internet driver with the
// request opening replaced by a WebSocket upgrade and the body writes by binary messages sent with
// the layer's WebSocket functions, which it looks up in "wininet" at its first construction.
// Answers are not read on the WebSocket: reads go through the Internet driver's request.
#pragma once

#include <cstdint>
#include <string>

#include <veksys/export.h>
#include <veksys/internetnumbers.h>

#include "http/drivers/wininet_driver.h"

// Every operation but GetType first answers _Wininet10 when it is negative: 0x8007045A
// (ERROR_DLL_INIT_FAILED) when one of the six functions was missing. A wait for a call that
// completes later ends at the receive time-out plus five seconds (the bare 12002).
class VEK_API VEKHttpWWSDriver : public VEKHttpWDriver {
 public:
  // The lookup's status: E_FAIL before the first construction, then 0 or 0x8007045A.
  static long _Wininet10;

  VEKHttpWWSDriver(const char* userAgent, short major, short minor);
  // Closes the WebSocket with 1000 (normal closure), waiting for the peer's close, then the
  // request.
  ~VEKHttpWWSDriver() override;

  // The headers are not used; a body asked in pieces goes as fragments of one message.
  long AddRequestHeaders(const char* headers, unsigned long modifiers) override;
  // Ends a message left open by fragments with an empty message; 0.
  long CloseRequest() override;
  // 0 with a connection and a request handle, else 0x80072F83.
  long FinalizeRequest() override;
  char GetType() override;
  // One binary message (a fragment while a body goes in pieces); 0x80074005 before the upgrade.
  long QXHttpInternetWriteFile(const char* data, uint64_t size, unsigned long& written) override;
  // The upgrade: any verb is sent as a GET with the upgrade fields; the SIDL channel's paths are
  // rewritten to its WebSocket path. 0 with a WebSocket handle, else 0x80074005 or the layer's
  // failure.
  long QXHttpOpenRequest(const char* verb, char* path, const char** acceptTypes, unsigned long flags) override;
  long InitData() override;
  long ReleaseData() override;
  // A body goes as one message (the end of the body as for any driver).
  long SendRawData(const char* data, uint64_t size) override;
  // 0: the upgrade was sent by QXHttpOpenRequest.
  long QXHttpSendRequestEx(INTERNET_BUFFERSA* buffers) override;

  // The path the upgrade asks for path: "/Vorlith/mcs/SidlChunked..." and "/Vorlith/SidlChunked..."
  // become "/Vorlith/SidlChunkedWS..."; any other path is kept.
  static std::string UpgradePath(const char* path);

 private:
  void NewContext();
  // Shuts the WebSocket down, closes it and the request.
  void CloseWebSocket();
  // After a WebSocket call failed: the wait for its completion when it pends, else its error.
  long WaitIfPending(VEKEvent* event);

  int32_t m_bufferType = 0;  // of the last send: 0 binary message, 1 binary fragment
  bool m_pieces = false;     // the body goes in pieces: each write is a fragment
};

namespace vek::http {
// The builder of the driver table's 'Z' entry.
VEKHttpDriverBase* BuildWinInetWebSocketDriver(const char* clientName, short major, short minor);
}  // namespace vek::http
