// The message object: construction and copies, start line, URI, known header fields, extra lines
// and cookies.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <veksys/httprequest.h>

#include "http/server/http_internal.h"
#include "http/server/http_status.h"
#include "platform/system/environ.h"

using vek::http::CopyText;
using vek::http::HasControlBytes;
using vek::http::kMaxURI;

namespace {

// Holds one message as separately malloc'ed texts, a flags word, a body and a cookie list, and
// lets callers fill and read them piece by piece. Setters refuse control bytes, so a stored value
// cannot break out of its line, and they prepare the new text before giving up the old one.
// SetMethod comes first for an answer: it sets the flag that makes the URI setters refuse. Header
// texts are kept as whole lines, name included, and are handed out that way. Copies go through
// CopyFrom, which expects a target that owns nothing yet.
constexpr size_t kURISlack = 48;
constexpr size_t kMaxHost = 511;
constexpr size_t kMaxLineValue = 1000;

// Leaves null behind, so that the former owner's FreeAll does not free the text a second time.
char* Take(char*& text) {
  char* taken = text;
  text = nullptr;
  return taken;
}

// The null makes a later Free or FreeAll of the same pointer harmless.
void Free(char*& text) {
  std::free(text);
  text = nullptr;
}

// A copy of text when copying, else the text itself, taken from its owner.
char* CopyOrTake(char*& text, bool move) {
  if (text == nullptr) return nullptr;
  return move ? Take(text) : CopyText(text);
}

}  // namespace

// The default for messages made from now on: a constructor takes it over once, so a change does
// not reach existing objects. CopyFrom then replaces it with the version of the source.
VEKSysSHPVersion VEKSysHTTPRequest::S_Version = VEKSysSHPVersion11;

VEKSysHTTPRequest::VEKSysHTTPRequest() : m_version(S_Version) {}

VEKSysHTTPRequest::VEKSysHTTPRequest(VEKSysHTTPRequest& source, int mode) : m_version(S_Version) {
  CopyFrom(source, mode);
}

// The cast is needed because CopyFrom can also move. In mode 1 it writes no field of the source.
VEKSysHTTPRequest::VEKSysHTTPRequest(const VEKSysHTTPRequest& source) : m_version(S_Version) {
  CopyFrom(const_cast<VEKSysHTTPRequest&>(source), 1);
}

VEKSysHTTPRequest& VEKSysHTTPRequest::operator=(const VEKSysHTTPRequest& source) {
  // A shallow copy would free every text twice: copy as mode 1 does.
  if (&source == this) return *this;
  // CopyFrom overwrites the pointers without freeing them, so the old texts must go first.
  FreeAll();
  CopyFrom(const_cast<VEKSysHTTPRequest&>(source), 1);
  return *this;
}

VEKSysHTTPRequest::~VEKSysHTTPRequest() { FreeAll(); }

// Leaves the object empty rather than just freed, as operator= fills it again afterwards. Capacity
// and lengths go back to 0 together with the texts they describe.
void VEKSysHTTPRequest::FreeAll() {
  for (char** text : {&m_uri, &m_userAgent, &m_accept, &m_contentType, &m_extraLines, &m_reason, &m_host,
                      &m_pendingChunk, &m_received, &m_readAhead})
    Free(*text);
  FreeBody();
  if (m_cookies != nullptr) m_cookies->Release();
  m_cookies = nullptr;
  m_uriCapacity = 0;
  m_receivedLength = m_readAheadLength = m_readAheadOffset = 0;
}

