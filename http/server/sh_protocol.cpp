// The server-side protocol: a VEKSockets connection carrying VEKSysHTTPRequest messages in plain
// HTTP/1.x, reading one message per Receive; and the standard-error trace switch.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <veksys/httprequest.h>

#include "http/server/http_internal.h"
#include "platform/system/environ.h"
#include "trace/secret_mask.h"

namespace {

// Moves whole HTTP messages between a socket and message objects. Sending renders the message into
// one malloc block that ReleaseData frees later. Receiving fills one fixed buffer, parses the
// head, then reads the rest of an announced body straight from the socket into a block of its own.
// A message is handed out only after a complete read; on failure it is destroyed. TRACE requests
// are answered here and do not reach the caller as messages. The protocol object is reference
// counted and deletes itself when the count falls to zero.
constexpr unsigned int kReceiveBuffer = 64365;
constexpr int kMoreBytesWaitMs = 100;
constexpr char kProtocolId[] = "U9 SubHTTP Protocol";

// Compares the identifier's text before the downcast, because static_cast checks nothing at run
// time. A null request, a null identifier or another protocol's request gives null, which callers
// treat as failure.
VEKSysHTTPRequest* AsMessage(VEKISysSockProtocolRq* request) {
  if (request == nullptr || request->GetProtocolId() == nullptr ||
      std::strcmp(request->GetProtocolId(), kProtocolId) != 0)
    return nullptr;
  return static_cast<VEKSysHTTPRequest*>(request);
}

// The received text as the trace shows it: credential values hidden, then its bytes in hex.
void TraceReceived(std::string_view text) {
  if (VEKSysHTTPIsTraceActive() == 0) return;
  // Masking comes before both the text and the hex output, so the hex dump shows the masked bytes
  // too.
  const std::string shown = vek::trace::MaskMessage(text);
  vek::http::TraceText("Buffer=:", shown, ":\n");
  std::string hex;
  hex.reserve(3 * 1024);
  for (size_t i = 0; i < shown.size(); ++i) {
    static const char kDigits[] = "0123456789abcdef";
    const unsigned char c = static_cast<unsigned char>(shown[i]);
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
    hex += ' ';
    // Each byte takes three characters, so a line goes out after 1024 bytes. For 1500 bytes that
    // is one line of 3072 characters and a last one of 1428.
    if (hex.size() >= 3 * 1024) {
      vek::http::Trace("%s", hex.c_str());
      hex.clear();
    }
  }
  vek::http::Trace("%s\n", hex.c_str());
}

// Reads what arrives until the head and the body it announces are in, the buffer is full, the
// peer stops for 100 ms or closes: the bytes received.
unsigned int ReceiveMessageBytes(VEKSockets* connection, char* buffer, bool headAnswer) {
  unsigned int received = 0;
  for (bool waited = false;;) {
    unsigned int count = 0;
    const int rc = connection->SmartReceive(buffer + received, kReceiveBuffer - received, 0, &count, 0);
    // Counted before the result is examined, so bytes delivered along with a failing result still
    // belong to the message.
    received += count;
    if (rc != VEKSockOK && rc != VEKSockPartial) break;
    if (received == kReceiveBuffer) break;
    // Zero bytes mean a close only after Wait reported the socket readable; on the first pass they
    // just lead to the wait below.
    if (waited && count == 0) break;  // readable without bytes: the peer closed
    unsigned long long total = 0;
    unsigned long long body = 0;
    if (vek::http::ExpectedMessageLength(std::string_view(buffer, received), headAnswer, &total, &body) &&
        received >= total)
      break;  // all announced bytes are in: no reason to wait for more
    if (connection->Wait(kMoreBytesWaitMs) != VEKSockOK) break;
    waited = true;
  }
  return received;
}

// The TRACE echo: the request as received, without its credential lines.
std::string TraceEcho(std::string_view head, std::string_view body) {
  std::string kept;
  size_t at = 0;
  while (at < head.size()) {
    size_t end = head.find('\n', at);
    end = end == std::string_view::npos ? head.size() : end + 1;
    const std::string_view line = head.substr(at, end - at);
    const size_t colon = line.find(':');
    const bool field = at > 0 && colon != std::string_view::npos;
    if (!field || !vek::trace::HeaderLooksSecret(line.substr(0, colon))) kept.append(line);
    at = end;
  }
  std::string answer = "HTTP/1.1 200 OK\r\n";
  answer += vek::http::kDefaultUserAgent;
  // Computed after the filtering, since the announced length must match the lines kept, not the
  // head as received.
  answer += "\r\nContent-Length:" + std::to_string(kept.size() + body.size()) + "\r\n\r\n";
  answer += kept;
  answer.append(body);
  return answer;
}

}  // namespace

