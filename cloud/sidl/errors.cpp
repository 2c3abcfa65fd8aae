// The SIDL channel's judgement of HTTP answers and its error pairs: per channel and the process-wide
// first error not yet fetched.
#include <cstdlib>
#include <cstring>
#include <optional>

#include <veksys/communicationhub.h>
#include <veksys/httpclient.h>
#include <veksys/httpcookies.h>
#include <veksys/httptools.h>
#include <veksys/internetnumbers.h>
#include <veksys/sidlcommunication.h>
#include <veksys/trace.h>

#include "cloud/sidl/channel_shared.h"

using vek::sidl::g_requestNumber;

namespace {

constexpr const char* kSidlCatalogue = "PLMSidlError";
// This text also stands in the 4xx table at index 8, so a real 408 raises the same flags in
// SetFlags as the sign-in cases do.
constexpr const char* kServerTimeout = "ERR_SidlHTTPServerTimeout_141038";
constexpr const char* kSessionTimeout = "ERR_SidlHTTPServerSessionTimeout_141048";

// An empty optional means nothing is waiting, which a stored empty string could not tell apart
// from a recorded error. Both members are set and reset together.
struct ProcessError {
  std::optional<VEKUnicodeString> catalogue;
  std::optional<VEKUnicodeString> key;
};
// Hands out an unguarded reference, so a caller must hold ErrorMutex for as long as it uses it.
ProcessError& LastError() {
  static ProcessError error;
  return error;
}

// The keys of the statuses 400 to 417 and 500 to 505.
const char* StatusKey(int status) {
  // The index is the status minus 400, so the order is fixed and keys that share a number still
  // need their own slots: 404 takes k4xx[4], the not-found key.
  static const char* const k4xx[] = {
      "ERR_SidlHTTPBadRequest_141031",
      "ERR_SidlHTTPUnauthorized_141032",
      "ERR_SidlHTTPPaymentRequired_141033",
      "ERR_SidlHTTPForbidden_141034",
      "ERR_SidlHTTPNotFound_141035",
      "ERR_SidlHTTPMethodNotAllowed_141036",
      "ERR_SidlHTTPNotAcceptable_141036",
      "ERR_SidlHTTPProxyAuthFailed_141037",
      "ERR_SidlHTTPServerTimeout_141038",
      "ERR_SidlHTTPConflict_141039",
      "ERR_SidlHTTPGone_141039",
      "ERR_SidlHTTPLengthRequired_141039",
      "ERR_SidlHTTPPreconditionFailed_141039",
      "ERR_SidlHTTPRequestEntityTooLarge_141039",
      "ERR_SidlHTTPRequestURITooLong_141039",
      "ERR_SidlHTTPUnsupportedMediaType_141039",
      "ERR_SidlHTTPRequestedRangeNotSatisfiable_141039",
      "ERR_SidlHTTPExpectationFailed_141039",
  };
  static const char* const k5xx[] = {
      "ERR_SidlHTTPInternalServerError_141042", "ERR_SidlHTTPNotImplemented_141043",
      "ERR_SidlHTTPBadGateway_141043",          "ERR_SidlHTTPServiceUnavailable_141047",
      "ERR_SidlHTTPGatewayTimeout_141044",      "ERR_SidlUnSupportedHTTPLevel_141045",
  };
  if (status >= 400 && status <= 417) return k4xx[status - 400];
  if (status >= 500 && status <= 505) return k5xx[status - 500];
  return nullptr;
}

// first is always written, but second keeps the caller's value unless one of the cases below
// matches. channel tells a fetch from one channel apart from the process-wide fetch.
void SetFlags(const VEKUnicodeString& catalogue, const VEKUnicodeString& key, bool& first, bool& second,
              bool channel) {
  first = false;
  if ((catalogue == "PLMProcessorLogon" && key == "PLMProcessorVorlithAuth_00001") ||
      (catalogue == kSidlCatalogue && key == kServerTimeout) ||
      (channel && catalogue == kSidlCatalogue && key == "ERR_SidlHTTPBadGateway_141043" &&
       IsQELCommunicationHubOn())) {
    first = second = true;
  }
  if (catalogue == kSidlCatalogue && key == kSessionTimeout) first = second = false;
}

}  // namespace