// Mode 2 moves the texts out of the source; other modes copy them. The target must own nothing,
// because its pointers are overwritten. The received head, the read-ahead bytes, the pending
// chunk, the server and the secure mark are not taken over.
void VEKSysHTTPRequest::CopyFrom(VEKSysHTTPRequest& source, int mode) {
  const bool move = mode == 2;
  m_method = source.m_method;
  // Just the pointer is copied: the name is not among the texts FreeAll frees, so both objects may
  // refer to it.
  m_methodName = source.m_methodName;
  m_status = source.m_status;
  m_port = source.m_port;
  // The ownership bit is left out here and set further down, once this object really has a body of
  // its own.
  m_flags = source.m_flags & ~vek::http::kOwnedBodyBit;
  m_chunkInfo = source.m_chunkInfo;
  m_nextChunkSize = source.m_nextChunkSize;
  m_chunkOffset = source.m_chunkOffset;
  m_chunkSequence = source.m_chunkSequence;
  m_version = source.m_version;
  m_declaredLength = source.m_declaredLength;
  m_totalContent = source.m_totalContent;
  m_uri = CopyOrTake(source.m_uri, move);
  // A copied text has no slack, so the capacity is its length plus 1. For a moved one this may be
  // less than was allocated, which at worst costs AppendURI an early realloc.
  m_uriCapacity = m_uri != nullptr ? static_cast<unsigned short>(std::strlen(m_uri) + 1) : 0;
  if (move) source.m_uriCapacity = 0;
  m_userAgent = CopyOrTake(source.m_userAgent, move);
  m_accept = CopyOrTake(source.m_accept, move);
  m_contentType = CopyOrTake(source.m_contentType, move);
  m_extraLines = CopyOrTake(source.m_extraLines, move);
  m_reason = CopyOrTake(source.m_reason, move);
  m_host = CopyOrTake(source.m_host, move);
  m_contentLength = source.m_contentLength;
  // Only the unread part of the body counts: with 100 bytes in the buffer and 30 read, 70 are
  // passed on.
  const unsigned long long available =
      source.m_bufferLength > source.m_readOffset ? source.m_bufferLength - source.m_readOffset : 0;
  if (source.m_body != nullptr && available > 0) {
    // The buffer itself can change hands only if the source owns it and nothing of it has been
    // read, since free needs the start of the block. Otherwise the unread rest is copied, even
    // when moving.
    if (move && (source.m_flags & vek::http::kOwnedBodyBit) != 0 && source.m_readOffset == 0) {
      m_body = Take(source.m_body);
      m_bufferLength = source.m_bufferLength;
      source.m_flags &= ~vek::http::kOwnedBodyBit;
    } else {
      m_body = CopyText(std::string_view(source.m_body + source.m_readOffset, available));
      m_bufferLength = m_body != nullptr ? available : 0;
      if (move) source.FreeBody();
    }
    if (m_body != nullptr) m_flags |= vek::http::kOwnedBodyBit;
    if (move) source.m_bufferLength = source.m_contentLength = source.m_readOffset = 0;
  }
  // Cookies are copied in both modes, so the source keeps its list.
  if (source.m_cookies != nullptr) {
    int error = 0;
    m_cookies = VEKSysHTTPCookie::CopyList(source.m_cookies, &error);
  }
}

const char* VEKSysHTTPRequest::GetProtocolId() { return VEKSysSHProtocol::GetTheProtocolId(); }

const char* VEKSysHTTPRequest::ProtocolId() { return VEKSysSHProtocol::GetTheProtocolId(); }

void VEKSysHTTPRequest::SetSecure(bool secure) { m_secure = secure; }
bool VEKSysHTTPRequest::GetSecure() { return m_secure; }
void VEKSysHTTPRequest::SetServer(const char* server) { m_server = server; }
const char* VEKSysHTTPRequest::GetServer() { return m_server; }
int VEKSysHTTPRequest::IsAnswerToHeadRequest() { return (m_flags & vek::http::kHeadBit) != 0 ? 1 : 0; }
int VEKSysHTTPRequest::GetSpecialFlags() { return static_cast<int>(m_flags); }
VEKSysSHPVersion VEKSysHTTPRequest::GetDefaultHTTPVersion() { return S_Version; }
void VEKSysHTTPRequest::SetDefaultHTTPVersion(VEKSysSHPVersion version) { S_Version = version; }

HRESULT VEKSysHTTPRequest::SetHTTPVersion(VEKSysSHPVersion version) {
  if (version != VEKSysSHPVersion10 && version != VEKSysSHPVersion11) return E_FAIL;
  m_version = version;
  return S_OK;
}

VEKSysSHPVersion VEKSysHTTPRequest::GetHTTPVersion() { return m_version; }

// A value out of range resets the method to none as well as failing. An answer has no target, so
// URI, host and port are dropped, and the answer bit makes SetURI, AppendURI and GetURIQuery
// refuse from then on.
HRESULT VEKSysHTTPRequest::SetMethod(VEKSysSHMethod method, int flags) {
  if (method < VEKSysSHMethodNone || method >= VEKSysSHMethodEnd) {
    m_method = VEKSysSHMethodNone;
    return E_FAIL;
  }
  m_method = method;
  if (method == VEKSysSHMethodAnswer) {
    Free(m_uri);
    m_uriCapacity = 0;
    Free(m_host);
    m_port = 0;
    m_flags |= vek::http::kAnswerBit;
    if ((flags & VEKSysSHFlagHead) != 0) m_flags |= vek::http::kAnswerBit | vek::http::kHeadBit;
  } else if ((flags & VEKSysSHFlagOneShotPost) != 0) {
    m_flags |= vek::http::kOneShotBit;
  }
  return S_OK;
}

