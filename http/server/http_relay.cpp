// The HTTP relay: one request head read and parsed in place, forwarded with its Host rewritten,
// and the bodies and the answer copied as they come, each body's end found from its
// Content-Length or its chunked coding.
#include <veksys/httprelay.h>

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "http/server/chunk_scanner.h"
#include "http/server/http_internal.h"

namespace {

constexpr int kCopyBuffer = 8192;
// Room for the answer head, so that extra lines can still join it in one buffer.
constexpr int kAnswerHeadRoom = 8032;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// The coding list ends with "chunked" (any case).
bool IsChunkedCoding(std::string_view value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Only the last coding counts: "gzip, chunked" passes, "chunked, gzip" does not.
  const size_t comma = value.find_last_of(',');
  std::string_view last = comma == std::string_view::npos ? value : value.substr(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  return EqualsNoCase(last, "chunked");
}

// Both views point into the head buffer and are not terminated; they hold only until the next head
// is read there.
struct Field {
  std::string_view name;
  std::string_view value;
};

// Where a body ends, from its head's fields: 0 with the length or chunked, 2 when neither is
// given, a length is not a decimal number up to INT_MAX, two lengths differ, or a length comes
// with chunked (each of which would let two readers of the stream disagree on the body's end).
int ExtentOf(const Field* fields, int count, long long* length, bool* chunked) {
  bool haveLength = false;
  *length = 0;
  *chunked = false;
  for (int i = 0; i < count; ++i) {
    if (EqualsNoCase(fields[i].name, "Content-Length")) {
      unsigned long long value = 0;
      if (!vek::http::ParseDecimalLength(fields[i].value, &value) || value > INT_MAX) return VEKSysHTTPRelayMalformed;
      // A repeated length is accepted when it is equal: "5" and "5" pass, "5" and "6" are refused.
      // With the bound above, ParseRequest can narrow the result to int without loss.
      if (haveLength && static_cast<long long>(value) != *length) return VEKSysHTTPRelayMalformed;
      haveLength = true;
      *length = static_cast<long long>(value);
    } else if (EqualsNoCase(fields[i].name, "Transfer-Encoding") && IsChunkedCoding(fields[i].value)) {
      *chunked = true;
    }
  }
  if (haveLength && *chunked) return VEKSysHTTPRelayMalformed;
  // Giving no extent counts as malformed, which is why ParseRequest asks only for POST and PUT,
  // while Forward asks for every answer.
  return haveLength || *chunked ? VEKSysHTTPRelayOK : VEKSysHTTPRelayMalformed;
}

// The name and value of a field line (without its line end): false without a colon.
bool SplitField(std::string_view line, Field* field) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  field->name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  field->value = value;
  return true;
}

}  // namespace

VEKSysHTTPRelay::VEKSysHTTPRelay() {
  std::fill(std::begin(m_lines), std::end(m_lines), nullptr);
  std::fill(std::begin(m_names), std::end(m_names), nullptr);
  std::fill(std::begin(m_values), std::end(m_values), nullptr);
}

VEKSysHTTPRelay::VEKSysHTTPRelay(const VEKSysHTTPRelay& other) { Rebase(other); }

VEKSysHTTPRelay& VEKSysHTTPRelay::operator=(const VEKSysHTTPRelay& other) {
  if (this != &other) Rebase(other);
  return *this;
}

// Copies every field; pointers into the other's head lead into this one's.
void VEKSysHTTPRelay::Rebase(const VEKSysHTTPRelay& other) {
  std::memcpy(m_head, other.m_head, sizeof m_head);
  // Keeps a pointer's distance from the start of the head: other.m_head + 4 becomes m_head + 4.
  // Null, or a pointer outside the other's buffer, becomes null, so the copy does not lead into a
  // head that may change or vanish.
  auto moved = [&](char* p) -> char* {
    if (p == nullptr || p < other.m_head || p >= other.m_head + kHeadCapacity) return nullptr;
    return m_head + (p - other.m_head);
  };
  for (int i = 0; i < kMaxLines; ++i) m_lines[i] = moved(other.m_lines[i]);
  for (int i = 0; i < kMaxFields; ++i) {
    m_names[i] = moved(other.m_names[i]);
    m_values[i] = moved(other.m_values[i]);
  }
  m_method = moved(other.m_method);
  m_path = moved(other.m_path);
  m_lineCount = other.m_lineCount;
  m_headLength = other.m_headLength;
  m_bodyAtHand = other.m_bodyAtHand;
  m_contentLength = other.m_contentLength;
  m_chunked = other.m_chunked;
  m_isPost = other.m_isPost;
  m_isGet = other.m_isGet;
  m_isHead = other.m_isHead;
  m_isPut = other.m_isPut;
  m_started = other.m_started;
  m_timeout = other.m_timeout;
  m_client = other.m_client;
  m_helper = other.m_helper;
}

