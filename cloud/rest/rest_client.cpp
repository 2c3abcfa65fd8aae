// The REST client: a plain-HTTP channel driven in a strict order of calls. Calls the SIDL channel.
#include <veksys/restclient.h>

#include <new>
#include <string>

#include <veksys/sidlcommunication.h>

#include "http/drivers/http_driver_internal.h"

namespace {

// A client moves from idle to begun to ended, and each call checks that it comes at its stage.
// Only Reset leads back to idle, so one client carries one request between two resets.
constexpr int32_t kIdle = 0, kBegun = 1, kEnded = 2;
// The coalescing flag of the Internet functions' header adding.
constexpr unsigned long kCoalesce = 0x40000000;

// A failed allocation gives a null channel instead of an exception. The request methods test for
// it and answer an error code.
std::unique_ptr<QELSysHTTPCommunication> NewChannel() {
  return std::unique_ptr<QELSysHTTPCommunication>(new (std::nothrow) QELSysHTTPCommunication(1));
}

}  // namespace

QELSysRestClient::QELSysRestClient() : m_channel(NewChannel()) {}

QELSysRestClient::~QELSysRestClient() = default;

const char* QELSysRestClient::MethodToString(const Method_t& method) {
  switch (method) {
    case POST: return "POST";
    case PUT: return "PUT";
    case DELETE: return "DELETE";
    case PATCH: return "PATCH";
    default: return "GET";
  }
}

HRESULT QELSysRestClient::BeginRequest(const VEKUnicodeString& url, const Method_t& method,
                                       const VEKUnicodeString* headers, uint64_t count) {
  // The arguments are checked before the state: an empty address gives E_INVALIDARG even when a
  // request is already open. Null headers are accepted only with a count of 0.
  if (url.IsEmpty() || !m_channel || (count > 0 && headers == nullptr)) return E_INVALIDARG;
  if (m_state != kIdle) return E_ABORT;
  HRESULT result = m_channel->SetUrl(url.ConvertToChar());
  if (result >= 0) result = m_channel->SetMethod(MethodToString(method));
  if (result >= 0) result = m_channel->BeginRequest();
  if (result < 0) return result;
  // Set before the headers are added. A failure up to here leaves the client idle and free to try
  // again; a refused header leaves it begun, so GetError can be asked but a new request needs
  // Reset.
  m_state = kBegun;
  for (uint64_t i = 0; i < count; ++i) {
    std::string line = vek::http::Utf8Of(headers[i]);
    result = m_channel->AddRequestHeaders(line.c_str(), kCoalesce);
    if (result < 0) break;
  }
  return result;
}

HRESULT QELSysRestClient::BeginSyncRequestWithBody(const VEKUnicodeString& url, const Method_t& method) {
  return BeginRequest(url, method, nullptr, 0);
}

HRESULT QELSysRestClient::BeginSyncRequestWithBody(const VEKUnicodeString& url, const Method_t& method,
                                                   const VEKUnicodeString* headers, uint64_t count) {
  return BeginRequest(url, method, headers, count);
}

// Leaves the state as it is, so a body can be written in several pieces before EndRequest.
HRESULT QELSysRestClient::WriteRequestBody(const void* data, const uint64_t& size) {
  if (m_state != kBegun || !m_channel) return E_ABORT;
  return m_channel->Write(data, size);
}

HRESULT QELSysRestClient::EndRequest() {
  if (m_state != kBegun || !m_channel) return E_ABORT;
  // Set before the channel answers: even a failed end cannot be repeated, and the response calls
  // are open from here on.
  m_state = kEnded;
  return m_channel->EndRequest();
}

HRESULT QELSysRestClient::SyncRequestWithoutBody(const VEKUnicodeString& url, const Method_t& method) {
  return SyncRequestWithoutBody(url, method, nullptr, 0);
}

HRESULT QELSysRestClient::SyncRequestWithoutBody(const VEKUnicodeString& url, const Method_t& method,
                                                 const VEKUnicodeString* headers, uint64_t count) {
  // Tested ahead of BeginRequest, so a missing channel gives E_ABORT here and not the E_INVALIDARG
  // of that method.
  if (m_state != kIdle || !m_channel) return E_ABORT;
  const HRESULT begun = BeginRequest(url, method, headers, count);
  if (begun < 0) return begun;
  return EndRequest();
}

HRESULT QELSysRestClient::GetResponseHeaders(void** buffer, uint64_t* size, unsigned long level,
                                             const VEKUnicodeString& name) {
  if (m_state != kEnded || !m_channel) return E_ABORT;
  // The local string keeps the converted name alive during the call. An empty name is passed as
  // null.
  const std::string text = vek::http::Utf8Of(name);
  return m_channel->GetResponseHeaders(reinterpret_cast<char**>(buffer), size, nullptr, level,
                                       name.IsEmpty() ? nullptr : text.c_str());
}

HRESULT QELSysRestClient::ReadResponseBody(void** buffer, uint64_t& size) {
  if (m_state != kEnded || !m_channel) return E_ABORT;
  return m_channel->Read(reinterpret_cast<char**>(buffer), size);
}

HRESULT QELSysRestClient::GetError(VEKUnicodeString& catalogue, VEKUnicodeString& key, bool& flag) {
  // Open from the begun stage on, so that a failed header or write can be looked up before the
  // request has ended.
  if (m_state == kIdle || !m_channel) return E_ABORT;
  bool second = false;
  return m_channel->GetError(catalogue, key, flag, second);
}

void QELSysRestClient::Reset() {
  // The old channel is destroyed with whatever request it held. If the new one cannot be
  // allocated, the client is idle but its calls keep failing until a later Reset succeeds.
  m_channel = NewChannel();
  m_state = kIdle;
}