// A stored method name wins over the table. Without one the method must lie strictly between none
// and end before it may serve as an index; for none the result is null.
const char* VEKSysHTTPRequest::GetMethod() {
  if (m_methodName != nullptr) return m_methodName;
  return m_method > VEKSysSHMethodNone && m_method < VEKSysSHMethodEnd ? vek::http::kMethodNames[m_method] : nullptr;
}

HRESULT VEKSysHTTPRequest::GetMethod(VEKSysSHMethod* method) {
  if (method == nullptr) return E_FAIL;
  *method = m_method;
  return S_OK;
}

// The status is an index into the status table, not the code sent on the wire; GetStatusCode
// translates it. The range check here protects the later lookups.
HRESULT VEKSysHTTPRequest::SetStatus(VEKSysSHStatus status) {
  if (status < 0 || status >= VEKSysSHStatusCount) return E_FAIL;
  m_status = status;
  return S_OK;
}

HRESULT VEKSysHTTPRequest::GetStatus(VEKSysSHStatus* status) {
  if (status == nullptr) return E_FAIL;
  *status = m_status;
  return S_OK;
}

int VEKSysHTTPRequest::GetStatusCode(VEKSysSHStatus status) {
  return status >= 0 && status < VEKSysSHStatusCount ? vek::http::kStatusTable[status].code : 0;
}

// The length includes the terminator, unlike that of GetURI, and is set even when the call fails.
// A first call with a null buffer therefore tells the size to allocate.
HRESULT VEKSysHTTPRequest::GetStatusString(char* buffer, int size, int* length) {
  const char* reason = m_reason != nullptr ? m_reason : vek::http::ReasonOf(m_status);
  const int needed = static_cast<int>(std::strlen(reason)) + 1;
  if (length != nullptr) *length = needed;
  if (buffer == nullptr || size < needed) return E_FAIL;
  std::memcpy(buffer, reason, static_cast<size_t>(needed));
  return S_OK;
}

HRESULT VEKSysHTTPRequest::SetStatusString(const char* text) {
  if (text == nullptr || HasControlBytes(text)) return E_FAIL;
  const size_t length = std::strlen(text);
  // The old text's length is a lower bound for its block, so a text no longer than that fits
  // without a new allocation: "OK" is written over "Not Found".
  if (m_reason != nullptr && std::strlen(m_reason) >= length) {
    std::memcpy(m_reason, text, length + 1);
    return S_OK;
  }
  char* copy = CopyText(text);
  if (copy == nullptr) return E_FAIL;
  std::free(m_reason);
  m_reason = copy;
  return S_OK;
}

// Allocates before it frees, so text may point into the current URI, and a failure leaves that URI
// in place. Callers keep length within kMaxURI, so the capacity is at most 2048 + 48 = 2096 and
// fits the unsigned short.
HRESULT VEKSysHTTPRequest::StoreURI(const char* text, size_t length) {
  const size_t capacity = length + kURISlack;
  char* uri = static_cast<char*>(std::malloc(capacity));
  if (uri == nullptr) return E_FAIL;
  std::memcpy(uri, text, length);
  uri[length] = '\0';
  std::free(m_uri);
  m_uri = uri;
  m_uriCapacity = static_cast<unsigned short>(capacity);
  return S_OK;
}