void VEKSysHTTPRelay::SetHelper(VEKSysHTTPRelayHelper* helper) { m_helper = helper; }

// On success at least 1 and at most size bytes have arrived, which the callers' loops rely on to
// make progress. A helper, when set, replaces the socket altogether.
int VEKSysHTTPRelay::Read(Side side, VEKSockets* socket, char* buffer, int size, int* count) {
  *count = 0;
  if (size <= 0) return VEKSysHTTPRelayIOFailed;
  if (m_helper != nullptr) {
    int got = 0;
    const int rc = side == Side::kClient ? m_helper->ReadFromClient(buffer, size, &got)
                                         : m_helper->ReadFromServer(buffer, size, &got);
    // A count outside the buffer is a failed read, not a licence to read past it.
    if (rc != 0 || got <= 0 || got > size) return VEKSysHTTPRelayIOFailed;
    *count = got;
    return VEKSysHTTPRelayOK;
  }
  if (socket == nullptr) return VEKSysHTTPRelayIOFailed;
  // What is pending is taken without a wait; the wait (bounded by the time-out) only when
  // nothing is.
  unsigned int got = 0;
  int rc = socket->SmartReceive(buffer, static_cast<unsigned int>(size), 0, &got, 0);
  if ((rc == VEKSockOK || rc == VEKSockPartial) && got == 0) {
    // One wait, then one more try: a receive that still brings nothing, as after the peer has
    // closed, is reported as a failure and not waited for again.
    if (socket->Wait(m_timeout) != VEKSockOK) return VEKSysHTTPRelayIOFailed;
    rc = socket->SmartReceive(buffer, static_cast<unsigned int>(size), 0, &got, 0);
  }
  if ((rc != VEKSockOK && rc != VEKSockPartial) || got == 0) return VEKSysHTTPRelayIOFailed;
  *count = static_cast<int>(got);
  return VEKSysHTTPRelayOK;
}

// Unlike in Read, a helper does not replace the socket here: with both present the data goes to
// both, and the helper's result is the one returned. An empty piece succeeds at once, so callers
// need not test for it.
int VEKSysHTTPRelay::Write(Side side, VEKSockets* socket, const char* data, int length) {
  if (length <= 0) return VEKSysHTTPRelayOK;
  int rc = VEKSysHTTPRelayIOFailed;
  if (socket != nullptr) rc = socket->BasicSend(data, static_cast<unsigned int>(length)) == VEKSockOK ? 0 : 1;
  if (m_helper != nullptr) {
    rc = (side == Side::kClient ? m_helper->WriteToClient(data, length) : m_helper->WriteToServer(data, length)) == 0
             ? VEKSysHTTPRelayOK
             : VEKSysHTTPRelayIOFailed;
  }
  return rc;
}

