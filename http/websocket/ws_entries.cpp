// The Internet layer's WebSocket functions: the codec over the layer's upgraded connection. Each
// WebSocket handle carries its state (reader, message being sent, message being handed out, close
// status) as the connection's attachment, so it goes with the handle.
#include <veksys/httpwebsocket.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "http/websocket/ws_codec.h"
#include "platform/inet/internet.h"
#include "platform/inet/upgraded.h"
#include "platform/system/errors.h"

namespace vek::http::ws {
namespace {

constexpr DWORD kHttpInvalidServerResponse = 12152;
constexpr DWORD kInternetIncorrectHandleState = 12019;

// Raw bytes of one upgraded connection.
class LinkChannel : public Channel {
 public:
  explicit LinkChannel(HINTERNET link) : m_link(link) {}
  HRESULT ReadExact(void* buffer, size_t length) override {
    auto* out = static_cast<char*>(buffer);
    // One receive may bring fewer bytes than asked for, so the loop goes on until the whole length
    // is there. A length of 0 succeeds without touching the link.
    while (length != 0) {
      size_t got = 0;
      if (!vek::platform::InternetUpgradedReceive(m_link, out, length, &got))
        return HRESULT_FROM_WIN32(vek::platform::GetLastError());
      // A receive that succeeds with no bytes means the connection has ended. It becomes an error
      // here, so the reader never takes a cut-off frame for a whole one.
      if (got == 0) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
      out += got;
      length -= got;
    }
    return S_OK;
  }
  HRESULT WriteAll(const void* data, size_t length) override {
    // Whole frames: the reader's answers and the caller's sends never interleave.
    std::lock_guard lock(m_writeMutex);
    return vek::platform::InternetUpgradedSend(m_link, data, length) ? S_OK
                                                                       : HRESULT_FROM_WIN32(vek::platform::GetLastError());
  }

 private:
  HINTERNET m_link;
  std::mutex m_writeMutex;
};

// Sending and receiving have a mutex each, so a receive that waits for the peer does not hold up a
// send. The channel must stay declared before the reader: members are built in declaration order,
// and the reader is constructed on the channel.
struct Session {
  explicit Session(HINTERNET link) : channel(link), reader(channel) {}
  LinkChannel channel;
  std::mutex sendMutex;
  bool sending = false;     // a fragmented message is open
  bool sendingText = false;
  std::mutex receiveMutex;  // guards the reader (but its close flag) and what it handed over
  FrameReader reader;
  Message message;
  size_t handedOut = 0;
  bool holding = false;      // message has bytes left to hand out
  bool closeHanded = false;  // the close kind was handed out
};

std::shared_ptr<Session> SessionOf(HINTERNET webSocket) {
  // Cleared first so that a 0 after the lookup shows that the lookup set no error of its own; only
  // then does a missing session become ERROR_INVALID_HANDLE. The caller's shared_ptr keeps the
  // session alive until its call is over.
  vek::platform::SetLastError(0);
  auto state = std::static_pointer_cast<Session>(vek::platform::InternetUpgradedAttachment(webSocket));
  if (!state && vek::platform::GetLastError() == 0) vek::platform::SetLastError(ERROR_INVALID_HANDLE);
  return state;
}

BOOL Fail(DWORD error) {
  vek::platform::SetLastError(error);
  return vek::platform::FALSE;
}

// The Win32 error of a codec or channel failure.
DWORD ErrorOf(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFF; }

// Shared by shutdown and close. It holds the send mutex from the flag to the write, so a caller's
// data frame cannot slip in between them.
BOOL SendClose(Session& session, unsigned short status, const void* reason, DWORD reasonLength) {
  if (reasonLength > WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH || (reason == nullptr && reasonLength != 0))
    return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(session.sendMutex);
  // Only the first to set the flag writes a close frame. If the reader has already answered the
  // peer's close, or the caller shut down before, this succeeds without writing.
  if (session.reader.SetCloseSent()) return vek::platform::TRUE;
  std::string frame;
  if (!AppendCloseFrame(&frame, status, std::string_view(static_cast<const char*>(reason), reasonLength)))
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  const HRESULT hr = session.channel.WriteAll(frame.data(), frame.size());
  return FAILED(hr) ? Fail(ErrorOf(hr)) : vek::platform::TRUE;
}

}  // namespace
}  // namespace vek::http::ws