HRESULT VEKSysHTTPRequest::SetURI(const char* uri) {
  if ((m_flags & vek::http::kAnswerBit) != 0 || uri == nullptr) return E_FAIL;
  while (*uri == ' ' || *uri == '\t') ++uri;
  const std::string_view text(uri);
  if (text.size() > kMaxURI || HasControlBytes(text)) return E_FAIL;
  constexpr std::string_view kScheme = "http://";
  if (text.substr(0, kScheme.size()) != kScheme) return StoreURI(text.data(), text.size());
  const std::string_view rest = text.substr(kScheme.size());
  const size_t hostEnd = rest.find_first_of(":/");
  const std::string_view host = rest.substr(0, hostEnd);
  if (host.size() > kMaxHost) return E_FAIL;
  unsigned int port = 0;
  size_t path = hostEnd;
  // Without a '/' behind the port, path is npos and the digits run to the end of the text. Five
  // digits reach 99999 at most, so the sum cannot overflow before the check against 65535.
  if (hostEnd != std::string_view::npos && rest[hostEnd] == ':') {
    path = rest.find('/', hostEnd);
    const std::string_view digits = rest.substr(hostEnd + 1, path == std::string_view::npos ? path : path - hostEnd - 1);
    if (digits.empty() || digits.size() > 5) return E_FAIL;
    for (char c : digits) {
      if (c < '0' || c > '9') return E_FAIL;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port > 65535) return E_FAIL;
  }
  // The host is copied before the URI is stored, so that running out of memory at either step
  // leaves host and port unchanged.
  char* hostCopy = CopyText(host);
  if (hostCopy == nullptr) return E_FAIL;
  HRESULT stored = S_OK;
  // A proxy relays the absolute form.
  if (vek::platform::GetEnvironmentValue("QELSysProxyMode")) {
    stored = StoreURI(text.data(), text.size());
  } else if (path != std::string_view::npos) {
    stored = StoreURI(rest.data() + path, rest.size() - path);
  } else {
    Free(m_uri);
    m_uriCapacity = 0;
  }
  if (stored != S_OK) {
    std::free(hostCopy);
    return stored;
  }
  std::free(m_host);
  m_host = hostCopy;
  m_port = static_cast<unsigned short>(port);
  return S_OK;
}

// Checks all parts and the total before it changes anything, and skips null parts. The parts must
// not point into the URI itself, because realloc may move it.
HRESULT VEKSysHTTPRequest::AppendURI(const char* first, const char* second, const char* third) {
  if ((m_flags & vek::http::kAnswerBit) != 0 || m_uri == nullptr) return E_FAIL;
  const size_t current = std::strlen(m_uri);
  size_t added = 0;
  for (const char* part : {first, second, third}) {
    if (part == nullptr) continue;
    if (HasControlBytes(part)) return E_FAIL;
    added += std::strlen(part);
  }
  if (current + added > kMaxURI) return E_FAIL;  // the URI stays as it was
  // The 1 is for the terminator. After SetURI("/a") the capacity is 2 + 48 = 50, so the URI can
  // grow to 49 characters before this is needed.
  if (current + added + 1 > m_uriCapacity) {
    const size_t capacity = current + added + kURISlack;
    char* grown = static_cast<char*>(std::realloc(m_uri, capacity));
    if (grown == nullptr) return E_FAIL;
    m_uri = grown;
    m_uriCapacity = static_cast<unsigned short>(capacity);
  }
  char* out = m_uri + current;
  for (const char* part : {first, second, third}) {
    if (part == nullptr) continue;
    const size_t n = std::strlen(part);
    std::memcpy(out, part, n);
    out += n;
  }
  *out = '\0';
  return S_OK;
}

// Puts a '?' in front of each parameter, also of the second: "/a?x=1?y=2". GetURIQuery matches
// this, as it takes '?' like '&' both before a name and as the end of a value.
HRESULT VEKSysHTTPRequest::SetURIQuery(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return E_FAIL;
  const std::string prefix = std::string("?") + name + "=";
  return AppendURI(prefix.c_str(), value, nullptr);
}

HRESULT VEKSysHTTPRequest::AddToURI(const char* text) {
  if (text == nullptr) return E_FAIL;
  return AppendURI(text, nullptr, nullptr);
}

HRESULT VEKSysHTTPRequest::GetURI(char* buffer, int size, int* length, int flags) {
  std::string uri;
  if ((m_flags & vek::http::kAnswerBit) == 0) {
    if ((flags & 8) != 0 && m_host != nullptr) {
      uri = "http://";
      uri += m_host;
      if (m_port != 0) uri += ":" + std::to_string(m_port);
    }
    if (m_uri != nullptr) {
      const std::string_view path(m_uri);
      uri += (flags & 16) != 0 ? path : path.substr(0, path.find('?'));
    }
  }
  if (length != nullptr) *length = static_cast<int>(uri.size());
  // A null buffer with size 0 asks for the length alone and is no error.
  if (buffer == nullptr && size == 0) return S_OK;
  if (buffer == nullptr || size < 0 || static_cast<size_t>(size) < uri.size() + 1) return E_FAIL;
  std::memcpy(buffer, uri.c_str(), uri.size() + 1);
  return S_OK;
}