// Reads a head into m_head (at most room bytes): its length, the starts of its lines and the
// bytes that came after it. Every LF must follow a CR and every CR precede an LF.
int VEKSysHTTPRelay::ReadHead(Side side, VEKSockets* socket, int room) {
  // Cleared first and set again only at the blank line, so after a failure the head counts as
  // empty.
  m_headLength = 0;
  m_lineCount = 0;
  m_bodyAtHand = 0;
  int received = 0;
  int starts = 1;
  m_lines[0] = m_head;
  // The scan position lives across reads, so a CRLF split between two of them is still checked
  // against the byte before it.
  for (int scanned = 0;;) {
    if (received == room) return VEKSysHTTPRelayMalformed;
    int got = 0;
    if (Read(side, socket, m_head + received, room - received, &got) != VEKSysHTTPRelayOK)
      return VEKSysHTTPRelayIOFailed;
    received += got;
    for (; scanned < received; ++scanned) {
      const char c = m_head[scanned];
      const bool afterCR = scanned > 0 && m_head[scanned - 1] == '\r';
      // One comparison covers both rules: it refuses an LF without a CR before it, and a CR
      // followed by anything but an LF.
      if (afterCR != (c == '\n')) return VEKSysHTTPRelayMalformed;
      if (c != '\n') continue;
      if (scanned >= 3 && m_head[scanned - 3] == '\r' && m_head[scanned - 2] == '\n') {
        // For "GET / HTTP/1.1\r\n\r\n" the last LF is at index 17, so the length is 18; two starts
        // have been seen by then and one line is counted. Whatever was received beyond that
        // belongs to the body.
        m_headLength = scanned + 1;
        m_lineCount = starts - 1;  // the blank line is not counted
        m_bodyAtHand = received - m_headLength;
        return VEKSysHTTPRelayOK;
      }
      // A 66th line could only be the blank one.
      if (starts == kMaxLines + 1) return VEKSysHTTPRelayMalformed;
      // The start after the last slot is counted but not stored. It can only be the blank line's,
      // so every line in m_lineCount has its entry.
      if (starts < kMaxLines) m_lines[starts] = m_head + scanned + 1;
      ++starts;
    }
  }
}

int VEKSysHTTPRelay::ParseRequest() {
  // The start line: method, blank, path, blank, version.
  char* const start = m_head;
  // Points at the CR of the start line. Without fields the head ends in two CRLF, hence 4 back: 18
  // - 4 = 14 for "GET / HTTP/1.1".
  char* const startEnd = m_lineCount > 1 ? m_lines[1] - 2 : m_head + m_headLength - 4;
  char* blank = static_cast<char*>(std::memchr(start, ' ', startEnd - start));
  if (blank == nullptr) return VEKSysHTTPRelayMalformed;
  char* pathStart = blank + 1;
  char* second = static_cast<char*>(std::memchr(pathStart, ' ', startEnd - pathStart));
  if (second == nullptr) return VEKSysHTTPRelayMalformed;
  const std::string_view method(start, blank - start);
  m_isPost = method == "POST";
  m_isGet = method == "GET";
  m_isHead = method == "HEAD";
  m_isPut = method == "PUT";
  if (!m_isPost && !m_isGet && !m_isHead && !m_isPut) return VEKSysHTTPRelayMalformed;

  const int fields = m_lineCount - 1;
  Field views[kMaxFields];
  for (int i = 0; i < fields; ++i) {
    char* line = m_lines[i + 1];
    // A line ends 2 bytes before the next start. The last field has no stored line after it, so
    // the start of the blank line, the head's length less 2, takes its place.
    char* end = (i + 2 <= m_lineCount - 1 ? m_lines[i + 2] : m_head + m_headLength - 2) - 2;
    if (!SplitField(std::string_view(line, end - line), &views[i])) return VEKSysHTTPRelayMalformed;
  }
  if (m_isPost || m_isPut) {
    if (fields == 0) return VEKSysHTTPRelayMalformed;
    long long length = 0;
    if (const int rc = ExtentOf(views, fields, &length, &m_chunked); rc != VEKSysHTTPRelayOK) return rc;
    m_contentLength = static_cast<int>(length);
  }
  // Texts end in place: the blanks of the start line, each field's colon and line end.
  *blank = '\0';
  *second = '\0';
  m_method = start;
  m_path = pathStart;
  for (int i = 0; i < fields; ++i) {
    // The views are const, but they lead into m_head, this object's own writable array. The zeros
    // replace the colon and the CR, so "Host: a" becomes the two strings "Host" and "a".
    char* name = const_cast<char*>(views[i].name.data());
    char* value = const_cast<char*>(views[i].value.data());
    name[views[i].name.size()] = '\0';
    value[views[i].value.size()] = '\0';
    m_names[i] = name;
    m_values[i] = value;
  }
  return VEKSysHTTPRelayOK;
}

