// The WebSocket functions of the Windows Internet layer: a request sent with
// INTERNET_OPTION_UPGRADE_TO_WEB_SOCKET becomes a WebSocket handle, which sends and receives
// messages (RFC 6455; client frames masked with random keys) and closes. Exported with C names, so
// that they are also found by name in the module "wininet". Each returns FALSE (or null) with the
// thread's last error set on failure; they complete on the calling thread and never pend.
#pragma once

#include <veksys/export.h>
#include <veksys/internetnumbers.h>

// Message kinds of a send and of a receive, numbered as WinINet numbers them.
enum WINHTTP_WEB_SOCKET_BUFFER_TYPE : int32_t {
  WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE = 0,
  WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE = 1,
  WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE = 2,
  WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE = 3,
  WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE = 4,
};

// The longest close reason a close frame carries.
constexpr DWORD WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH = 123;

extern "C" {

// The WebSocket handle of an upgrade request whose answer is 101 with the Sec-WebSocket-Accept of
// the key it sent; it closes with InternetCloseHandle. Null with ERROR_HTTP_INVALID_SERVER_RESPONSE
// for any other answer, ERROR_INTERNET_INCORRECT_HANDLE_STATE when no upgrade was sent (or its
// handle was taken already).
VEK_API HINTERNET HttpWebSocketCompleteUpgrade(HINTERNET request, DWORD_PTR context);

// Sends a message, or a fragment of one (the fragments of one message keep one kind; the message
// ends with a send of the message kind). ERROR_INVALID_PARAMETER for a null buffer with a length,
// the close kind or another kind than the open message's; ERROR_INVALID_OPERATION after a close
// was sent; the connection's errors.
VEK_API BOOL HttpWebSocketSend(HINTERNET webSocket, WINHTTP_WEB_SOCKET_BUFFER_TYPE type, void* buffer,
                               DWORD length);

// Receives up to length bytes of the next message: the fragment kind while more of the message is
// left, the message kind with its last bytes, the close kind (no bytes) once the peer closed.
// Pings are answered, pongs dropped. ERROR_INVALID_PARAMETER for a missing buffer or output;
// ERROR_INVALID_OPERATION after the close was received; ERROR_HTTP_INVALID_SERVER_RESPONSE for a
// frame a server may not send; ERROR_BUFFER_OVERFLOW for a message above the setting
// VEKSysWSMaxMessage (64 MiB); the connection's errors.
VEK_API BOOL HttpWebSocketReceive(HINTERNET webSocket, void* buffer, DWORD length, DWORD* read,
                                  WINHTTP_WEB_SOCKET_BUFFER_TYPE* type);

// Sends the close (status, reason of at most 123 bytes) unless sent, then receives until the peer's
// close came (its status then answers HttpWebSocketQueryCloseStatus). ERROR_INVALID_PARAMETER for
// a longer reason.
VEK_API BOOL HttpWebSocketClose(HINTERNET webSocket, unsigned short status, void* reason, DWORD reasonLength);

// Sends the close (status, reason) unless sent, and nothing more.
VEK_API BOOL HttpWebSocketShutdown(HINTERNET webSocket, unsigned short status, void* reason, DWORD reasonLength);

// The peer's close status (1005 when its close carried none) and up to reasonLength bytes of its
// reason (*consumed the bytes copied). ERROR_INVALID_OPERATION before the peer's close came.
VEK_API BOOL HttpWebSocketQueryCloseStatus(HINTERNET webSocket, unsigned short* status, void* reason, DWORD reasonLength,
                                           DWORD* consumed);

}  // extern "C"
