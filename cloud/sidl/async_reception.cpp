// The asynchronous reception of a SIDL answer: the caller's receiver, the adapter the channel
// installs on its HTTP client, and the channel's side of handing the receiver over.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include <veksys/httptools.h>
#include <veksys/internetnumbers.h>
#include <veksys/sidlcommunication.h>
#include <veksys/trace.h>

#include "cloud/sidl/channel_shared.h"
#include "cloud/sidl/packets.h"
#include "trace/secret_mask.h"

using vek::sidl::g_requestNumber;

QELSysAsyncObject::~QELSysAsyncObject() = default;

bool QELSysAsyncObject::OnEvent(int, void*, void*) { return false; }

long QELSysAsyncObject::OnNotify() { return 0; }

// fetch_sub returns the count before the subtraction, so taking one off again gives what is left.
// The acquire-release order makes the writes of other holders visible before the last one runs the
// destructor. The result is a local copy, so returning it after the delete touches nothing freed.
int32_t QELSysAsyncObject::Release() {
  const int32_t left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

// --- the channel's side ---------------------------------------------------------------------------

HRESULT QELSysHTTPCommunication::SetAsyncObject(QELSysAsyncObject* receiver) {
  // Only mode 1 takes a receiver. A null is refused too, so a receiver cannot be cleared this way;
  // DropReceiver does that.
  if (m_mode != 1 || receiver == nullptr) return E_FAIL;
  // The new reference comes before the old one goes: when the same receiver is set twice, dropping
  // first could destroy the object about to be stored.
  receiver->AddRef();
  DropReceiver();
  m_receiver = receiver;
  return S_OK;
}

HRESULT QELSysHTTPCommunication::SetAsycObject(QELSysAsyncObject* receiver) { return SetAsyncObject(receiver); }

void QELSysHTTPCommunication::DropReceiver() {
  if (m_receiver != nullptr) m_receiver->Release();
  m_receiver = nullptr;
}

// Has to run before the request is started, so that the answer's calls find the adapter. Without a
// receiver nothing is installed.
void QELSysHTTPCommunication::InstallReceiver(VEKHttpAsyncClient* client) {
  if (m_receiver == nullptr || client == nullptr) return;
  auto* adapter = new (std::nothrow) VEKHttpCommunicationAsyncObject(this, m_receiver);
  if (adapter == nullptr) return;
  client->SetAsyncObject(adapter);
  m_adapter = adapter;
  // The adapter took its own reference to the receiver in its constructor, so the channel's can
  // go. With m_receiver now null, a second call for the same request does nothing.
  DropReceiver();
  // The client's reference keeps the adapter from here on.
  adapter->Release();
}

// --- the adapter ------------------------------------------------------------------------------------


VEKHttpCommunicationAsyncObject::VEKHttpCommunicationAsyncObject(QELSysHTTPCommunication* channel,
                                                                 QELSysAsyncObject* receiver)
    : m_receiver(receiver), m_channel(channel) {
  if (m_receiver != nullptr) m_receiver->AddRef();
  if (channel != nullptr) channel->AddRef();
  VEKHttpTraceOpen(&m_trace);
}

VEKHttpCommunicationAsyncObject::~VEKHttpCommunicationAsyncObject() {
  QELSysTraceDestroy__(&m_trace);
  // A client dropping the adapter before the answer's last call still lets the channel go.
  LetGoOfChannel();
  if (m_receiver != nullptr) m_receiver->Release();
}

// The swap under the lock lets exactly one caller come away with the pointer, so the channel is
// released once however often this runs. The release waits until the lock is gone, because it may
// destroy the channel and with it the client that holds this adapter.
void VEKHttpCommunicationAsyncObject::LetGoOfChannel() {
  QELSysHTTPCommunication* channel = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_channelMutex);
    std::swap(channel, m_channel);
    if (channel != nullptr) {
      VEKHttpCommunicationAsyncObject* self = this;
      // Clears the channel's pointer only while it still names this adapter; a later request may
      // have put another one there.
      channel->m_adapter.compare_exchange_strong(self, nullptr);
    }
  }
  if (channel != nullptr) channel->Release();
}