int VEKSysHTTPRelay::GetRequestHeaders(VEKSockets* client, char** method, char** path, char*** names,
                                       char*** values, int* count) {
  // The state of an earlier request is reset, m_started included, so one object can serve one
  // request after another.
  m_client = client;
  m_started = false;
  m_lineCount = 0;
  m_method = m_path = nullptr;
  m_chunked = m_isPost = m_isGet = m_isHead = m_isPut = false;
  m_contentLength = 0;
  if (const int rc = ReadHead(Side::kClient, client, kHeadCapacity); rc != VEKSysHTTPRelayOK) return rc;
  if (const int rc = ParseRequest(); rc != VEKSysHTTPRelayOK) {
    m_method = m_path = nullptr;
    return rc;
  }
  return RetrieveRequestHeaders(method, path, names, values, count);
}

// Hands out pointers into m_head and the object's own arrays, so the caller frees nothing; the
// texts hold until Forward reads the answer over them. Each out argument may be null.
int VEKSysHTTPRelay::RetrieveRequestHeaders(char** method, char** path, char*** names, char*** values, int* count) {
  if (m_started || m_method == nullptr) return VEKSysHTTPRelayMalformed;
  if (method != nullptr) *method = m_method;
  if (path != nullptr) *path = m_path;
  if (names != nullptr) *names = m_names;
  if (values != nullptr) *values = m_values;
  if (count != nullptr) *count = m_lineCount - 1;
  return VEKSysHTTPRelayOK;
}

int VEKSysHTTPRelay::GetRequestBody(char** body, int* length) {
  // Set before anything else, so that Forward is refused from here on: the body is taken from the
  // client and could not be sent a second time.
  m_started = true;
  if (body == nullptr || length == nullptr) return VEKSysHTTPRelayIOFailed;
  *body = nullptr;
  *length = 0;
  if (m_method == nullptr || (!m_isPost && !m_isPut)) return VEKSysHTTPRelayOK;
  const unsigned long long limit = vek::http::MaxBodyLength();
  const char* atHand = m_head + m_headLength;
  if (!m_chunked) {
    if (static_cast<unsigned long long>(m_contentLength) > limit) return VEKSysHTTPRelayNoMemory;
    // One byte more for the terminator, which the returned length does not count. The buffer comes
    // from malloc and passes to the caller on success.
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(m_contentLength) + 1));
    if (buffer == nullptr) return VEKSysHTTPRelayNoMemory;
    int have = std::min(m_bodyAtHand, m_contentLength);
    std::memcpy(buffer, atHand, static_cast<size_t>(have));
    while (have < m_contentLength) {
      int got = 0;
      if (Read(Side::kClient, m_client, buffer + have, m_contentLength - have, &got) != VEKSysHTTPRelayOK) {
        std::free(buffer);
        return VEKSysHTTPRelayIOFailed;
      }
      have += got;
    }
    buffer[have] = '\0';
    *body = buffer;
    *length = have;
    return VEKSysHTTPRelayOK;
  }
  // Chunked: the data of every chunk, decoded into one growing buffer.
  char* buffer = nullptr;
  size_t used = 0;
  size_t capacity = 0;
  int failure = VEKSysHTTPRelayOK;
  // Keeps room for one byte beyond the data, for the terminator. It notes the reason in failure
  // before it returns false, because the scanner's result alone would not tell it.
  auto append = [&](const char* data, size_t size) {
    if (used + size + 1 > limit || used + size > INT_MAX) {
      failure = VEKSysHTTPRelayNoMemory;
      return false;
    }
    if (used + size + 1 > capacity) {
      // Growing by more than is needed keeps reallocations few: 10 bytes get 256, and 300 more
      // need 311 and get 256 * 2 + 256 = 768.
      const size_t grown = std::max(used + size + 1, capacity * 2 + 256);
      // On failure realloc leaves the old block in place, so buffer still holds it and the common
      // exit frees it.
      char* bigger = static_cast<char*>(std::realloc(buffer, grown));
      if (bigger == nullptr) {
        failure = VEKSysHTTPRelayNoMemory;
        return false;
      }
      buffer = bigger;
      capacity = grown;
    }
    std::memcpy(buffer + used, data, size);
    used += size;
    return true;
  };
  vek::http::ChunkScanner scanner;
  size_t taken = 0;
  auto result = scanner.Feed(atHand, static_cast<size_t>(m_bodyAtHand), &taken, append);
  char piece[kCopyBuffer];
  while (result == vek::http::ChunkScanner::kMore) {
    int got = 0;
    if (Read(Side::kClient, m_client, piece, sizeof piece, &got) != VEKSysHTTPRelayOK) {
      failure = VEKSysHTTPRelayIOFailed;
      break;
    }
    result = scanner.Feed(piece, static_cast<size_t>(got), &taken, append);
  }
  // A reason already noted by append or by a failed read takes precedence over the scanner's
  // verdict.
  if (result == vek::http::ChunkScanner::kMalformed && failure == VEKSysHTTPRelayOK) failure = VEKSysHTTPRelayMalformed;
  // Appending nothing still makes sure that a buffer exists, so an empty chunked body comes back
  // as an empty string and not as null.
  if (failure == VEKSysHTTPRelayOK && !append("", 0)) failure = VEKSysHTTPRelayNoMemory;
  if (failure != VEKSysHTTPRelayOK) {
    std::free(buffer);
    return failure;
  }
  buffer[used] = '\0';
  *body = buffer;
  *length = static_cast<int>(used);
  return VEKSysHTTPRelayOK;
}