int VEKSysHTTPIsTraceActive() {
  // The static is initialised once, on the first call, so changing the variable later has no
  // effect in the running process.
  static const int active = vek::platform::GetEnvironmentValue("VEKSysHTTPtrace") ? -1 : 0;
  return active;
}

VEKSysSHProtocol::VEKSysSHProtocol() = default;

VEKSysSHProtocol::VEKSysSHProtocol(const VEKSysSHProtocol& other) : m_count(other.m_count.load()) {}

VEKSysSHProtocol& VEKSysSHProtocol::operator=(const VEKSysSHProtocol& other) {
  m_count.store(other.m_count.load());
  return *this;
}

VEKSysSHProtocol::~VEKSysSHProtocol() = default;

const char* VEKSysSHProtocol::GetTheProtocolId() { return kProtocolId; }
const char* VEKSysSHProtocol::GetProtocolId() { return kProtocolId; }

int VEKSysSHProtocol::Check(VEKISysSockProtocolRq* request, VEKSysSPOperation) {
  return AsMessage(request) != nullptr ? VEKSysSPResultOK : VEKSysSPResultFailed;
}

// Looks at the lowest bit only: policy 3 gives 0, policy 2 gives 1.
int VEKSysSHProtocol::CheckPolicy(VEKSysSPPolicy policy) { return (policy & 1) != 0 ? 0 : 1; }

int VEKSysSHProtocol::PreConnect(VEKSockets*, VEKISysSockProtocolRq* request, int* flags, char* host,
                                 unsigned short* port) {
  VEKSysHTTPRequest* message = AsMessage(request);
  if (message == nullptr || flags == nullptr || host == nullptr || port == nullptr) return VEKSysSPResultFailed;
  // The host buffer must hold at least 257 bytes, the size passed on here; its real size is not
  // checked.
  if (message->GetTarget(host, 257, port) != S_OK) return VEKSysSPResultFailed;
  *flags |= VEKSysSPFlagConnect;
  return VEKSysSPResultOK;
}

int VEKSysSHProtocol::PostConnect(VEKSockets*, VEKISysSockProtocolRq*, int*) { return VEKSysSPResultOK; }
int VEKSysSHProtocol::Close(VEKSockets*, int) { return VEKSysSPResultOK; }
int VEKSysSHProtocol::Wait(int, VEKISysSockProtocolRq*, VEKSockets*) { return VEKSysSPResultNoProtocol; }
VEKSysSPResult VEKSysSHProtocol::Operate(VEKISysSockProtocolRq*, int, void*) { return VEKSysSPResultNoProtocol; }

