/*
 * Carries WebSocket messages over a plain socket: an inner HTTP driver performs the upgrade, then
 * its connection is used directly for frames. OpenRequest must succeed before anything can be sent
 * or read; it puts a fresh frame reader on the shared Context. Outgoing data runs from SendRequest
 * through SendRawData, which picks the frame's first byte, to SendFrame and Context::WriteAll.
 * Incoming messages take one of two routes that exclude each other: the thread started by
 * FinalizeRequest, which feeds a callback object or the queue, or DownloadEx on the caller's
 * thread. ReleaseData stops the thread and empties the queue but keeps the connection.
 */
#include "http/drivers/ws_driver.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <veksys/dataqueue.h>
#include <veksys/httpqxdriver.h>
#include <veksys/httpsock.h>
#include <veksys/httptools.h>
#include <veksys/httpwsdriver.h>
#include <veksys/threads.h>
#include <veksys/trace.h>

#include "http/websocket/ws_codec.h"
#include "http/workers/async_object_calls.h"

namespace ws = vek::http::ws;

namespace {

// Wait's result when nothing arrived within the poll time. ReadExact goes round again on this
// value alone; any other result falls through to the receive call, which reports what happened.
constexpr HRESULT kTimedOut = static_cast<HRESULT>(0x8007041D);
// Marks a read ended by the stop flag. It lets ReaderBody tell a stop from a lost connection, and
// it is reported again for a stream that was cut within a message.
constexpr HRESULT kAborted = HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED);
// How often a waiting reader thread looks at its stop flag.
constexpr int kStopPollMs = 200;

// Turns a socket call's negative result into an HRESULT. With -10054, which lies above -0x10000
// (-65536), the result is 0x80072746; 0x80004005 read as an int lies far below that bound and
// passes unchanged. Zero or more names no error, so E_FAIL keeps the caller from seeing success.
HRESULT SocketFailure(int code) {
  if (code >= 0) return E_FAIL;
  // A negated socket error, else already an HRESULT.
  return code > -0x10000 ? HRESULT_FROM_WIN32(static_cast<DWORD>(-code)) : static_cast<HRESULT>(code);
}

// The handshake's socket driver: its answer header and no worker threads (the frames that follow
// the answer are ours to read).
class HandshakeDriver : public VEKHttpQXDriver {
 public:
  using VEKHttpQXDriver::VEKHttpQXDriver;
  // OpenRequest calls this before it connects, so the setting holds for the whole handshake.
  void ReadDirectly() { m_directRead = 1; }
  // No threads are reported, and the start calls below succeed without doing anything: a worker
  // thread of this driver would take bytes from the connection the frame reader needs.
  long GetThreads() override { return 0; }
  long StartDLThread(bool, long) override { return 0; }
  long StartCBThread(bool, long) override { return 0; }
  long StartThreads(bool, long) override { return 0; }
  // A view into the driver's own header buffer, usable only while that driver keeps it. Empty when
  // no header came in, which OpenRequest treats as no answer.
  std::string_view AnswerHead() const {
    return m_rawHeaders != nullptr ? std::string_view(m_rawHeaders, m_rawHeadersLength) : std::string_view();
  }
};

}  // namespace

// The frames' byte stream over the inner transport. Sends are serialised (the reader answers
// pings while the caller sends); a read with a stop flag gives up once it is set.
struct VEKHttpWSDriver::Context : ws::Channel {
  // Borrowed from the inner driver and not deleted here. Null until an upgrade succeeds, and again
  // as soon as OpenRequest starts over.
  VEKHttpSock* transport = nullptr;
  // running is set when the reader thread is started and cleared by ReleaseData; while it is set,
  // DownloadEx, a new callback and a second start are held off. stop asks the thread to end.
  std::atomic<bool> running{false}, stop{false};
  // Switches ReadExact to the polling wait. It is off for DownloadEx, whose read goes straight to
  // ReceiveNetwork and does not look at stop.
  std::atomic<bool> readerActive{false};
  // Set when a stop cut a message short: the bytes taken of it are gone, so the stream no longer
  // starts at a frame and nothing more is read from this connection.
  std::atomic<bool> cutMidMessage{false};
  // Made at the first upgrade and kept for later requests; the driver's destructor deletes it.
  QELSysTSDataQueue* queue = nullptr;
  std::mutex sendMutex;
  std::mutex readMutex;
  std::unique_ptr<ws::FrameReader> reader;
  // Holds a reference taken in SetOptions. When set, it gets the records in place of the queue.
  void* callback = nullptr;