using vek::http::ws::Session;
using vek::http::ws::SessionOf;
using vek::http::ws::Fail;
using vek::http::ws::ErrorOf;

extern "C" {

// Checks the server's answer while the connection still belongs to the request and takes the
// connection only afterwards, so a refused handshake leaves no link to close.
HINTERNET HttpWebSocketCompleteUpgrade(HINTERNET request, DWORD_PTR context) {
  std::string key;
  if (!vek::platform::InternetUpgradeKey(request, &key)) return nullptr;
  DWORD length = 0;
  // This first query passes no buffer and only asks for the size. A length still 0 afterwards
  // means there are no headers to check, which fails below.
  vek::platform::HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &length, nullptr);
  std::string head(length, '\0');
  if (length == 0 || !vek::platform::HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, head.data(), &length, nullptr)) {
    vek::platform::SetLastError(vek::http::ws::kInternetIncorrectHandleState);
    return nullptr;
  }
  // The second query writes length again; cutting the string to it drops any room beyond the
  // header text.
  head.resize(length);
  if (vek::http::ws::CheckHandshakeAnswer(head, key, nullptr) != S_OK) {
    vek::platform::SetLastError(vek::http::ws::kHttpInvalidServerResponse);
    return nullptr;
  }
  HINTERNET link = vek::platform::InternetTakeUpgradedConnection(request, context);
  if (link == nullptr) return nullptr;
  std::shared_ptr<Session> session;
  try {
    session = std::make_shared<Session>(link);
  } catch (const std::bad_alloc&) {
    // The link was already taken from the request, so it has to be closed here. The error is set
    // after the close, which could otherwise replace it, and the exception must not leave an
    // extern "C" function.
    vek::platform::InternetCloseHandle(link);
    vek::platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  vek::platform::InternetUpgradedAttach(link, std::move(session));
  return link;
}

// Each call writes one frame. A UTF-8 fragment followed by a UTF-8 message goes out as kText
// without kFin, then as kContinuation with kFin, and the peer sees one text message.
BOOL HttpWebSocketSend(HINTERNET webSocket, WINHTTP_WEB_SOCKET_BUFFER_TYPE type, void* buffer, DWORD length) {
  std::shared_ptr<Session> session = SessionOf(webSocket);
  if (!session) return vek::platform::FALSE;
  if (buffer == nullptr && length != 0) return Fail(ERROR_INVALID_PARAMETER);
  const bool text = type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE;
  const bool fragment =
      type == WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE;
  // The four data kinds have consecutive values from 0 to 3, so two comparisons cover them; the
  // close kind, 4, is refused because closing has its own functions.
  if (type < WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE || type > WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE)
    return Fail(ERROR_INVALID_PARAMETER);
  // A receive may wait with the reader meanwhile: only its close flag is looked at.
  std::lock_guard lock(session->sendMutex);
  if (session->reader.CloseSent()) return Fail(ERROR_INVALID_OPERATION);
  // A continuation frame carries no kind of its own, so the pieces of an open message must all be
  // text or all be binary.
  if (session->sending && session->sendingText != text) return Fail(ERROR_INVALID_PARAMETER);
  uint8_t first = session->sending ? vek::http::ws::kContinuation
                                   : (text ? vek::http::ws::kText : vek::http::ws::kBinary);
  if (!fragment) first |= vek::http::ws::kFin;
  std::string frame;
  if (!vek::http::ws::AppendClientFrame(&frame, first, buffer, length)) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  const HRESULT hr = session->channel.WriteAll(frame.data(), frame.size());
  if (FAILED(hr)) return Fail(ErrorOf(hr));
  // Updated only after the write succeeded, so a failed send leaves the message state as it was. A
  // whole message or a last piece stores false, and the next send starts a new message.
  session->sending = fragment;
  session->sendingText = text;
  return vek::platform::TRUE;
}