bool VEKHttpCommunicationAsyncObject::IsChunked(int requestId, void* context, void* reserved) {
  return m_receiver != nullptr && m_receiver->IsChunked(requestId, context, reserved);
}

bool VEKHttpCommunicationAsyncObject::IsAsynchronous(int requestId, void* context, void* reserved) {
  return m_receiver != nullptr && m_receiver->IsAsynchronous(requestId, context, reserved);
}

bool VEKHttpCommunicationAsyncObject::OnEvent(int requestId, void* context, void* reserved) {
  return m_receiver != nullptr && m_receiver->OnEvent(requestId, context, reserved);
}

// The receiver is told, but its answer is not passed on: the client gets E_NOTIMPL either way.
long VEKHttpCommunicationAsyncObject::OnNotify() {
  if (m_receiver != nullptr) m_receiver->OnNotify();
  return E_NOTIMPL;
}

long VEKHttpCommunicationAsyncObject::GetNextPiece(int requestId, VEKHttpBodyRecord* piece) {
  if (piece == nullptr || m_receiver == nullptr || piece->status < 0) return E_FAIL;
  QELSysAsyncRecord own{};
  const long result = m_receiver->GetNextPiece(requestId, &own);
  piece->length = own.length;
  piece->data = own.data;
  return result;
}

long VEKHttpCommunicationAsyncObject::ReceiveCallBack(int requestId, VEKHttpBodyRecord* record) {
  if (record == nullptr || m_receiver == nullptr) return E_FAIL;
  QELSysHTTPCommunication* channel = nullptr;
  {
    // Held for the call: a cancel letting go meanwhile must not destroy the channel under it.
    std::lock_guard<std::mutex> lock(m_channelMutex);
    channel = m_channel;
    if (channel != nullptr) channel->AddRef();
  }
  // Once LetGoOfChannel has run, a late call ends here and the receiver hears nothing of it.
  if (channel == nullptr) return E_FAIL;
  if (record->data != nullptr && m_trace != nullptr)
    m_trace->Info("[%08u]\tVEKHttpCommunicationAsyncObject::ReceiveCallBack (SIDL CB RCV Buffer=<0x%p>)",
                  g_requestNumber.load(), static_cast<void*>(record->data));
  // Has to be worked out before Deliver, which sets record->data to null. A record with length 0
  // but a data pointer is not the last, yet would look so afterwards.
  const bool last = record->length == 0 && record->data == nullptr;
  const long result = Deliver(*channel, requestId, record);
  // The channel lives to the answer's last call, also when its owner let go of it before.
  if (last) LetGoOfChannel();
  channel->Release();
  return result;
}