  // Fills the whole buffer or fails. Buffered bytes go first: with 10 wanted and 4 buffered it
  // copies 4, then goes to the network for the other 6. On failure the bytes already copied are
  // not put back, which is why ReaderBody asks the frame reader whether it stands at a frame's
  // start.
  HRESULT ReadExact(void* buffer, size_t length) override {
    auto* out = static_cast<char*>(buffer);
    while (length != 0) {
      if (transport->Buffered() == 0) {
        if (readerActive) {
          for (;;) {
            // Looked at only while the transport's buffer is empty, once per poll; bytes already
            // buffered are still handed out after a stop.
            if (stop) return kAborted;
            const int waited = transport->Wait(kStopPollMs);
            if (waited != kTimedOut) break;
          }
        }
        // This call fills the transport's buffer, not ours, so the loop goes round and copies from
        // there. Zero is the peer's end of the stream.
        const int got = transport->ReceiveNetwork();
        if (got == 0) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
        if (got < 0) return SocketFailure(got);
        continue;
      }
      const size_t take = std::min(length, transport->Buffered());
      const int taken = transport->ReceiveFromBuff(out, take);
      if (taken <= 0) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
      out += taken;
      length -= static_cast<size_t>(taken);
    }
    return S_OK;
  }
  // Sends one complete frame under the lock, so a pong from the reader thread cannot land inside a
  // frame of the caller. A short send is a failure: the peer would take the next frame's bytes as
  // the rest of this one.
  HRESULT WriteAll(const void* data, size_t length) override {
    std::lock_guard lock(sendMutex);
    const int sent = transport->Send(static_cast<const char*>(data), length);
    if (sent < 0) return SocketFailure(sent);
    return static_cast<size_t>(sent) == length ? S_OK : E_FAIL;
  }
  // Hands one item over: to the callback object, else to the queue. The callback's result.
  long Deliver(int32_t status, std::string* payload) {
    char* data = nullptr;
    const size_t size = payload != nullptr ? payload->size() : 0;
    // A null payload makes a record with a status and no data. An empty payload still gets a
    // one-byte buffer holding the terminator, so the receiver can tell an empty message from a
    // bare status.
    if (payload != nullptr) {
      data = static_cast<char*>(std::malloc(size + 1));
      if (data == nullptr) return E_OUTOFMEMORY;
      std::memcpy(data, payload->data(), size);
      data[size] = '\0';
    }
    if (callback != nullptr) {
      VEKHttpBodyRecord record{};
      record.status = status;
      // The terminator is not counted. This field holds 32 bits; total carries the full size.
      record.length = static_cast<uint32_t>(size);
      record.data = data;
      record.total = size;
      // The record lives on this stack, so the callback object must take what it needs before it
      // returns. A negative result makes ReaderBody end.
      return vek::http::AsyncObjectTakeResult(callback, &record);
    }
    auto* record = static_cast<VEKHttpBodyRecord*>(std::calloc(1, sizeof(VEKHttpBodyRecord)));
    if (record != nullptr) {
      // Whole before it is queued: the consumer may take it at once.
      record->status = status;
      record->length = static_cast<uint32_t>(size);
      record->data = data;
      record->total = size;
    }
    // PushFirst here and PopLast in ReleaseData make the queue first in, first out. Once the push
    // gives 1, the record and its data belong to whoever pops them; otherwise both are freed here.
    if (record == nullptr || queue == nullptr || queue->PushFirst(record, -1) != 1) {
      std::free(data);
      std::free(record);
      return E_OUTOFMEMORY;
    }
    return 0;
  }
};