HRESULT VEKSysHTTPRequest::GetURIQuery(const char* name, char* buffer, int size, int* length) {
  if (length != nullptr) *length = 0;
  if ((m_flags & vek::http::kAnswerBit) != 0 || name == nullptr || name[0] == '\0' || m_uri == nullptr) return E_FAIL;
  const std::string_view uri(m_uri);
  const std::string_view key(name);
  const size_t query = uri.find('?');
  if (query == std::string_view::npos) return E_FAIL;
  // The whole name after '?' or '&': "id" is not found in "userid=5".
  size_t at = query;
  for (;;) {
    // The search begins behind the '?', so at is at least 1 and the byte before it exists. A hit
    // inside another name or value is passed over, and the search goes on one byte further.
    at = uri.find(key, at + 1);
    if (at == std::string_view::npos) return E_FAIL;
    const char before = uri[at - 1];
    const size_t after = at + key.size();
    const bool startsParameter = before == '?' || before == '&';
    const bool endsName = after == uri.size() || uri[after] == '=' || uri[after] == '&';
    if (startsParameter && endsName) break;
  }
  const size_t after = at + key.size();
  // A name without '=' counts as found: the length stays 0 and the buffer is not written, so the
  // caller must not read it on the strength of S_OK.
  if (after == uri.size() || uri[after] != '=') return S_OK;  // a name without value
  const std::string_view rest = uri.substr(after + 1);
  // The value ends at the first '?', '&' or '+': a later '?' does not swallow the parameters
  // between.
  const std::string_view value = rest.substr(0, rest.find_first_of("?&+"));
  if (length != nullptr) *length = static_cast<int>(value.size());
  if (buffer == nullptr || size <= 0) return S_OK;
  // A value that does not fit is cut, terminated and reported with E_FAIL, while length holds its
  // full size: "hello" with size 4 gives "hel" and 5.
  const size_t copied = value.size() < static_cast<size_t>(size) - 1 ? value.size() : static_cast<size_t>(size) - 1;
  std::memcpy(buffer, value.data(), copied);
  buffer[copied] = '\0';
  return value.size() > copied ? E_FAIL : S_OK;
}

// Fails only if neither host nor port is known. A port of 0 means that the URI named none, and 80
// is reported for it.
HRESULT VEKSysHTTPRequest::GetTarget(char* buffer, int size, unsigned short* port) {
  if (m_host == nullptr && m_port == 0) return E_FAIL;
  if (buffer != nullptr && size > 0) {
    std::strncpy(buffer, m_host != nullptr ? m_host : "", static_cast<size_t>(size));
    // strncpy writes no terminator when the host fills the whole buffer.
    buffer[size - 1] = '\0';
  }
  if (port != nullptr) *port = m_port != 0 ? m_port : 80;
  return S_OK;
}

// Stores name and value as one line without its line end; name already includes the colon and
// blank. The value is cut to 1000 bytes before it is checked, and on failure the old line stays.
HRESULT VEKSysHTTPRequest::SetLine(char** line, std::string_view name, std::string_view value) {
  value = value.substr(0, kMaxLineValue);
  if (HasControlBytes(value)) return E_FAIL;
  const size_t length = name.size() + value.size();
  char* target = *line != nullptr && std::strlen(*line) >= length ? *line : static_cast<char*>(std::malloc(length + 1));
  if (target == nullptr) return E_FAIL;
  std::memcpy(target, name.data(), name.size());
  std::memcpy(target + name.size(), value.data(), value.size());
  target[length] = '\0';
  if (target != *line) {
    std::free(*line);
    *line = target;
  }
  return S_OK;
}