// The channel keeps its latest pair, the process its first one not yet fetched. After errors A and
// then B, the channel's GetError gives B and QELSysHTTPCommuncationGetError gives A. The mutex is
// not recursive, so this must not be called with it held.
HRESULT QELSysHTTPCommunication::SetError(const VEKUnicodeString& catalogue, const VEKUnicodeString& key) {
  std::lock_guard<std::mutex> lock(vek::sidl::ErrorMutex());
  m_catalogue = catalogue;
  m_key = key;
  if (m_trace != nullptr)
    m_trace->Error(__FILE__, __LINE__, "[%08u]\tQELSysHTTPCommunication::SetError <Error=%s/%s>",
                   g_requestNumber.load(), catalogue.ConvertToChar(), key.ConvertToChar());
  ProcessError& last = LastError();
  if (!(last.catalogue && last.key)) {
    last.catalogue = catalogue;
    last.key = key;
  }
  return S_OK;
}

HRESULT QELSysHTTPCommunication::SetBodyError(const VEKUnicodeString& message) {
  std::lock_guard<std::mutex> lock(vek::sidl::ErrorMutex());
  m_bodyError = message;
  return S_OK;
}

VEKUnicodeString QELSysHTTPCommunication::GetHttpBodyError() {
  std::lock_guard<std::mutex> lock(vek::sidl::ErrorMutex());
  return m_bodyError;
}

// Fetches and clears the channel's pair; the process-wide pair stays for
// QELSysHTTPCommuncationGetError. A second call without a new error yields two empty strings.
HRESULT QELSysHTTPCommunication::GetError(VEKUnicodeString& catalogue, VEKUnicodeString& key, bool& first,
                                          bool& second) {
  std::lock_guard<std::mutex> lock(vek::sidl::ErrorMutex());
  catalogue = std::move(m_catalogue);
  key = std::move(m_key);
  // A move need not leave its source empty, so both members get a fresh value.
  m_catalogue = VEKUnicodeString();
  m_key = VEKUnicodeString();
  SetFlags(catalogue, key, first, second, true);
  if (m_trace != nullptr)
    m_trace->Error(__FILE__, __LINE__, "[%08u]\tQELSysHTTPCommunication::GetError <Error=%s/%s>",
                   g_requestNumber.load(), catalogue.ConvertToChar(), key.ConvertToChar());
  return S_OK;
}

HRESULT QELSysHTTPCommuncationGetError(VEKUnicodeString& catalogue, VEKUnicodeString& key, bool& first,
                                       bool& second) {
  std::lock_guard<std::mutex> lock(vek::sidl::ErrorMutex());
  ProcessError& last = LastError();
  catalogue = last.catalogue ? *last.catalogue : VEKUnicodeString();
  key = last.key ? *last.key : VEKUnicodeString();
  last.catalogue.reset();
  last.key.reset();
  SetFlags(catalogue, key, first, second, false);
  QELSysTrace* trace = nullptr;
  // There is no channel here to lend its trace, so one is opened for this single line and deleted
  // below.
  VEKHttpTraceOpen(&trace);
  if (trace != nullptr) {
    trace->Error(__FILE__, __LINE__, "[%08u]\tQELSysHTTPCommunication::GetError <Error=%s/%s>", 0u,
                 catalogue.ConvertToChar(), key.ConvertToChar());
    delete trace;
  }
  return S_OK;
}

HRESULT QELSysHTTPCommunication::CheckResponseHeader() {
  if (m_skipHeaderCheck) return S_OK;
  return m_sidlMode ? HasXSidlHeader() : HasAumbrellHeader();
}