namespace {

// The "WSDownload" body: each message to the receiver until an empty one, an error, the peer's
// close or the stop flag.
int ReaderBody(void* argument) {
  auto* context = static_cast<VEKHttpWSDriver::Context*>(argument);
  // A stop set before the thread got going ends it without touching the connection.
  if (context->stop) return E_FAIL;
  // The receiver is told at once instead of being left to wait for messages that cannot come.
  if (context->cutMidMessage) {
    context->Deliver(kAborted, nullptr);
    return kAborted;
  }
  for (;;) {
    ws::Message message;
    HRESULT read;
    {
      std::lock_guard lock(context->readMutex);
      read = context->reader->ReadMessage(&message);
      // A stop that finds the reader between frames leaves the flag clear, so a later reader or
      // DownloadEx can go on with this connection.
      if (read == kAborted && !context->reader->AtFrameStart()) context->cutMidMessage = true;
    }
    // Nothing more is delivered after a stop: ReleaseData is waiting in Join and then throws away
    // what is queued.
    if (context->stop) return 0;
    if (FAILED(read)) {
      // What arrived before the failure goes first with status 0, then the error as a record
      // without data, so the receiver gets the bytes before it learns of the end.
      if (!message.payload.empty()) context->Deliver(0, &message.payload);
      context->Deliver(read, nullptr);
      return read;
    }
    const bool empty = message.payload.empty();
    // An empty message is delivered too before it ends the loop. A negative result means that
    // memory ran out, the queue refused the record or the callback object wants no more.
    const long delivered = context->Deliver(0, &message.payload);
    if (empty || message.closed || delivered < 0) return 0;
  }
}

}  // namespace

VEKHttpWSDriver::VEKHttpWSDriver(const char* clientName, short major, short minor)
    : VEKHttpDriverBase(clientName, major, minor), m_context(std::make_unique<Context>()) {
  if (m_trace != nullptr) m_trace->Info("[%08u]VEKHttpWSDriver::VEKHttpWSDriver", _DriverID.load());
  // With major 2, SendRequest starts the reader thread itself. Otherwise the caller starts it
  // through FinalizeRequest, or reads with DownloadEx.
  m_startReaderOnSend = major == 2;
}

VEKHttpWSDriver::~VEKHttpWSDriver() {
  if (m_trace != nullptr) m_trace->Info("[%08u]VEKHttpWSDriver::~VEKHttpWSDriver", _DriverID.load());
  // Has to come first: it joins the reader thread, which uses the queue, the callback object, the
  // frame reader and the inner driver's transport, all released below.
  ReleaseData();
  if (m_context->queue != nullptr) delete m_context->queue;
  if (m_context->callback != nullptr) vek::http::AsyncObjectRelease(m_context->callback);
  m_context->reader.reset();
  delete m_inner;
}

// Accepts only the verb "WS", and not while an upgraded connection is in use (state 3); sending
// WS_CLOSE leaves that state. The upgrade goes out as a GET with the handshake fields, and the
// answer is checked against the key that was sent. A 404 gives -1, other refusals E_FAIL.
long VEKHttpWSDriver::OpenRequest(const char* verb, const char* url, unsigned long flags, const char** acceptTypes) {
  static const char* const kWhere = "VEKHttpWSDriver::OpenRequest";
  if (m_trace != nullptr) m_trace->Info("[%08u]VEKHttpWSDriver::OpenRequest", _DriverID.load());
  if (m_state == 3 || verb == nullptr || std::strcmp(verb, "WS") != 0 || url == nullptr)
    return ReturnHR(_DriverID, &m_trace, kWhere, "Invalid param", E_FAIL, false);
  // Joins the reader thread before the inner driver and its transport go away. On the first call
  // there is no inner driver yet, and the failure this returns does not matter.
  ReleaseData();
  delete m_inner;
  m_context->reader.reset();
  m_context->transport = nullptr;
  auto* inner = new (std::nothrow) HandshakeDriver(m_userAgent.empty() ? nullptr : m_userAgent.c_str(), 1, 1);
  m_inner = inner;
  if (inner == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "new", E_OUTOFMEMORY, false);
  inner->ReadDirectly();
  std::string address = url;
  if (address.rfind("ws://", 0) == 0) address = "http://" + address.substr(5);
  long result = inner->Connection(address.c_str());
  if (result < 0) return result;
  result = inner->OpenRequest("GET", address.c_str(), flags, acceptTypes);
  if (result < 0) return result;
  std::string key;
  if (!ws::NewHandshakeKey(&key)) return ReturnHR(_DriverID, &m_trace, kWhere, "key", E_FAIL, false);
  const std::string fields = ws::HandshakeFields(key);
  // Adds the fields one by one, each with its line end. For "A: 1\r\nB: 2\r\n" the first piece is
  // 6 characters and the second starts at 6; a last field without a line end runs to the end of
  // the text.
  for (size_t at = 0; at < fields.size();) {
    const size_t end = fields.find("\r\n", at);
    const size_t next = end == std::string::npos ? fields.size() : end + 2;
    const std::string field = fields.substr(at, next - at);
    result = inner->AddRequestHeaders(field.c_str(), VEKHTTP_ADDREQ_COALESCE_COMMA);
    if (result < 0) return result;
    at = next;
  }
  // The result counts only when no answer header came back. With a header, the check below
  // decides, whatever was returned here.
  result = inner->SendRequest(nullptr, 0, 0);
  int status = 0;
  const std::string_view head = inner->AnswerHead();
  if (head.empty()) return result < 0 ? result : ReturnHR(_DriverID, &m_trace, kWhere, "answer", E_FAIL, false);
  if (ws::CheckHandshakeAnswer(head, key, &status) == S_OK) {
    if (m_trace != nullptr) m_trace->Info("[%08u]VEKHttpWSDriver::OpenRequest -> Upgrade WS effectué", _DriverID.load());
    return UpgradedForTest(inner->Transport());
  }
  if (status == 404) {
    if (m_trace != nullptr) m_trace->Info("[%08u]VEKHttpWSDriver::OpenRequest -> Echec (404)", _DriverID.load());
    return -1;
  }
  if (m_trace != nullptr) m_trace->Info("[%08u]VEKHttpWSDriver::OpenRequest -> Echec", _DriverID.load());
  return E_FAIL;
}