HRESULT VEKSysHTTPRequest::SetRqHeader(VEKSysSHRqHeader index, const char* value) {
  if (index == VEKSysSHRqHeaderConnection || value == nullptr) return E_FAIL;
  switch (index) {
    case VEKSysSHRqHeaderAccept: return SetLine(&m_accept, "Accept: ", value);
    case VEKSysSHRqHeaderUserAgent:
      // The text compared is the whole default line, name included. It is not stored: the bit
      // stands for it, and GetRqHeader supplies the line from the constant.
      if (std::strcmp(value, vek::http::kDefaultUserAgent) == 0) {
        m_flags |= vek::http::kDefaultAgentBit;
        return S_OK;
      }
      if (SetLine(&m_userAgent, "User-Agent: ", value) != S_OK) return E_FAIL;
      // An agent text of the caller's own switches the default off, but only after it has been
      // stored.
      m_flags &= ~vek::http::kDefaultAgentBit;
      return S_OK;
    case VEKSysSHRqHeaderContentType: return SetLine(&m_contentType, "Content-Type: ", value);
    case VEKSysSHRqHeaderContentLength: {
      // Digits only: "%llu" would read "-5" as a huge length.
      const char* digits = value;
      while (*digits == ' ') ++digits;
      char* end = nullptr;
      if (*digits >= '0' && *digits <= '9') {
        const unsigned long long length = std::strtoull(digits, &end, 10);
        while (end != nullptr && *end == ' ') ++end;
        // Both lengths change together, and only if nothing but blanks follows the digits: "12 "
        // sets them to 12, "12x" leaves them alone.
        if (end != nullptr && *end == '\0') m_contentLength = m_declaredLength = length;
      }
      return E_FAIL;
    }
    case VEKSysSHRqHeaderClose: m_flags &= ~vek::http::kKeepAliveBit; return E_FAIL;
    default: return E_FAIL;
  }
}

// Only the connection and user-agent lines have a default, each kept as a bit; for other indexes
// this does nothing. A user agent set by the caller stays in force.
HRESULT VEKSysHTTPRequest::SkipDefaultRqHeader(VEKSysSHRqHeader index) {
  if (index == VEKSysSHRqHeaderConnection) m_flags &= ~vek::http::kKeepAliveBit;
  if (index == VEKSysSHRqHeaderUserAgent) m_flags &= ~vek::http::kDefaultAgentBit;
  return S_OK;
}

HRESULT VEKSysHTTPRequest::RestoreDefaultRqHeader(VEKSysSHRqHeader index) {
  if (index == VEKSysSHRqHeaderConnection) m_flags |= vek::http::kKeepAliveBit;
  if (index == VEKSysSHRqHeaderUserAgent) m_flags |= vek::http::kDefaultAgentBit;
  return S_OK;
}

// Copies the whole line, name included but without a line end. S_FALSE with an empty text means
// that the header is not there; a null buffer just asks whether it is.
HRESULT VEKSysHTTPRequest::GetRqHeader(VEKSysSHRqHeader index, char* buffer, int size) {
  std::string_view line;
  bool present = true;
  switch (index) {
    case VEKSysSHRqHeaderConnection:
      present = (m_flags & vek::http::kKeepAliveBit) != 0;
      line = vek::http::kKeepAliveLine;
      break;
    case VEKSysSHRqHeaderAccept: present = m_accept != nullptr; line = present ? m_accept : ""; break;
    case VEKSysSHRqHeaderUserAgent:
      if (m_userAgent != nullptr) {
        line = m_userAgent;
      } else if ((m_flags & vek::http::kDefaultAgentBit) != 0) {
        line = vek::http::kDefaultUserAgent;
      } else {
        present = false;
      }
      break;
    case VEKSysSHRqHeaderContentType:
      present = m_contentType != nullptr;
      line = present ? m_contentType : "";
      break;
    case VEKSysSHRqHeaderReceived:
    case VEKSysSHRqHeaderReceivedAll: {
      present = m_received != nullptr;
      if (!present) break;
      line = std::string_view(m_received, m_receivedLength);
      // The received block begins with the start line. This index cuts it off up to its line feed,
      // while the other one returns the block whole.
      if (index == VEKSysSHRqHeaderReceived) {
        const size_t first = line.find('\n');
        line = first == std::string_view::npos ? std::string_view() : line.substr(first + 1);
      }
      break;
    }
    default: return E_FAIL;
  }
  if (!present) line = {};
  if (buffer != nullptr) {
    // The terminator needs one byte more than the line, and nothing is written when the buffer is
    // too small.
    if (size < 0 || static_cast<size_t>(size) < line.size() + 1) return E_FAIL;
    if (!line.empty()) std::memcpy(buffer, line.data(), line.size());
    buffer[line.size()] = '\0';
  }
  return present ? S_OK : S_FALSE;
}

