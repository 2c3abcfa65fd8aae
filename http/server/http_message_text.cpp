// The message as text: parsing a received head, writing the full message, and the dump.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <veksys/httprequest.h>

#include "http/server/http_internal.h"
#include "http/server/http_status.h"
#include "trace/secret_mask.h"

using vek::http::FieldValue;

namespace {

struct MethodName {
  const char* name;
  VEKSysSHMethod method;
};

// Recognised with a blank after them; POST by its four letters alone.
constexpr MethodName kMethods[] = {
    {"GET ", VEKSysSHMethodGET},         {"PUT ", VEKSysSHMethodPUT},     {"HEAD ", VEKSysSHMethodHEAD},
    {"OPTIONS ", VEKSysSHMethodOPTIONS}, {"DELETE ", VEKSysSHMethodDELETE}, {"PATCH ", VEKSysSHMethodPATCH},
    {"LINK ", VEKSysSHMethodLINK},       {"CONNECT ", VEKSysSHMethodCONNECT}, {"POST", VEKSysSHMethodPOST},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

size_t SkipBlanks(std::string_view text, size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

// Cuts blanks at the end only; leading ones are stepped over with SkipBlanks or stay.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Counts, or writes into a buffer the caller made large enough.
struct Out {
  // Null means counting: Put then only adds to size. A walk with a null buffer gives the length,
  // and a second one with a real buffer must write exactly that many bytes.
  char* buffer = nullptr;
  unsigned long long size = 0;
  void Put(std::string_view text) {
    if (buffer != nullptr) std::memcpy(buffer + size, text.data(), text.size());
    size += text.size();
  }
  // The formats hold at most 16 characters beside the number's 20 digits at most.
  void Number(const char* format, unsigned long long value) {
    char digits[64];
    // snprintf returns the length it wanted, or a negative number on failure; the clamp keeps the
    // view inside digits, and a failure puts nothing.
    const int n = std::snprintf(digits, sizeof digits, format, value);
    Put(std::string_view(digits, n > 0 ? std::min(static_cast<size_t>(n), sizeof digits - 1) : 0));
  }
};

}  // namespace

// What the message writer needs of a message, kept beside the class so that size and text come
// from one walk.
struct VEKSysHTTPRequestAccess {
  static bool Render(VEKSysHTTPRequest& m, Out& out);
  static void StoreCookies(VEKSysHTTPRequest& m, std::string_view line, bool answer);
};

void VEKSysHTTPRequestAccess::StoreCookies(VEKSysHTTPRequest& m, std::string_view line, bool answer) {
  if (answer) {
    // "name=value" up to "; ", then the path after "; path=" (or Path, PATH); no path, no cookie.
    const std::string_view pair = line.substr(0, line.find("; "));
    // Searched in pair, not in line: in "id; path=/a" the only equals sign belongs to the path, so
    // the line holds no cookie and is dropped.
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return;
    size_t path = std::string_view::npos;
    for (const char* key : {"; path=", "; Path=", "; PATH="}) {
      path = line.find(key);
      if (path != std::string_view::npos) break;
    }
    if (path == std::string_view::npos) return;
    // All three keys are 7 characters long. For "id=7; path=/a; HttpOnly" the rest begins at "/a"
    // and is cut at the next semicolon, so the cookie stored is id, 7, /a.
    std::string_view pathValue = line.substr(path + 7);
    pathValue = Trim(pathValue.substr(0, pathValue.find(';')));
    m.SetServerCookie(std::string(pair.substr(0, equals)).c_str(), std::string(pair.substr(equals + 1)).c_str(),
                      std::string(pathValue).c_str());
    return;
  }
  while (!line.empty()) {
    const size_t end = line.find("; ");
    const std::string_view pair = Trim(line.substr(0, end));
    // The last pair has no "; " behind it, so line becomes empty and ends the loop. The step comes
    // before the tests below, so that a continue cannot meet the same pair again.
    line = end == std::string_view::npos ? std::string_view() : line.substr(end + 2);
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = pair.substr(0, equals);
    // Names that start with $ and the Path spellings describe a cookie and are not cookies
    // themselves: of "$Version=1; a=b; $Path=/" only a=b is stored.
    if (name.empty() || name[0] == '$' || name == "Path" || name == "path" || name == "PATH") continue;
    m.SetServerCookie(std::string(name).c_str(), std::string(pair.substr(equals + 1)).c_str(), nullptr);
  }
}

HRESULT VEKSysHTTPRequest::SetHeader(const char* text, unsigned long long length) {
  if (text == nullptr) return E_FAIL;
  const std::string_view all(text, length);
  const std::string_view complete = vek::http::HeadOf(all);
  const std::string_view head = complete.empty() ? all : complete;
  char* copy = vek::http::CopyText(head);
  if (copy == nullptr) return E_FAIL;
  // The old text is freed only once the copy exists, so a failed copy leaves the object as it was.
  // The parsing below goes on reading the caller's text, which must stay valid throughout the
  // call.
  std::free(m_received);
  m_received = copy;
  m_receivedLength = head.size();
  m_method = VEKSysSHMethodNone;
  m_methodName = nullptr;

  const std::string_view first = head.substr(0, vek::http::LineEnd(head, 0));
  const bool answer = first.substr(0, 4) == "HTTP";
  if (answer) {
    SetMethod(VEKSysSHMethodAnswer);
    m_methodName = "HTTP";
    size_t at = first.find_first_of(" \t");
    if (at == std::string_view::npos) return E_FAIL;
    at = SkipBlanks(first, at);
    const std::string_view code = first.substr(at, 3);
    int index = -1;
    for (int i = 0; i < VEKSysSHStatusCount && index < 0; ++i) {
      char written[8];
      // Codes are compared as text of three digits, so a shorter code matches no entry. The index
      // found, not the code itself, becomes the status, because Render looks up kStatusTable by
      // it.
      std::snprintf(written, sizeof written, "%-.3d", vek::http::kStatusTable[i].code);
      if (code == written) index = i;
    }
    if (index < 0) return E_FAIL;
    SetStatus(static_cast<VEKSysSHStatus>(index));
    while (at < first.size() && !IsBlank(first[at])) ++at;
    const std::string_view reason = Trim(first.substr(SkipBlanks(first, at)));
    // A reason equal to the table's is not stored; Render writes the stored one if there is one
    // and the table's otherwise.
    if (!reason.empty() && reason != vek::http::kStatusTable[index].reason)
      SetStatusString(std::string(reason).c_str());
  } else {
    // An unknown method does not fail the parse: the URI and the fields are still read while
    // m_method stays none, and GetFullMessageSize later refuses such a message.
    for (const MethodName& entry : kMethods) {
      if (first.substr(0, std::strlen(entry.name)) == entry.name) {
        m_method = entry.method;
        m_methodName = vek::http::kMethodNames[entry.method];
        break;
      }
    }
    const size_t blank = first.find_first_of(" \t");
    if (blank == std::string_view::npos) return E_FAIL;
    const size_t start = SkipBlanks(first, blank);
    // The URI runs to the first " HTTP/1" and not to the next blank, so blanks inside it are kept:
    // "GET /a b HTTP/1.1" gives "/a b".
    const size_t end = first.find(" HTTP/1", start);
    if (end == std::string_view::npos) return E_FAIL;
    if (SetURI(std::string(first.substr(start, end - start)).c_str()) != S_OK) return E_FAIL;
  }

  // One pass over the fields, each name matched at a line's start as written; the first of a
  // field counts, every cookie line and every length (which must agree).
  std::string_view userAgent, accept, contentType, value;
  bool hasUserAgent = false, hasAccept = false, hasContentType = false, keepAlive = false, chunked = false;
  bool lengthFound = false, lengthBad = false;
  unsigned long long declared = 0;
  // Starting at the first LF skips the start line. The position moves to the next LF before the
  // line is judged, so that a continue still makes progress.
  for (size_t at = head.find('\n'); at != std::string_view::npos;) {
    const size_t start = at + 1;
    at = head.find('\n', start);
    const size_t end = vek::http::LineEnd(head, start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.empty()) continue;
    switch (line[0]) {
      case 'C':
        if (FieldValue(line, vek::http::kKeepAliveLine, &value)) {
          keepAlive = true;
        } else if (FieldValue(line, "Content-Type:", &value)) {
          if (!hasContentType) contentType = value;
          hasContentType = true;
        } else if (FieldValue(line, "Content-Length:", &value) || FieldValue(line, "Content-length:", &value)) {
          unsigned long long length = 0;
          // Two equal lengths pass, "5" and then "6" do not. Once set, lengthBad is not cleared
          // again, so a good value that follows cannot mend it.
          if (!vek::http::ParseDecimalLength(value, &length) || (lengthFound && length != declared)) lengthBad = true;
          lengthFound = true;
          declared = length;
        } else if (!answer && FieldValue(line, "Cookie:", &value)) {
          VEKSysHTTPRequestAccess::StoreCookies(*this, value, false);
        }
        break;
      case 'U':
        if (!hasUserAgent && FieldValue(line, "User-Agent:", &value)) {
          userAgent = value;
          hasUserAgent = true;
        }
        break;
      case 'A':
        if (!hasAccept && FieldValue(line, "Accept:", &value)) {
          accept = value;
          hasAccept = true;
        }
        break;
      case 'S':
        if (answer && FieldValue(line, "Set-Cookie:", &value)) VEKSysHTTPRequestAccess::StoreCookies(*this, value, true);
        break;
      case 'T':
      case 't':
        chunked = chunked || FieldValue(line, "Transfer-Encoding: chunked", &value) ||
                  FieldValue(line, "transfer-encoding: chunked", &value);
        break;
      default: break;
    }
  }
  if (keepAlive) {
    RestoreDefaultRqHeader(VEKSysSHRqHeaderConnection);
  } else {
    SkipDefaultRqHeader(VEKSysSHRqHeaderConnection);
  }
  if (!hasUserAgent) {
    SkipDefaultRqHeader(VEKSysSHRqHeaderUserAgent);
  } else if (userAgent == vek::http::kDefaultUserAgent) {
    RestoreDefaultRqHeader(VEKSysSHRqHeaderUserAgent);
  } else if (SetLine(&m_userAgent, "User-Agent: ", userAgent) == S_OK) {
    // Render writes the default agent line and m_userAgent independently of each other, so storing
    // one goes with skipping the default. If the line cannot be stored, the default setting is
    // left alone.
    SkipDefaultRqHeader(VEKSysSHRqHeaderUserAgent);
  }
  if (hasAccept) SetLine(&m_accept, "Accept: ", accept);
  if (hasContentType) SetLine(&m_contentType, "Content-Type: ", contentType);

  if (chunked) {
    // A chunked body has no Content-Length: one given beside it is not read.
    m_chunkInfo = VEKSysSHChunkFirst;
    m_chunkSequence = 1;
    if (complete.empty()) return E_FAIL;
    unsigned long long size = 0;
    size_t line = 0;
    if (!vek::http::ParseChunkSizeLine(all.substr(complete.size()), &size, &line)) return E_FAIL;
    m_contentLength = size;
    // The length of the size line with its CRLF: "1a\r\n" announces 26 bytes and gives 2 + 2 = 4.
    // Render fills the same field when it writes a first chunk.
    m_chunkOffset = static_cast<unsigned short>(line + 2);
    // A first chunk of size 0 already ends the body, which the caller is told by S_FALSE.
    return size > 0 ? S_OK : S_FALSE;
  }
  // No length, one that does not parse, or two that differ give E_FAIL; the start line, the
  // cookies and the other fields are already stored by then.
  if (!lengthFound || lengthBad) return E_FAIL;
  m_contentLength = m_declaredLength = declared;
  return S_OK;
}

bool VEKSysHTTPRequestAccess::Render(VEKSysHTTPRequest& m, Out& out) {
  const bool answer = m.m_method == VEKSysSHMethodAnswer;
  // Subtracted only when the buffer reaches past the read offset; the values are unsigned and
  // would otherwise wrap to a huge count.
  const unsigned long long available =
      m.m_body != nullptr && m.m_bufferLength > m.m_readOffset ? m.m_bufferLength - m.m_readOffset : 0;
  // With 100 bytes buffered, a read offset of 40 and a content length of 500, 60 bytes are written
  // here, while the Content-Length line still says 500.
  const unsigned long long bodyBytes = m.m_contentLength < available ? m.m_contentLength : available;
  if (m.m_chunkInfo == VEKSysSHChunkNone || m.m_chunkInfo == VEKSysSHChunkFirst) {
    if (!answer) {
      out.Put(vek::http::kMethodNames[m.m_method]);
      out.Put(" ");
      if (m.m_uri != nullptr) out.Put(m.m_uri);
      out.Put(" ");
    }
    out.Put(m.m_version == VEKSysSHPVersion10 ? "HTTP/1.0" : "HTTP/1.1");
    if (answer) {
      out.Number(" %03llu", static_cast<unsigned long long>(vek::http::kStatusTable[m.m_status].code));
      out.Put(" ");
      out.Put(m.m_reason != nullptr ? m.m_reason : vek::http::kStatusTable[m.m_status].reason);
    }
    out.Put(vek::http::kLineEnd);
    if (!answer && m.m_version != VEKSysSHPVersion10) {
      out.Put("Host: ");
      if (m.m_host != nullptr) {
        const std::string_view host(m.m_host);
        out.Put(host.substr(0, 4086));
        if (m.m_port != 0) out.Number(":%llu", m.m_port);
      } else {
        out.Put("localhost");
      }
      out.Put(vek::http::kLineEnd);
    }
    if ((m.m_flags & vek::http::kKeepAliveBit) != 0) {
      out.Put(vek::http::kKeepAliveLine);
      out.Put(vek::http::kLineEnd);
    } else if (m.m_version == VEKSysSHPVersion10) {
      out.Put("Connection: Close\r\n");
    }
    if ((m.m_flags & vek::http::kDefaultAgentBit) != 0) {
      out.Put(vek::http::kDefaultUserAgent);
      out.Put(vek::http::kLineEnd);
    }
    for (const char* line : {m.m_userAgent, m.m_accept, m.m_contentType}) {
      if (line == nullptr) continue;
      out.Put(line);
      out.Put(vek::http::kLineEnd);
    }
    if (m.m_extraLines != nullptr) {
      const std::string_view extra(m.m_extraLines);
      out.Put(extra);
      // Lines handed over without a final line end get one, so that the next field does not run on
      // in the last of them.
      if (extra.size() < 2 || extra.substr(extra.size() - 2) != vek::http::kLineEnd) out.Put(vek::http::kLineEnd);
    }
    if (m.m_cookies != nullptr) {
      // The size includes the terminating zero, so the counting walk adds size - 1 and the writing
      // walk copies up to the zero. No line end is added here: the cookie text must bring its own,
      // since the length or coding field follows directly.
      const int size = VEKSysHTTPCookie::Size(m.m_cookies, m.m_method, 1, 1);
      if (size <= 0) return false;
      if (out.buffer == nullptr) {
        out.size += static_cast<unsigned long long>(size - 1);
      } else {
        std::string text(static_cast<size_t>(size), '\0');
        if (VEKSysHTTPCookie::Write(m.m_cookies, m.m_method, text.data(), size, 1, 1) != size) return false;
        out.Put(std::string_view(text.c_str()));
      }
    }
    if (m.m_chunkInfo == VEKSysSHChunkNone) {
      out.Number("Content-Length: %llu", m.m_contentLength);
    } else {
      out.Put("Transfer-Encoding: chunked");
    }
    out.Put("\r\n\r\n");
  }
  if (m.m_chunkInfo != VEKSysSHChunkNone) {
    const unsigned long long before = out.size;
    out.Number("%llx", bodyBytes);
    out.Put(vek::http::kLineEnd);
    if (m.m_chunkInfo == VEKSysSHChunkFirst) m.m_chunkOffset = static_cast<unsigned short>(out.size - before);
  }
  if ((m.m_flags & vek::http::kHeadBit) == 0 && bodyBytes > 0) out.Put(std::string_view(m.m_body + m.m_readOffset, bodyBytes));
  if (m.m_chunkInfo != VEKSysSHChunkNone) {
    out.Put(vek::http::kLineEnd);
    // A last chunk with data still needs the empty one that closes the body: "5\r\nhello\r\n" is
    // followed by "0\r\n\r\n". Without data, the size line and the line end above have already
    // written just that.
    if (m.m_chunkInfo == VEKSysSHChunkLast && bodyBytes > 0) out.Put("0\r\n\r\n");
  }
  return true;
}

HRESULT VEKSysHTTPRequest::GetFullMessageSize(unsigned long long* size) {
  if (size == nullptr) return E_FAIL;
  *size = 0;
  if (m_method == VEKSysSHMethodNone) return E_FAIL;
  Out counter;
  if (!VEKSysHTTPRequestAccess::Render(*this, counter)) return E_FAIL;
  *size = counter.size;
  return S_OK;
}

HRESULT VEKSysHTTPRequest::GetFullMessage(char* buffer, unsigned long long size, unsigned long long* written) {
  unsigned long long needed = 0;
  const HRESULT measured = GetFullMessageSize(&needed);
  // Reported even when the call then fails, so that a caller can pass a null buffer, learn the
  // size and call again.
  if (written != nullptr) *written = needed;
  if (measured != S_OK || buffer == nullptr || size < needed) return E_FAIL;
  Out out;
  out.buffer = buffer;
  // The second walk has to repeat the first byte for byte, so the message must not change between
  // the two.
  if (!VEKSysHTTPRequestAccess::Render(*this, out) || out.size != needed) return E_FAIL;
  // The terminator is written only when a byte is spare: a buffer of exactly the needed size is
  // filled without one.
  if (size > needed) buffer[needed] = '\0';
  return S_OK;
}

HRESULT VEKSysHTTPRequest::DebugDump(const char* title) {
  // The head as it would be sent, credential values hidden; of the body only its size.
  std::string text;
  unsigned long long size = 0;
  if (GetFullMessageSize(&size) == S_OK) {
    text.resize(static_cast<size_t>(size));
    if (GetFullMessage(text.data(), size, &size) != S_OK) text.clear();
    // HeadOf returns a view into text, so a separate string is built from it before text is
    // replaced.
    text = std::string(vek::http::HeadOf(text).empty() ? std::string_view(text) : vek::http::HeadOf(text));
  } else if (m_received != nullptr) {
    // Reached when the message cannot be rendered, for example after a start line with an unknown
    // method.
    text.assign(m_received, m_receivedLength);
  }
  vek::http::WriteLine("VEKSysHTTPRequest::DebugDump:%s:%p:method=%d:status=%d:chunk=(%d,%d):length=%llu\n",
                       title != nullptr ? title : "", static_cast<void*>(this), static_cast<int>(m_method),
                       vek::http::kStatusTable[m_status].code, static_cast<int>(m_chunkInfo),
                       static_cast<int>(m_chunkSequence), m_contentLength);
  vek::http::WriteText("", vek::trace::MaskMessage(text), "\n");
  return S_OK;
}