// Puts the driver into its state after an upgrade; OpenRequest ends here too. The frame reader is
// new because the old one belongs to the previous connection's stream. An earlier reader thread
// must be stopped by now, since it would still be using the old one.
long VEKHttpWSDriver::UpgradedForTest(VEKHttpSock* transport) {
  if (transport == nullptr) return E_INVALIDARG;
  // The answer had no body: the connection now carries frames up to its end.
  transport->SetBodyType(-2);
  transport->SetTheEndReached(false);
  m_state = 3;
  m_frameType = kNone;
  m_messageType = kNone;
  m_sendFlags = 0;
  m_final = false;
  m_context->transport = transport;
  m_context->running = false;
  m_context->stop = false;
  m_context->cutMidMessage = false;
  m_context->reader = std::make_unique<ws::FrameReader>(*m_context);
  if (m_context->queue == nullptr) m_context->queue = QELSysTSDataQueue::CreateEmptyQueue(false, 0);
  return 0;
}

// Takes the frame type for the following sends, not real header lines: other text, or a call
// outside state 3, is ignored and still gives 0.
long VEKHttpWSDriver::AddRequestHeaders(const char* headers, unsigned long) {
  if (headers == nullptr || m_state != 3) return 0;
  if (std::strcmp(headers, "WS_TEXT") == 0) m_frameType = kText;
  else if (std::strcmp(headers, "WS_BINARY") == 0) m_frameType = kBinary;
  else if (std::strcmp(headers, "WS_CLOSE") == 0) m_frameType = kClose;
  return 0;
}

// Opens a fragmented message. The type is remembered only on the first call, because after the
// first fragment m_frameType is already kContinuation and the message's own type would be lost.
long VEKHttpWSDriver::BeginSendRequest(int, uint64_t, int chunked) {
  if (chunked == 1) {
    if (!(m_sendFlags & 0x1)) m_messageType = m_frameType;
    m_sendFlags |= 0x1;
    m_final = false;
  }
  return 0;
}

// The frame is built whole in memory first, so when no masking key can be made nothing has gone
// out and the stream is still intact.
long VEKHttpWSDriver::SendFrame(uint8_t firstByte, const char* data, uint64_t size) {
  std::string frame;
  if (!ws::AppendClientFrame(&frame, firstByte, data, static_cast<size_t>(size)))
    return ReturnHR(_DriverID, &m_trace, "VEKHttpWSDriver::SendRawData", "random key", E_FAIL, false);
  const HRESULT sent = m_context->WriteAll(frame.data(), frame.size());
  if (FAILED(sent)) return ReturnHR(_DriverID, &m_trace, "VEKHttpWSDriver::SendRawData", "Send", sent, false);
  m_sendFlags |= 0x10;
  return 0;
}