HRESULT VEKSysHTTPRequest::GetRqHeaderSize(VEKSysSHRqHeader index, unsigned int* size) {
  if (size == nullptr) return E_FAIL;
  const char* line = nullptr;
  switch (index) {
    // The constant is an array, so sizeof includes its terminator, which the 1 takes off: 22 for
    // this line. The keep-alive bit is not consulted.
    case VEKSysSHRqHeaderConnection: *size = sizeof vek::http::kKeepAliveLine - 1; return S_OK;
    case VEKSysSHRqHeaderAccept: line = m_accept; break;
    case VEKSysSHRqHeaderUserAgent:
      line = m_userAgent != nullptr ? m_userAgent
                                    : ((m_flags & vek::http::kDefaultAgentBit) != 0 ? vek::http::kDefaultUserAgent : nullptr);
      *size = line != nullptr ? static_cast<unsigned int>(std::strlen(line)) : 0;
      return line != nullptr ? S_OK : S_FALSE;
    case VEKSysSHRqHeaderContentType: line = m_contentType; break;
    case VEKSysSHRqHeaderReceivedAll: *size = static_cast<unsigned int>(m_receivedLength); return S_OK;
    case VEKSysSHRqHeaderReceived: {
      const std::string_view block(m_received != nullptr ? m_received : "", m_receivedLength);
      const size_t first = block.find('\n');
      *size = first == std::string_view::npos ? 0 : static_cast<unsigned int>(block.size() - first - 1);
      return S_OK;
    }
    default: return E_FAIL;
  }
  *size = line != nullptr ? static_cast<unsigned int>(std::strlen(line)) : 0;
  return S_OK;
}

// Replaces the lines of an earlier call instead of adding to them, so pass all extra lines at
// once, separated by CR LF. The text is stored as given, with or without a line end at its close.
HRESULT VEKSysHTTPRequest::AddRqHeader(const char* text) {
  if (text == nullptr) return E_INVALIDARG;
  if (text[0] == '\0') return S_FALSE;
  // Several lines may come at once, each a non-empty field without control bytes: no value can
  // end the head or start a line of its own.
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t end = rest.find(vek::http::kLineEnd);
    const std::string_view line = rest.substr(0, end);
    // A leading blank would make the line a continuation of the one before, and an empty line
    // would end the head. A single CR or LF is caught as a control byte.
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || HasControlBytes(line)) return E_FAIL;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  char* copy = CopyText(text);
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::free(m_extraLines);
  m_extraLines = copy;
  return S_OK;
}

// Cookies.

HRESULT VEKSysHTTPRequest::SetServerCookie(const char* name, const char* value, const char* path) {
  if (name == nullptr || name[0] == '\0') return E_FAIL;
  int error = 0;
  VEKSysHTTPCookie* record = VEKSysHTTPCookie::Create(name, value, path, &error);
  if (record == nullptr) return E_FAIL;
  // The first record becomes the head, and the reference from Create passes to m_cookies.
  if (m_cookies == nullptr) {
    m_cookies = record;
    return S_OK;
  }
  // A name already in the list is not replaced. The new record goes to the end, and GetCookie
  // still finds the earlier one.
  const int appended = VEKSysHTTPCookie::Append(m_cookies, record);
  record->Release();  // the list holds it now
  return appended == 0 ? S_OK : E_FAIL;
}

HRESULT VEKSysHTTPRequest::SetClientCookie(const char* name, const char* value) {
  return SetServerCookie(name, value, nullptr);
}

// Splits at ';' and blanks: "a=1; b=2" stores two cookies. With withPath each pair must be
// followed by its path, as in "a=1; path=/x", which stores one. A cookie that is refused turns the
// result into E_FAIL, but the rest is still read.
HRESULT VEKSysHTTPRequest::SetCookiesFromString(const char* text, int withPath) {
  if (text == nullptr) return E_FAIL;
  std::string_view rest(text);
  HRESULT result = S_OK;
  // Skips separators, cuts off the next piece and moves rest behind it. An empty piece means that
  // only separators were left.
  auto nextPair = [&rest]() {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == ';')) rest.remove_prefix(1);
    const size_t end = rest.find_first_of("; ");
    const std::string_view pair = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return pair;
  };
  while (!rest.empty()) {
    const std::string_view pair = nextPair();
    if (pair.empty()) break;
    const size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    // "$Path" belongs to the cookie before it and is no cookie itself. The size test keeps a lone
    // "$" out of this branch.
    if (name.size() > 1 && name[0] == '$') {
      const std::string_view attribute = name.substr(1);
      if (attribute == "Path" || attribute == "path" || attribute == "PATH") continue;
    }
    if (equals == std::string_view::npos) continue;
    std::string path;
    if (withPath != 0) {
      const std::string_view pathPair = nextPair();
      const size_t pathEquals = pathPair.find('=');
      const std::string_view key = pathPair.substr(0, pathEquals);
      // A pair without its path ends the parse. That pair is not stored; the earlier ones stay.
      if (pathEquals == std::string_view::npos || (key != "path" && key != "PATH")) break;
      path = pathPair.substr(pathEquals + 1);
    }
    // The views are not terminated, so temporary strings carry them into the call; Create copies
    // the texts before those strings go away.
    if (SetServerCookie(std::string(name).c_str(), std::string(value).c_str(),
                        withPath != 0 ? path.c_str() : nullptr) != S_OK)
      result = E_FAIL;
  }
  return result;
}

