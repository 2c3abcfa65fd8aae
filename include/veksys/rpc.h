// Local RPC: one request record and one answer record per TCP connection on the loop-back
// address. A server answers one connection at a time on the caller's thread, and only peers
// whose socket belongs to the server's own user; a client opens a new connection per request.
#pragma once

#include <veksys/export.h>

// A request or answer: an action (procedure or status, -1 when empty) and an owned text message.
class VEK_API QELSysRpcData {
 public:
  QELSysRpcData();
  QELSysRpcData(const QELSysRpcData&) = delete;
  QELSysRpcData& operator=(const QELSysRpcData&) = delete;
  virtual ~QELSysRpcData();

  int GetAction();
  void SetAction(int action);
  // The message, null when there is none.
  const char* GetMessageW();
  // Replaces the message with a copy of message, or with none for null (also without memory).
  void SetMessage(const char* message);
  void Set(int action, const char* message);
  // Action -1 and no message.
  void Reset();
  // Stores the raw size (message length + 1 + 8, or 8 without message) through size and writes
  // the raw form into buffer, each when given: ask with a null buffer first.
  void GetToRawData(unsigned char* buffer, unsigned int* size);
  // Reads a raw form of exactly size bytes: 0, or -1 for a null pointer or a size that does not
  // match the length field (the message is then empty). Reads nothing beyond size.
  int SetFromRawData(const unsigned char* raw, unsigned int size);

 protected:
  int m_action;
  char* m_message;
  void* m_data;              // reserved, freed by the destructor
  unsigned int m_dataSize;   // reserved
  unsigned char m_swap;      // action and length byte-swapped in the raw form when set
};

using QELSysRpcCallback = void (*)(QELSysRpcData* request, QELSysRpcData* answer, int* breakFlag);
using QELSysRpcUserCallback = void (*)(QELSysRpcData* request, QELSysRpcData* answer, int* breakFlag,
                                       void* user);

// Creates a client of the server on port into *client; nothing for a null pointer, and *client
// is left as it was without memory.
VEK_API void QELSysRpcClientNew(void** client, int port);
// Frees the client and sets *client to null; nothing for a null pointer.
VEK_API void QELSysRpcClientDelete(void** client);
// One exchange on a new connection: 0 with the answer read into answer, -1 on any failure
// (also an announced answer above the QELSysRpcMaxData setting). One thread per client.
VEK_API int QELSysRpcClientRequest(void* client, QELSysRpcData* request, QELSysRpcData* answer);

// Serves port on the loop-back addresses until a callback sets the break flag to -1 or the
// listener fails; returns at once for a null callback. Requests above the QELSysRpcMaxData
// setting (bytes, 64 MiB by default) and peers of other users are closed unanswered.
VEK_API void QELSysRpcServerListen(int port, QELSysRpcCallback callback);
VEK_API void QELSysRpcServerListen(int port, QELSysRpcUserCallback callback, void* user);

// Answers the break request (action 1, message "-b-") with action 0 and "-ok-" and sets the
// break flag to -1; leaves everything unchanged for any other request.
VEK_API void QELSysRpcDefaultBreakCallback(QELSysRpcData* request, QELSysRpcData* answer, int* breakFlag);
VEK_API void QELSysRpcDefaultBreakCallback(QELSysRpcData* request, QELSysRpcData* answer, int* breakFlag,
                                           void* user);

// A free port on 127.0.0.1 (QELSysNetstatInfo::GetLocalFreePort from 0); 0 when none.
VEK_API int QELSysRpcGetFreePortNumber();