// The numeric status of the current answer: 0 and status, or a failure.
static HRESULT AnswerStatus(VEKHttpAsyncClient* client, int& status) {
  char* value = nullptr;
  uint64_t length = 0;
  const HRESULT result =
      client->GetResponseHeaders(&value, &length, nullptr, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, nullptr);
  // The number flag asks for a 32-bit binary value instead of text, so an answer of fewer than
  // four bytes cannot be copied. On failure status keeps the caller's value.
  bool have = result >= 0 && value != nullptr && length >= 4;
  if (have) {
    uint32_t number = 0;
    std::memcpy(&number, value, 4);
    status = int(number);
  }
  std::free(value);
  return have ? S_OK : E_FAIL;
}

// Only the query's result matters, so the value is freed unread.
static HRESULT HasHeader(VEKHttpAsyncClient* client, const char* name) {
  char* value = nullptr;
  uint64_t length = 0;
  const HRESULT result = client->GetResponseHeaders(&value, &length, nullptr, HTTP_QUERY_CUSTOM, name);
  std::free(value);
  return result;
}

HRESULT QELSysHTTPCommunication::HasXSidlHeader() { return JudgeAnswerHeader(true); }

HRESULT QELSysHTTPCommunication::HasAumbrellHeader() { return JudgeAnswerHeader(false); }

// A SIDL answer must carry "X-SIDL: "; a plain one must not come from the sign-in service.
HRESULT QELSysHTTPCommunication::JudgeAnswerHeader(bool sidl) {
  // A pooled file client has no HTTP status or header.
  if (m_mode == 2) return S_OK;
  VEKHttpAsyncClient* client = CurrentClient();
  if (client == nullptr) return QEL_SIDL_NO_CLIENT;
  int status = 0;
  if (AnswerStatus(client, status) < 0) {
    SetError(kSidlCatalogue, "ERR_SidlNoHttpstatusCode_141074");
    return E_FAIL;
  }
  const HRESULT query = HasHeader(client, sidl ? "X-SIDL: " : "X-QX-IAM-VERSION: ");
  // A missing X-SIDL header does not fail here at once, because the status has the first say: a
  // 404 without it records the not-found key, a 200 without it the server timeout.
  if (sidl) return GetRequestStatus(query, status, query >= 0);
  // Here a header found is the bad sign, and it outweighs the status: even a 404 from the sign-in
  // service is recorded as a server timeout.
  if (query >= 0) {
    SetError(kSidlCatalogue, kServerTimeout);
    return E_FAIL;
  }
  return GetRequestStatus(query, status, true);
}

HRESULT QELSysHTTPCommunication::GetRequestStatus(long result, int status, bool isSidlAnswer) {
  if (m_trace != nullptr)
    m_trace->Info("[%08u]\tQELSysHTTPCommunication::GetRequestStatus (HR=<0x%x>, HttpStatus=<%d>, IsSIDLAnswer=<%s>",
                  g_requestNumber.load(), unsigned(result), status, isSidlAnswer ? "True" : "False");
  if (status == 200) {
    if (isSidlAnswer) return S_OK;
    SetError(kSidlCatalogue, kServerTimeout);
    VEKSysBurnCookies();
    return E_FAIL;
  }
  if (status >= 201 && status <= 399) {
    if (status == 302) {
      // The flag stops a 302 met during the ping from starting another ping; that inner call
      // leaves pinged false and records a server timeout.
      bool pinged = false;
      if (!m_inCheckPing) {
        // The ping begins a new request on this channel: the answer judged here is dropped.
        m_inCheckPing = true;
        uint64_t loss = 0, latency = 0;
        pinged = Ping(1, loss, latency) >= 0;
        m_inCheckPing = false;
      }
      // Set after the ping, so it replaces whatever pair the ping left on this channel. A ping
      // that got through means session timeout, which clears both flags in SetFlags; a failed one
      // means server timeout, which raises them.
      SetError(kSidlCatalogue, pinged ? kSessionTimeout : kServerTimeout);
    } else {
      SetError(kSidlCatalogue, "ERR_SidlUnsupportedHttpStatus_141075");
    }
    return HRESULT(result);
  }
  if (const char* key = StatusKey(status)) {
    SetError(kSidlCatalogue, key);
    return E_FAIL;
  }
  // Reached by statuses with no range or key of their own, such as 100 or 418.
  SetError("VEKComSidlError", "VEKComSidl_151001");
  return E_FAIL;
}