// Deals with one record of the answer. In SIDL mode the bytes are gathered and each decoded data
// packet is handed over by itself; other records go on as they came. The record's data is freed,
// kept or passed on here, and its pointer is then set to null so that the client no longer sees
// it.
long VEKHttpCommunicationAsyncObject::Deliver(QELSysHTTPCommunication& channel, int requestId,
                                              VEKHttpBodyRecord* record) {
  // A failed header check is reported once: what follows of that answer is dropped.
  if (m_reported) {
    std::free(record->data);
    record->data = nullptr;
    return 0;
  }
  // Puts the channel's error catalogue and key into the receiver, under the lock that guards these
  // texts, before the call that reports the failing status.
  auto copyError = [&] {
    std::lock_guard<std::mutex> lock(vek::sidl::ErrorMutex());
    m_receiver->m_catalogue = channel.m_catalogue;
    m_receiver->m_key = channel.m_key;
  };
  QELSysAsyncRecord own{};
  own.status = record->status;
  own.contentLength = record->contentLength;
  own.total = record->total;
  own.last = uint8_t(record->reserved & 0xFF);
  if (m_first) {
    char* raw = nullptr;
    uint64_t length = 0;
    if (channel.CurrentClient() != nullptr &&
        channel.GetResponseHeaders(&raw, &length, nullptr, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr) >= 0 &&
        raw != nullptr) {
      channel.SetHeader(VEKUnicodeString(raw, size_t(length)));
      // The channel keeps the raw header for GetHttpHeader; the dump gets the masked text only.
      const std::string masked = vek::trace::MaskMessage(std::string_view(raw, size_t(length)));
      const std::string name = (channel.m_sidlMode ? channel.DumpName("") : std::string("HTTP")) + "_AnswerHeader.txt";
      channel.Dump(name.c_str(), masked.data(), masked.size());
    }
    std::free(raw);
    const HRESULT checked = channel.m_skipHeaderCheck ? S_OK : channel.CheckResponseHeader();
    if (checked < 0) {
      m_first = false;
      m_reported = true;
      channel.m_failed = true;
      channel.m_lastError = checked;
      std::free(record->data);
      record->data = nullptr;
      own.status = checked;
      copyError();
      return m_receiver->ReceiveCallBack(requestId, &own);
    }
  }
  if (channel.m_sidlMode && record->length != 0 && record->data != nullptr) {
    if (m_first) {
      // The first bytes become the receive buffer as they are.
      m_first = false;
      channel.ReleaseReceive();
      channel.m_recv = record->data;
      channel.m_recvStart = 0;
      // Capacity equals count, so the next piece makes AppendReceived grow the buffer. That uses
      // realloc and ReleaseReceive uses free, so the client's data must come from the malloc
      // family.
      channel.m_recvCapacity = channel.m_recvCount = record->length;
      record->data = nullptr;
    } else {
      const HRESULT appended = channel.AppendReceived(record->data, record->length);
      if (m_trace != nullptr)
        m_trace->Info("[%08u]\tVEKHttpCommunicationAsyncObject::ReceiveCallBack (SIDL Delete Buffer=<0x%p>)",
                      g_requestNumber.load(), static_cast<void*>(record->data));
      std::free(record->data);
      record->data = nullptr;
      if (appended < 0) {
        channel.m_lastError = appended;
        QELSysAsyncRecord failure{};
        failure.status = appended;
        return m_receiver->ReceiveCallBack(requestId, &failure);
      }
    }
    // One piece may complete several packets or none. Bytes holding two and a half packets give
    // two calls to the receiver, and the half waits for the next record.
    for (;;) {
      uint64_t total = 0;
      const auto framing = vek::sidl::FramePacket(reinterpret_cast<const uint8_t*>(channel.m_recv + channel.m_recvStart),
                                                  size_t(channel.m_recvCount), vek::sidl::AnswerLimit(), total);
      if (framing == vek::sidl::Framing::TooLarge) {
        channel.m_failed = true;
        channel.m_lastError = E_FAIL;
        break;
      }
      if (framing != vek::sidl::Framing::Complete) break;
      // The old packet is cleared first, so a size still 0 after decoding means that this packet
      // brought no data.
      channel.m_packet.reset();
      channel.m_packetSize = 0;
      if (channel.DecodeBuffered(total) < 0) break;
      if (channel.m_packetSize == 0) continue;
      QELSysAsyncRecord piece{};
      piece.length = channel.m_packetSize;
      // The receiver gets a malloc copy, which nothing here frees afterwards. The channel's own
      // packet can then be dropped before the next one is decoded.
      piece.data = static_cast<char*>(std::malloc(channel.m_packetSize));
      if (piece.data == nullptr) return E_FAIL;
      std::memcpy(piece.data, channel.m_packet.get(), channel.m_packetSize);
      channel.m_packet.reset();
      channel.m_packetSize = channel.m_packetRead = 0;
      m_receiver->ReceiveCallBack(requestId, &piece);
    }
    return 0;
  }
  m_first = false;
  // An error found while decoding earlier packets was only stored in m_lastError. It reaches the
  // receiver here, with a record that carries no SIDL bytes, such as the closing one.
  if (channel.m_lastError != 0) {
    own.status = channel.m_lastError;
    copyError();
  }
  own.length = record->length;
  own.data = record->data;
  record->data = nullptr;
  if (own.data != nullptr) channel.Dump("HTTPAnswer", own.data, own.length);
  return m_receiver->ReceiveCallBack(requestId, &own);
}