// Sends one frame and picks its first byte. A single text message gives 0x81; a fragmented one of
// two pieces gives 0x01, 0x00 and, for the closing call with no data, 0x80.
long VEKHttpWSDriver::SendRawData(const char* data, uint64_t size) {
  if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKHttpWSDriver::SendRawData", _DriverID.load());
  if (m_inner == nullptr) return ReturnHR(_DriverID, &m_trace, "VEKHttpWSDriver::SendRawData", "Invalid param", E_FAIL, false);
  // Whether the connection is alive is read from its state, not probed: a probe empties the
  // receive buffer, which may hold the peer's next frames.
  if (m_context->transport == nullptr || !m_context->transport->IsConnected() || m_state == 1 || m_frameType == kNone)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpWSDriver::SendRequest", "SendRequest", E_INVALIDARG, false);
  // No data marks the end of a message, yet a frame still goes out: an empty one with the final
  // bit set.
  if (data == nullptr && size == 0) m_final = true;
  auto opcode = [](int type) -> uint8_t {
    switch (type) {
      case kContinuation: return ws::kContinuation;
      case kText: return ws::kText;
      case kBinary: return ws::kBinary;
      case kClose: return ws::kClose;
      default: return ws::kPing;
    }
  };
  uint8_t first;
  if (m_final || !(m_sendFlags & 0x1)) {
    first = static_cast<uint8_t>(ws::kFin | opcode(m_frameType));
    // A fragmented message that ends gives its type back for the next message.
    if ((m_sendFlags & 0x1) && m_frameType == kContinuation && m_messageType != kNone) m_frameType = m_messageType;
    m_sendFlags &= ~0x1u;
    m_final = false;
  } else {
    first = opcode(m_frameType);
    m_frameType = kContinuation;
  }
  if ((first & 0x0F) == ws::kClose) {
    // Left before the close is sent, so OpenRequest accepts a new connection even if the send
    // fails.
    m_state = 0;
    // One close per connection: the peer's close may have been answered already, or we closed.
    if (m_context->reader != nullptr && m_context->reader->SetCloseSent()) return 0;
  }
  return SendFrame(first, data, size);
}

// Empty data without flag 1 sends nothing and opens a fragmented message; empty data with flag 1
// sends the empty final frame that ends it.
long VEKHttpWSDriver::SendRequest(const char* data, uint64_t size, int flag) {
  static const char* const kWhere = "\tVEKHttpWSDriver::SendRequest";
  if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKHttpWSDriver::SendRequest", _DriverID.load());
  if ((data == nullptr || size == 0) && flag != 1) return BeginSendRequest(0, 0, 1);
  // 65535 is the largest size the frame's 16-bit length field can hold.
  if (size < 65536) {
    const long result = SendRawData(data, size);
    if (result < 0) return ReturnHR(_DriverID, &m_trace, kWhere, "SendRawData", result, false);
    if (m_startReaderOnSend) FinalizeRequest();
    return result;
  }
  // A size of 65536 goes out as fragments of 65535 and 1 byte, then the empty final frame sent by
  // the last line.
  BeginSendRequest(0, size, 1);
  for (uint64_t at = 0; at < size;) {
    const uint64_t piece = std::min<uint64_t>(size - at, 65535);
    const long result = SendRawData(data + at, piece);
    if (result < 0) return ReturnHR(_DriverID, &m_trace, kWhere, "SendRawData", result, false);
    // Started after the first piece, so the peer's frames, pings among them, are read while the
    // rest is still going out.
    if (at == 0 && m_startReaderOnSend) FinalizeRequest();
    at += piece;
  }
  return SendRawData(nullptr, 0);
}

long VEKHttpWSDriver::CloseRequest() {
  AddRequestHeaders("WS_CLOSE", 0);
  // Flag 1 is needed here: without it the empty request would open a fragmented message instead of
  // sending the close. A second call sends nothing, because SetCloseSent reports the first.
  return SendRequest(nullptr, 0, 1);
}