// Sends the body bytes at hand and reads the rest; never more than the body, so that a message
// that follows stays out of it.
int VEKSysHTTPRelay::CopyLength(Side from, VEKSockets* source, VEKSockets* destination, long long length,
                                const char* atHand, int atHandLength) {
  const Side to = from == Side::kClient ? Side::kServer : Side::kClient;
  const int first = static_cast<int>(std::min<long long>(atHandLength, length));
  if (Write(to, destination, atHand, first) != VEKSysHTTPRelayOK) return VEKSysHTTPRelayIOFailed;
  char buffer[kCopyBuffer];
  // With a length of 20000 and 1000 bytes at hand, 19000 are missing; full reads bring them as
  // 8192, 8192 and 2616.
  for (long long missing = length - first; missing > 0;) {
    int got = 0;
    const int wanted = static_cast<int>(std::min<long long>(missing, kCopyBuffer));
    if (m_helper == nullptr && m_timeout < 0 && source != nullptr) {
      // Without a time-out the piece is read whole in one blocking call: the body needs all of it,
      // and one wake-up per piece keeps a bulk copy as fast as a plain loop.
      if (source->BasicReceive(buffer, static_cast<unsigned int>(wanted), 0) != VEKSockOK)
        return VEKSysHTTPRelayIOFailed;
      got = wanted;
    } else if (Read(from, source, buffer, wanted, &got) != VEKSysHTTPRelayOK) {
      return VEKSysHTTPRelayIOFailed;
    }
    if (Write(to, destination, buffer, got) != VEKSysHTTPRelayOK) return VEKSysHTTPRelayIOFailed;
    missing -= got;
  }
  return VEKSysHTTPRelayOK;
}

// Forwards the chunked body unchanged, up to and including its last line end.
int VEKSysHTTPRelay::CopyChunked(Side from, VEKSockets* source, VEKSockets* destination, const char* atHand,
                                 int atHandLength) {
  const Side to = from == Side::kClient ? Side::kServer : Side::kClient;
  vek::http::ChunkScanner scanner;
  size_t used = 0;
  // Called without a function for the data, the scanner only measures: it tells how many of the
  // bytes belong to the body, and just those are forwarded.
  auto result = scanner.Feed(atHand, static_cast<size_t>(atHandLength), &used);
  if (Write(to, destination, atHand, static_cast<int>(used)) != VEKSysHTTPRelayOK) return VEKSysHTTPRelayIOFailed;
  char buffer[kCopyBuffer];
  while (result == vek::http::ChunkScanner::kMore) {
    int got = 0;
    if (Read(from, source, buffer, sizeof buffer, &got) != VEKSysHTTPRelayOK) return VEKSysHTTPRelayIOFailed;
    result = scanner.Feed(buffer, static_cast<size_t>(got), &used);
    if (Write(to, destination, buffer, static_cast<int>(used)) != VEKSysHTTPRelayOK) return VEKSysHTTPRelayIOFailed;
  }
  return result == vek::http::ChunkScanner::kDone ? VEKSysHTTPRelayOK : VEKSysHTTPRelayMalformed;
}

