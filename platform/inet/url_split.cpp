// platform/inet: the Windows Internet functions of the default HTTP driver, over libcurl.
// Calls libcurl and the C library; of platform/ only platform/system, platform/net and platform/wait.
// The URL splitter behind the URL cracking of the HTTP tools and the layer's own cracking.
#include "platform/inet/url_split.h"

#include <cstring>
#include <string_view>

namespace vek::platform {

namespace {

constexpr HRESULT kInvalidUrl = HRESULT_FROM_WIN32(ERROR_INTERNET_INVALID_URL);
constexpr size_t kMaxPortText = 7;

// One part of the record by the caller's request: report, point or copy.
void SetPart(char*& text, DWORD& length, const char* begin, size_t size) {
  if (length == 0) {
    length = static_cast<DWORD>(size);
  } else if (text == nullptr) {
    text = const_cast<char*>(begin);
    length = static_cast<DWORD>(size);
  } else if (length > size) {
    if (size > 0) std::memcpy(text, begin, size);
    text[size] = '\0';
    length = static_cast<DWORD>(size);
  }
}

// A part the URL lacks: length 0 and an empty buffer.
void ClearPart(char*& text, DWORD& length) {
  if (text != nullptr && length > 0) text[0] = '\0';
  length = 0;
}

// A host goes verbatim into Host and CONNECT lines: no byte of it may end or split a line.
bool HostIsClean(std::string_view host) {
  for (const char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// The port as "%d" reads it: blanks, a sign and digits; 0 when no digit comes.
long ReadPort(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

}  // namespace

HRESULT SplitUrl(const char* url, size_t length, URL_COMPONENTSA* parts) {
  if (url == nullptr || parts == nullptr) return E_INVALIDARG;
  const std::string_view text(url, length);
  const size_t separator = text.find("://");
  if (separator == std::string_view::npos) return E_INVALIDARG;
  const size_t hostStart = separator + 3;
  const std::string_view scheme = text.substr(0, hostStart);
  parts->nScheme = scheme == "http://"    ? INTERNET_SCHEME_HTTP
                   : scheme == "https://" ? INTERNET_SCHEME_HTTPS
                                          : INTERNET_SCHEME_UNKNOWN;

  size_t authorityEnd = text.find('/', hostStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = text.find('?', hostStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = text.size();

  // User information: the last '@' of the authority ends it, so a password may hold '@'.
  const std::string_view authority = text.substr(hostStart, authorityEnd - hostStart);
  const size_t at = authority.rfind('@');
  size_t host = hostStart;
  std::string_view user, password;
  if (at != std::string_view::npos) {
    const size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return kInvalidUrl;
    user = authority.substr(0, colon);
    password = authority.substr(colon + 1, at - colon - 1);
    host = hostStart + at + 1;
  }

  size_t hostEnd = authorityEnd;
  size_t portColon = std::string_view::npos;
  if (host < authorityEnd && text[host] == '[') {
    const size_t close = text.substr(0, authorityEnd).find(']', host);
    if (close == std::string_view::npos) return kInvalidUrl;
    hostEnd = close + 1;
    if (hostEnd < authorityEnd) {
      if (text[hostEnd] != ':') return kInvalidUrl;
      portColon = hostEnd;
    }
  } else {
    const size_t colon = text.substr(0, authorityEnd).find(':', host);
    if (colon != std::string_view::npos) {
      hostEnd = colon;
      portColon = colon;
    }
  }
  const std::string_view hostText = text.substr(host, hostEnd - host);
  if (!HostIsClean(hostText)) return kInvalidUrl;

  INTERNET_PORT port = parts->nScheme == INTERNET_SCHEME_HTTPS ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (portColon != std::string_view::npos) {
    const std::string_view portText = text.substr(portColon + 1, authorityEnd - portColon - 1);
    if (portText.size() > kMaxPortText) return kUrlPortTooLong;
    const long value = ReadPort(portText);
    port = value < 0 || value > 65535 ? INTERNET_DEFAULT_HTTP_PORT : static_cast<INTERNET_PORT>(value);
  }

  // Every check has passed: only now are the caller's buffers written.
  SetPart(parts->lpszScheme, parts->dwSchemeLength, url, scheme.size());
  SetPart(parts->lpszHostName, parts->dwHostNameLength, url + host, hostText.size());
  parts->nPort = port;
  if (at != std::string_view::npos) {
    SetPart(parts->lpszUserName, parts->dwUserNameLength, user.data(), user.size());
    SetPart(parts->lpszPassword, parts->dwPasswordLength, password.data(), password.size());
  } else {
    ClearPart(parts->lpszUserName, parts->dwUserNameLength);
    ClearPart(parts->lpszPassword, parts->dwPasswordLength);
  }

  if (authorityEnd == text.size()) {
    ClearPart(parts->lpszUrlPath, parts->dwUrlPathLength);
    ClearPart(parts->lpszExtraInfo, parts->dwExtraInfoLength);
    return S_OK;
  }
  size_t extra = text.find('?', authorityEnd);
  if (extra == std::string_view::npos) extra = text.find('#', authorityEnd);
  if (extra == std::string_view::npos) extra = text.size();
  if (extra == authorityEnd && parts->lpszUrlPath != nullptr && parts->dwUrlPathLength == 2) {
    parts->lpszUrlPath[0] = '/';  // an empty path asked into two bytes reads "/"
    parts->lpszUrlPath[1] = '\0';
    parts->dwUrlPathLength = 1;
  } else {
    SetPart(parts->lpszUrlPath, parts->dwUrlPathLength, url + authorityEnd, extra - authorityEnd);
  }
  SetPart(parts->lpszExtraInfo, parts->dwExtraInfoLength, url + extra, text.size() - extra);
  return S_OK;
}

}  // namespace vek::platform