long VEKHttpWSDriver::DownloadEx(int, uint64_t* length, char** body, int* done) {
  static const char* const kWhere = "\tVEKHttpWSDriver::DownloadEx";
  if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKHttpWSDriver::DownloadEx", _DriverID.load());
  if (m_context->transport == nullptr || m_context->reader == nullptr || length == nullptr || body == nullptr)
    return ReturnHR(_DriverID, &m_trace, kWhere, "Invalid param", E_FAIL, false);
  // The reader thread and this method would each take parts of the same frames, so only one of
  // them may read.
  if (m_context->running) return ReturnHR(_DriverID, &m_trace, kWhere, "WSDownload running", E_FAIL, false);
  if (m_context->cutMidMessage)
    return ReturnHR(_DriverID, &m_trace, kWhere, "WSDownload stopped within a message", kAborted, false);
  ws::Message message;
  const HRESULT read = m_context->reader->ReadMessage(&message);
  if (FAILED(read)) return ReturnHR(_DriverID, &m_trace, kWhere, "ReadMessage", read, false);
  // The message is appended to what the caller already holds, so *body must be null or a
  // terminated malloc block. With "abc" there and "de" received it becomes "abcde", while *length
  // is 2, the new message alone.
  const size_t old = *body != nullptr ? std::strlen(*body) : 0;
  auto* joined = static_cast<char*>(std::malloc(old + message.payload.size() + 1));
  if (joined == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "malloc", E_OUTOFMEMORY, false);
  if (old != 0) std::memcpy(joined, *body, old);
  if (!message.payload.empty()) std::memcpy(joined + old, message.payload.data(), message.payload.size());
  joined[old + message.payload.size()] = '\0';
  // Freed only after the copy, so the caller's block is untouched when a step above fails.
  std::free(*body);
  *body = joined;
  *length = message.payload.size();
  if (done != nullptr) *done = message.closed ? 1 : 0;
  return 0;
}

long VEKHttpWSDriver::FinalizeRequest() {
  if (m_directRead) return 0;
  // A call while the thread is marked running changes nothing, so SendRequest can call this after
  // each message.
  if (m_context->reader == nullptr || m_context->running) return 0;
  // A thread object left here comes from a start whose Run failed.
  if (m_reader != nullptr) {
    m_reader->Join();
    delete m_reader;
    m_reader = nullptr;
  }
  m_reader = new (std::nothrow) VEKThreads("WSDownload", m_context.get());
  if (m_reader == nullptr) return ReturnHR(_DriverID, &m_trace, "VEKHttpWSDriver::FinalizeRequest", "new", E_FAIL, false);
  // All three flags are set before Run, because the new thread tests stop first and its reads
  // depend on readerActive.
  m_context->stop = false;
  m_context->readerActive = true;
  m_context->running = true;
  m_reader->SetFunction(ReaderBody, m_context.get());
  if (m_reader->Run() < 0) {
    m_context->running = false;
    m_context->readerActive = false;
    return ReturnHR(_DriverID, &m_trace, "VEKHttpWSDriver::FinalizeRequest", "Run", E_FAIL, false);
  }
  return 0;
}

// Ends reading without closing: the transport and the frame reader stay, so DownloadEx or a new
// reader thread can carry on.
long VEKHttpWSDriver::ReleaseData() {
  if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKHttpWSDriver::ReleaseData (%p)", _DriverID.load(), this);
  if (m_inner == nullptr || m_context == nullptr)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpWSDriver::ReleaseData", "Invalid param", E_FAIL, false);
  m_context->running = false;
  if (m_reader != nullptr) {
    m_context->stop = true;
    // An idle reader notices the stop within one poll, about 200 ms.
    m_reader->Join();
    delete m_reader;
    m_reader = nullptr;
  }
  // Cleared only after Join. Earlier, the thread could fall into the plain receive, which does not
  // look at stop, and Join could wait without end.
  m_context->readerActive = false;
  std::free(m_buffer);
  m_buffer = nullptr;
  m_bufferLength = 0;
  if (m_context->queue != nullptr) {
    void* element = nullptr;
    // With the thread joined nothing is added any more, and the zero time-out ends the loop at the
    // first empty pop.
    while (m_context->queue->PopLast(&element, 0) == 1) {
      auto* record = static_cast<VEKHttpBodyRecord*>(element);
      std::free(record->data);
      std::free(record);
    }
  }
  return 0;
}

QELSysTSDataQueue* VEKHttpWSDriver::Items() const { return m_context->queue; }