// Reads a whole message from the reader, then hands it out over as many calls as the buffer needs.
// Ten bytes with a 4-byte buffer come as 4 and 4 of the fragment kind, then 2 of the message kind.
BOOL HttpWebSocketReceive(HINTERNET webSocket, void* buffer, DWORD length, DWORD* read,
                          WINHTTP_WEB_SOCKET_BUFFER_TYPE* type) {
  std::shared_ptr<Session> session = SessionOf(webSocket);
  if (!session) return vek::platform::FALSE;
  if (buffer == nullptr || length == 0 || read == nullptr || type == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(session->receiveMutex);
  *read = 0;
  if (!session->holding) {
    // The close kind is handed out once; later receives fail instead of waiting on a connection
    // that brings no more messages.
    if (session->closeHanded) return Fail(ERROR_INVALID_OPERATION);
    if (session->reader.CloseReceived()) {
      // The peer's close came with the end of a message: the close kind follows it.
      session->closeHanded = true;
      *type = WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE;
      return vek::platform::TRUE;
    }
    const HRESULT hr = session->reader.ReadMessage(&session->message);
    if (FAILED(hr)) return Fail(ErrorOf(hr));
    if (session->message.opcode == vek::http::ws::kClose) {
      session->closeHanded = true;
      *type = WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE;
      return vek::platform::TRUE;
    }
    // Set for an empty message too: it then passes through below with 0 bytes read and the message
    // kind, which ends it in the same call.
    session->holding = true;
    session->handedOut = 0;
  }
  const std::string& payload = session->message.payload;
  const size_t left = payload.size() - session->handedOut;
  const size_t take = left < length ? left : length;
  if (take != 0) std::memcpy(buffer, payload.data() + session->handedOut, take);
  session->handedOut += take;
  *read = static_cast<DWORD>(take);
  const bool text = session->message.opcode == vek::http::ws::kText;
  const bool more = session->handedOut < payload.size();
  *type = more ? (text ? WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE : WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE)
               : (text ? WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE : WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE);
  if (!more) {
    session->holding = false;
    // Assigning a fresh message drops the payload now, not at the next receive.
    session->message = vek::http::ws::Message();
  }
  return vek::platform::TRUE;
}

// Sends the close frame and returns without waiting. The peer's answer is picked up by a later
// receive or by HttpWebSocketClose.
BOOL HttpWebSocketShutdown(HINTERNET webSocket, unsigned short status, void* reason, DWORD reasonLength) {
  std::shared_ptr<Session> session = SessionOf(webSocket);
  if (!session) return vek::platform::FALSE;
  return vek::http::ws::SendClose(*session, status, reason, reasonLength);
}

// Sends the close frame unless one went out already, then reads until the peer's close is in. The
// send mutex is released before the receive mutex is taken, and a receive still running in another
// thread is waited for.
BOOL HttpWebSocketClose(HINTERNET webSocket, unsigned short status, void* reason, DWORD reasonLength) {
  std::shared_ptr<Session> session = SessionOf(webSocket);
  if (!session) return vek::platform::FALSE;
  if (!vek::http::ws::SendClose(*session, status, reason, reasonLength)) return vek::platform::FALSE;
  std::lock_guard lock(session->receiveMutex);
  // Messages still under way are dropped; the peer's close ends the wait.
  while (!session->reader.CloseReceived()) {
    const HRESULT hr = session->reader.ReadMessage(&session->message);
    if (FAILED(hr)) return Fail(ErrorOf(hr));
  }
  // Bytes not yet handed out are dropped as well, so a later receive gets the close kind if it was
  // not given before, and otherwise fails.
  session->holding = false;
  session->message = vek::http::ws::Message();
  return vek::platform::TRUE;
}

// Answers only once the peer's close has been read by a receive or a close call. The reason is cut
// to the buffer and gets no terminator: 20 bytes into a buffer of 8 copy 8 and report 8.
BOOL HttpWebSocketQueryCloseStatus(HINTERNET webSocket, unsigned short* status, void* reason, DWORD reasonLength,
                                   DWORD* consumed) {
  std::shared_ptr<Session> session = SessionOf(webSocket);
  if (!session) return vek::platform::FALSE;
  if (status == nullptr || consumed == nullptr || (reason == nullptr && reasonLength != 0))
    return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(session->receiveMutex);
  if (!session->reader.CloseReceived()) return Fail(ERROR_INVALID_OPERATION);
  *status = session->reader.CloseStatus();
  const std::string& text = session->reader.CloseReason();
  const size_t take = text.size() < reasonLength ? text.size() : reasonLength;
  if (take != 0) std::memcpy(reason, text.data(), take);
  *consumed = static_cast<DWORD>(take);
  return vek::platform::TRUE;
}

}  // extern "C"