int VEKSysHTTPRelay::Forward(VEKSockets* server, const char* host, const char* path, char** names, char** values,
                             int count, int timeoutMs, int (*wait)(void*), void* waitArgument) {
  return Forward(server, host, path, names, values, count, nullptr, 0, timeoutMs, wait, waitArgument);
}

int VEKSysHTTPRelay::Forward(VEKSockets* server, const char* host, const char* path, char** names, char** values,
                             int count, const char** extraLines, int extraCount, int timeoutMs, int (*wait)(void*),
                             void* waitArgument) {
  // One Forward for each head read: it is refused after an earlier Forward or GetRequestBody,
  // until GetRequestHeaders starts a new request.
  if (m_started) return VEKSysHTTPRelayIOFailed;
  m_timeout = timeoutMs;
  // Set before the arguments are checked, so a Forward refused because of them cannot be repeated
  // either.
  m_started = true;
  if (m_method == nullptr || path == nullptr || host == nullptr || count < 0 || (count > 0 && (names == nullptr || values == nullptr)))
    return VEKSysHTTPRelayMalformed;

  // The request head; no text may end a line of it early.
  char head[kHeadCapacity];
  // The new head is built apart from m_head, because path, names and values may point into that
  // buffer and body bytes may still wait behind the old head.
  int length = 0;
  auto put = [&](std::string_view text) {
    // A text that does not fit is left out whole and length stays as it was; the caller below then
    // refuses before anything is sent.
    if (length + static_cast<long long>(text.size()) > kHeadCapacity) return false;
    std::memcpy(head + length, text.data(), text.size());
    length += static_cast<int>(text.size());
    return true;
  };
  if (HasLineBreak(host) || HasLineBreak(path)) return VEKSysHTTPRelayMalformed;
  bool fits = put(m_method) && put(" ") && put(path) && put(" HTTP/1.1\r\n");
  for (int i = 0; fits && i < count; ++i) {
    if (names[i] == nullptr || values[i] == nullptr || HasLineBreak(names[i]) || HasLineBreak(values[i]))
      return VEKSysHTTPRelayMalformed;
    // Only the value of a Host field in the caller's list is exchanged; the other fields go out as
    // given and in the same order.
    const bool isHost = EqualsNoCase(names[i], "Host");
    fits = put(names[i]) && put(": ") && put(isHost ? host : values[i]) && put("\r\n");
  }
  if (!fits || !put("\r\n")) return VEKSysHTTPRelayMalformed;
  if (Write(Side::kServer, server, head, length) != VEKSysHTTPRelayOK) return VEKSysHTTPRelayIOFailed;

  // The extent comes from the head as the client sent it, not from names and values, so fields
  // changed by the caller must still describe the same body. It has to go out before the answer is
  // read, since that overwrites m_head and the body bytes at hand.
  if (m_isPost || m_isPut) {
    const char* atHand = m_head + m_headLength;
    const int rc = m_chunked ? CopyChunked(Side::kClient, m_client, server, atHand, m_bodyAtHand)
                             : CopyLength(Side::kClient, m_client, server, m_contentLength, atHand, m_bodyAtHand);
    if (rc != VEKSysHTTPRelayOK) return rc;
  }

  // A callback takes the place of the server's own wait. With a helper and no callback neither
  // happens, and the first read through the helper does the waiting.
  if (wait != nullptr) {
    if (wait(waitArgument) != 0) return VEKSysHTTPRelayNoAnswer;
  } else if (server != nullptr && m_helper == nullptr) {
    const int rc = server->Wait(timeoutMs);
    if (rc == VEKSockTimeOut) return VEKSysHTTPRelayNoAnswer;
    if (rc != VEKSockOK) return VEKSysHTTPRelayIOFailed;
  }

  const bool headRequest = m_isHead;
  if (ReadHead(Side::kServer, server, kAnswerHeadRoom) != VEKSysHTTPRelayOK) return VEKSysHTTPRelayIOFailed;
  m_method = m_path = nullptr;  // the request's texts are gone with its head

  // The answer head, with the extra lines before its blank line.
  int extraLength = 0;
  // Two more for the CRLF that each line gets; the caller gives the lines without one.
  for (int i = 0; i < extraCount; ++i)
    extraLength += extraLines != nullptr && extraLines[i] != nullptr ? static_cast<int>(std::strlen(extraLines[i])) + 2 : 0;
  if (extraCount <= 0 || extraLines == nullptr) {
    if (Write(Side::kClient, m_client, m_head, m_headLength) != VEKSysHTTPRelayOK) return VEKSysHTTPRelayIOFailed;
  } else if (m_headLength + extraLength + m_bodyAtHand <= kHeadCapacity) {
    length = 0;
    // The blank line's 2 bytes are left off here and put back after the extra lines. The total is
    // m_headLength + extraLength, which the test above has bounded, so these puts cannot fail.
    put(std::string_view(m_head, m_headLength - 2));
    for (int i = 0; i < extraCount; ++i)
      if (extraLines[i] != nullptr) put(extraLines[i]), put("\r\n");
    put("\r\n");
    if (Write(Side::kClient, m_client, head, length) != VEKSysHTTPRelayOK) return VEKSysHTTPRelayIOFailed;
  } else {
    // Too much for one buffer: the same bytes go out in the same order, but in several writes that
    // stop at the first failure.
    bool sent = Write(Side::kClient, m_client, m_head, m_headLength - 2) == VEKSysHTTPRelayOK;
    for (int i = 0; sent && i < extraCount; ++i) {
      if (extraLines[i] == nullptr) continue;
      sent = Write(Side::kClient, m_client, extraLines[i], static_cast<int>(std::strlen(extraLines[i]))) ==
                 VEKSysHTTPRelayOK &&
             Write(Side::kClient, m_client, "\r\n", 2) == VEKSysHTTPRelayOK;
    }
    if (!sent || Write(Side::kClient, m_client, "\r\n", 2) != VEKSysHTTPRelayOK) return VEKSysHTTPRelayIOFailed;
  }

  Field fields[kMaxFields];
  int fieldCount = 0;
  // Entry 0 is the status line. A line without a colon is passed over here, where ParseRequest
  // refuses it, and the next field takes its slot.
  for (int i = 1; i < m_lineCount && i < kMaxLines; ++i) {
    const char* line = m_lines[i];
    const char* end = (i + 1 < m_lineCount ? m_lines[i + 1] : m_head + m_headLength - 2) - 2;
    if (SplitField(std::string_view(line, end - line), &fields[fieldCount])) ++fieldCount;
  }
  long long bodyLength = 0;
  bool chunked = false;
  // Tested after the head has gone to the client. An answer must state its extent: one whose body
  // would end only with the connection is refused, and a HEAD answer is held to the same rule.
  if (ExtentOf(fields, fieldCount, &bodyLength, &chunked) != VEKSysHTTPRelayOK) return VEKSysHTTPRelayMalformed;
  // A HEAD answer may state a length but carries no body, so reading on would wait for bytes that
  // do not come.
  if (headRequest) return VEKSysHTTPRelayOK;
  const char* atHand = m_head + m_headLength;
  const int rc = chunked ? CopyChunked(Side::kServer, server, m_client, atHand, m_bodyAtHand)
                         : CopyLength(Side::kServer, server, m_client, bodyLength, atHand, m_bodyAtHand);
  // Whatever stopped the copy, this one result tells the caller that the client already has the
  // answer's head.
  return rc == VEKSysHTTPRelayOK ? VEKSysHTTPRelayOK : VEKSysHTTPRelayAnswerBodyFailed;
}