// Knows one option, the callback object; value is the object itself, not a pointer to it. Success
// is 1, not 0. It is refused while the reader runs, because the thread uses the callback without a
// lock.
long VEKHttpWSDriver::SetOptions(unsigned long id, const void* value, uint64_t length) {
  if (m_context == nullptr) return ReturnHR(_DriverID, &m_trace, "VEKHttpWSDriver::SetOptions", "Invalid param", E_FAIL, false);
  if (id == VEKHTTP_OPTION_SET_CALLBACK && value != nullptr) {
    if (length != 8) {
      if (m_trace != nullptr)
        m_trace->Warning("[%08u]\tVEKHttpWSDriver::SetOptions (E_INVALIDARG iLen for VEKHTTP_OPTION_SET_CALLBACK)",
                         _DriverID.load());
      return E_INVALIDARG;
    }
    if (m_context->running) return E_INVALIDARG;
    void* object = const_cast<void*>(value);
    // The new reference is taken before the old one is dropped, so setting the same object again
    // cannot destroy it in between.
    vek::http::AsyncObjectAddRef(object);
    if (m_context->callback != nullptr) vek::http::AsyncObjectRelease(m_context->callback);
    m_context->callback = object;
    return 1;
  }
  if (m_trace != nullptr)
    m_trace->Warning("[%08u]\tVEKHttpWSDriver::SetOptions (E_INVALIDARG iBuffer <0x%p> iLen <%zd>)", _DriverID.load(),
                     value, static_cast<size_t>(length));
  return E_INVALIDARG;
}

char VEKHttpWSDriver::GetType() { return 'z'; }

// Calls this driver does not support fail with -1.
long VEKHttpWSDriver::SendRequest(VEKSysHttpStreamer*) { return -1; }
long VEKHttpWSDriver::Connect(const char*, unsigned short, int) { return -1; }
long VEKHttpWSDriver::Connection(const char*) { return -1; }
long VEKHttpWSDriver::Delete(const char*, int, char**, int*, int*) { return -1; }
long VEKHttpWSDriver::Link(const char*, int, char**, int*, int*) { return -1; }
long VEKHttpWSDriver::GetResponseHeaders(char**, uint64_t*, uint64_t*, unsigned long, const char*) { return -1; }
long VEKHttpWSDriver::GetOptions(unsigned long, void*, uint64_t*) { return -1; }
long VEKHttpWSDriver::CloseConnection() { return -1; }
long VEKHttpWSDriver::GetBody(int, uint64_t*, char**) { return -1; }
long VEKHttpWSDriver::AnalysePath(const char*, char**, unsigned short*, char**, char**) { return -1; }
long VEKHttpWSDriver::Authenticate(const char*, int, char*, uint64_t) { return -1; }
// There are no worker threads to count, start or stop here, so these succeed; the reader thread is
// handled by FinalizeRequest and ReleaseData.
long VEKHttpWSDriver::GetThreads() { return 0; }
long VEKHttpWSDriver::StartDLThread(bool, long) { return 0; }
long VEKHttpWSDriver::StartCBThread(bool, long) { return 0; }
long VEKHttpWSDriver::StartThreads(bool, long) { return 0; }
long VEKHttpWSDriver::StopThreads() { return 0; }
long VEKHttpWSDriver::SendRequestAsync(int) { return E_NOTIMPL; }
long VEKHttpWSDriver::ReleaseFromClient() { return E_NOTIMPL; }
long VEKHttpWSDriver::QXInternetQueryDataAvailable(unsigned long&) { return E_NOTIMPL; }
long VEKHttpWSDriver::QXInternetReadFile(uint64_t*, char**, unsigned long, unsigned long&) { return E_NOTIMPL; }
long VEKHttpWSDriver::QXInternetReadFileNetwork(uint64_t*, char**, unsigned long, unsigned long&) { return E_NOTIMPL; }
long VEKHttpWSDriver::QXHttpInternetWriteFile(const char*, uint64_t, unsigned long&) { return E_NOTIMPL; }
long VEKHttpWSDriver::QXInternetQueryDataAvailableNetwork(unsigned long&) { return E_NOTIMPL; }
long VEKHttpWSDriver::QXHttpOpenRequest(const char*, char*, const char**, unsigned long) { return E_NOTIMPL; }
long VEKHttpWSDriver::QELHttpSetSecurityOptions() { return E_NOTIMPL; }
long VEKHttpWSDriver::GetAndApplySecurityContext() { return E_NOTIMPL; }

namespace vek::http {

VEKHttpDriverBase* BuildWebSocketDriver(const char* clientName, short major, short minor) {
  return new (std::nothrow) VEKHttpWSDriver(clientName, major, minor);
}

}  // namespace vek::http