// On success the caller owns both texts and frees them. They are nulled first, so after a failure
// there is nothing to free. The reference that Find gave is returned once the copies are made.
HRESULT VEKSysHTTPRequest::GetCookie(const char* name, char** value, char** path) {
  if (value == nullptr || path == nullptr) return E_FAIL;
  *value = *path = nullptr;
  VEKSysHTTPCookie* found = VEKSysHTTPCookie::Find(m_cookies, name, nullptr);
  if (found == nullptr) return E_FAIL;
  const int copied = found->GetValueAndPath(value, path);
  found->Release();
  return copied == 0 ? S_OK : E_FAIL;
}

// On success the caller frees the names and the array, which ends with a null.
HRESULT VEKSysHTTPRequest::GetCookieNamesList(char*** names) {
  if (names == nullptr) return E_FAIL;
  *names = nullptr;
  if (m_cookies == nullptr) return E_FAIL;
  if (VEKSysHTTPCookie::GetNames(m_cookies, names, 0) > 0) return S_OK;
  // GetNames can allocate the array and still store no name, so the empty array is freed here.
  if (*names != nullptr) std::free(*names);
  *names = nullptr;
  return E_FAIL;
}

// Unlinks the first cookie of that name. Find and Next leave this method with references on the
// record, on the one before it and on the one behind it, and each must be given back or handed on.
HRESULT VEKSysHTTPRequest::ResetCookie(const char* name) {
  VEKSysHTTPCookie* previous = nullptr;
  VEKSysHTTPCookie* found = VEKSysHTTPCookie::Find(m_cookies, name, &previous);
  if (found == nullptr) return E_FAIL;
  VEKSysHTTPCookie* next = found->Next();
  if (previous == nullptr) {
    m_cookies->Release();  // the head reference; found still holds one
    // The reference from Next becomes the head reference, so next is not released in this branch.
    m_cookies = next;
  } else {
    // ReplaceNext takes its own reference on next, so the one from Next is surplus and goes back
    // below.
    previous->ReplaceNext(next);
    if (next != nullptr) next->Release();
    previous->Release();
  }
  found->Release();
  return S_OK;
}

HRESULT VEKSysHTTPRequest::ResetAllCookies() {
  if (m_cookies != nullptr) m_cookies->Release();
  m_cookies = nullptr;
  return S_OK;
}

// Calls back for each cookie that has a path and a non-empty value, with a text like "a=1 ;
// path=/x". That text lives only for the duration of the call, so the callback must copy what it
// wants to keep.
HRESULT VEKSysHTTPRequest::StoreCookies(void* context, void (*callback)(void*, const char*, int)) {
  if (callback == nullptr) return E_FAIL;
  VEKSysHTTPCookie* record = m_cookies;
  if (record != nullptr) record->AddRef();
  while (record != nullptr) {
    char* value = nullptr;
    char* path = nullptr;
    // GetPath is asked first because GetValueAndPath reports "/" for a missing path, which would
    // hide the difference.
    if (record->GetPath() != nullptr && record->GetValueAndPath(&value, &path) == 0 && value[0] != '\0') {
      std::string_view shown(path);
      // A closing '/' is dropped, so "/a/" becomes "/a", while the root path "/" is kept.
      if (shown.size() >= 2 && shown.back() == '/') shown.remove_suffix(1);
      std::string text = std::string(record->GetName()) + "=" + value + " ; path=" + std::string(shown);
      callback(context, text.c_str(), 0);
    }
    // Both pointers start as null in each round, so this also holds for a record that was skipped.
    std::free(value);
    std::free(path);
    VEKSysHTTPCookie* next = record->Next();
    record->Release();
    record = next;
  }
  return S_OK;
}