int VEKSysSHProtocol::StartSend(VEKSockets*, VEKISysSockProtocolRq* request, int* flags, void** buffer,
                                unsigned int* length, void**) {
  if (buffer != nullptr) *buffer = nullptr;
  if (length != nullptr) *length = 0;
  VEKSysHTTPRequest* message = AsMessage(request);
  unsigned long long size = 0;
  // Nothing to send is a failure the sender reports, not a message sent.
  if (message == nullptr || flags == nullptr || buffer == nullptr || length == nullptr ||
      message->GetFullMessageSize(&size) != S_OK || size == 0 || size >= 0xFFFFFFFFull)
    return VEKSysSPResultFailed;
  // The size limit above keeps the length within unsigned int even with the extra byte for the
  // final NUL, which is not counted in the reported length.
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (text == nullptr) return VEKSysSPResultFailed;
  unsigned long long written = 0;
  if (message->GetFullMessage(text, size + 1, &written) != S_OK) {
    std::free(text);
    return VEKSysSPResultFailed;
  }
  text[size] = '\0';
  *buffer = text;
  *length = static_cast<unsigned int>(size);
  *flags |= VEKSysSPFlagDone | VEKSysSPFlagWrite;
  return VEKSysSPResultOK;
}

// StartSend already supplied the whole message with the done flag, so this step has no further
// piece to give.
int VEKSysSHProtocol::Send(VEKSockets*, VEKISysSockProtocolRq*, int* flags, void**, unsigned int*, void**, int) {
  if (flags != nullptr) *flags |= VEKSysSPFlagDone;
  return VEKSysSPResultOK;
}

int VEKSysSHProtocol::EndSend(VEKSockets*, VEKISysSockProtocolRq*, int* flags, void**, unsigned int*, void**, int) {
  if (flags != nullptr) *flags |= VEKSysSPFlagDone;
  return VEKSysSPResultOK;
}

int VEKSysSHProtocol::ReleaseData(int, void** buffer, void**, int) {
  if (buffer != nullptr) {
    // Pairs with the malloc in StartSend. Clearing the pointer makes a second call harmless, as
    // free accepts null.
    std::free(*buffer);
    *buffer = nullptr;
  }
  return VEKSysSPResultOK;
}

int VEKSysSHProtocol::AddRef(int) { return ++m_count; }

int VEKSysSHProtocol::Release(int) {
  // The count is kept in a local because the object may be gone by the time it is returned.
  const int left = --m_count;
  if (left == 0) delete this;
  return left;
}

int VEKSysSHProtocol::Receive(VEKSockets* connection, VEKISysSockProtocolRq** request, int* flags, int* status) {
  int ignoredFlags = 0;
  int ignoredStatus = 0;
  if (flags == nullptr) flags = &ignoredFlags;
  if (status == nullptr) status = &ignoredStatus;
  if (connection == nullptr || request == nullptr) return VEKSysSPResultFailed;
  // A message passed in by the caller is reused, so it can say whether it awaits the answer to a
  // HEAD request. From here this method owns it and deletes it on failure.
  VEKSysHTTPRequest* message = *request != nullptr ? AsMessage(*request) : new (std::nothrow) VEKSysSHRequest;
  if (message == nullptr) return VEKSysSPResultFailed;
  *request = nullptr;  // the caller gets the message back only when it was read
  auto fail = [&](int code) {
    delete message;
    *status = code;
    vek::http::Trace("SHP:rcv:ko\n");
    return VEKSysSPResultFailed;
  };

  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReceiveBuffer]());
  if (buffer == nullptr) return fail(VEKSockReceiveFailed);
  const unsigned int received = ReceiveMessageBytes(connection, buffer.get(), message->IsAnswerToHeadRequest() != 0);
  // Both views point into the buffer and are valid only until this method returns.
  const std::string_view text(buffer.get(), received);
  const std::string_view head = vek::http::HeadOf(text);
  TraceReceived(text);
  if (head.empty()) return fail(VEKSockNotConnected);

  // Must precede the reads of length, status and chunk state below. It gets all received bytes,
  // not only the head.
  message->SetHeader(text.data(), text.size());
  unsigned long long length = message->m_contentLength;
  if (message->m_status == VEKSysSHStatus100)
    vek::http::Trace("WARNING  : status 100 continue  content-length=%d  ProtoErr=%x\n", static_cast<int>(length), 0);
  // An answer to HEAD may announce a length without sending a body; keeping that length would make
  // the code below wait for bytes that never come.
  if (message->IsAnswerToHeadRequest() != 0) length = 0;
  size_t skip = head.size();
  if (message->IsChunked() != 0) {
    if (message->GetChunkOffset() == 0 || length == 0) vek::http::Trace("CHUNK WARNING : empty message\n");
    skip += message->GetChunkOffset();
  }
  if (length > vek::http::MaxBodyLength()) {
    *flags |= VEKSysSPFlagClose;  // the rest of the body cannot be skipped safely
    return fail(VEKSockFrameTooLong);
  }
  // The guard prevents unsigned wrap-around: with 180 bytes received and a skip of 204 the result
  // is 0, not a huge number.
  const size_t present = received > skip ? received - skip : 0;
  // A request's body is what its length announces (bytes past it belong to the next request); an
  // answer without length keeps all that came.
  bool announced = true;
  if (message->m_method == VEKSysSHMethodAnswer && message->IsChunked() == 0 && message->IsAnswerToHeadRequest() == 0) {
    unsigned long long declared = 0;
    vek::http::ContentLengthOf(head, &announced, &declared);
  }
  // With 500 bytes present and a length of 300, 300 are taken; an answer that announces no length
  // takes all 500.
  const size_t inBuffer = announced ? static_cast<size_t>(std::min<unsigned long long>(present, length)) : present;
  // When the variable is set, a body that has not fully arrived is handed over short instead of
  // being completed from the socket.
  if (!vek::platform::GetEnvironmentValue("NO_FULL_READ_CONTENT_LENGTH") && length > inBuffer) {
    char* body = static_cast<char*>(std::malloc(length + 1));
    if (body == nullptr) return fail(VEKSockReceiveFailed);
    std::memcpy(body, text.data() + skip, inBuffer);
    const unsigned long long missing = length - inBuffer;
    int rc = VEKSockOK;
    for (unsigned long long done = 0; done < missing && rc == VEKSockOK;) {
      // Pieces are capped at 1 GiB to fit the unsigned int size; 3 GiB missing takes three calls.
      // An OK result is counted as the full piece.
      const unsigned int piece = static_cast<unsigned int>(std::min<unsigned long long>(missing - done, 0x40000000u));
      rc = connection->BasicReceive(body + inBuffer + done, piece, 0);
      done += piece;
    }
    // Part of the body may still be in the stream, where it would be read as the next message, so
    // the connection is flagged for closing.
    if (rc != VEKSockOK) {
      std::free(body);
      *flags |= VEKSysSPFlagClose;
      return fail(rc);
    }
    body[length] = '\0';
    message->SetContent(body, length, 0);
  } else if (inBuffer > 0) {
    message->SetContent(const_cast<char*>(text.data() + skip), inBuffer, 1);
  }
  // Bytes past a first chunk are the next chunks' start: the chunk readers take them first.
  if (message->IsChunked() != 0 && present > inBuffer)
    message->KeepReadAhead(text.data() + skip + inBuffer, present - inBuffer);

  VEKSysSHMethod method = VEKSysSHMethodNone;
  message->GetMethod(&method);
  // TRACE has no entry among the method names, so it is recognised by its text once GetMethod
  // reports none.
  if (method == VEKSysSHMethodNone && text.substr(0, 6) == "TRACE " && message->IsChunked() == 0) {
    const std::string_view body = message->m_body != nullptr
                                      ? std::string_view(message->m_body, message->m_bufferLength)
                                      : std::string_view();
    // Built before the message is deleted, because the body view may point into it. After a sent
    // echo the result is OK with a null request, so callers must test the pointer too, as
    // ServeConnection does.
    const std::string echo = TraceEcho(head, body);
    const int sent = connection->BasicSend(echo.data(), static_cast<unsigned int>(echo.size()));
    delete message;
    *status = sent;
    return sent == VEKSockOK ? VEKSysSPResultOK : VEKSysSPResultFailed;
  }
  *request = message;
  *status = VEKSockOK;
  vek::http::Trace("SHP:rcv:ok\n");
  return VEKSysSPResultOK;
}
