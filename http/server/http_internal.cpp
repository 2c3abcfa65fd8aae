// Text checks, the header-field finder, the body limit and the trace lines of the message object
// and the server-side protocol.
#include "http/server/http_internal.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <veksys/httprequest.h>

#include "platform/system/environ.h"
#include "platform/text/format.h"

namespace vek::http {

namespace {

// Reads message heads as views into the caller's text and judges from them how many bytes a
// message takes. HeadOf cuts out the head, FindField walks its lines with FieldValue, and
// ContentLengthOf and IsChunkedHead build on that. ExpectedMessageLength joins these with
// ParseChunkSizeLine into a total. The parsers allocate nothing, so their results live no longer
// than the text they were given. The rest copies texts and writes trace lines.
constexpr unsigned long long kDefaultMaxBody = 64ull << 20;
constexpr char kMaxBodySetting[] = "VEKSysHTTPMaxData";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// With at most 19 digits the largest value, 9999999999999999999, still fits in 64 bits, so the
// loop needs no overflow check.
bool ParseDecimalLength(std::string_view text, unsigned long long* value) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (text.empty() || text.size() > 19) return false;
  unsigned long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  *value = v;
  return true;
}

// This is a plain prefix compare, so name has to bring its own colon, or it would also match
// longer field names. Its trailing blanks are dropped so that "Content-Length: " also finds
// "Content-Length:5".
bool FieldValue(std::string_view line, std::string_view name, std::string_view* value) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name.empty() || line.compare(0, name.size(), name) != 0) return false;
  size_t at = name.size();
  while (at < line.size() && IsBlank(line[at])) ++at;
  *value = line.substr(at);
  return true;
}

// The bytes are compared as unsigned char: as a signed char, a byte from 0x80 up would be negative
// and count as a control byte.
bool HasControlBytes(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  return false;
}

char* CopyText(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// With from 0 the first line end found is that of the start line, which is how that line is
// skipped. Otherwise the search begins one byte earlier, so a line starting exactly at from is
// still seen. A blank line does not stop it: pass the head, not the body.
bool FindField(std::string_view head, std::string_view name, size_t from, FieldMatch* match) {
  // Fields start lines; the start line is no field.
  size_t line = head.find('\n', from == 0 ? 0 : from - 1);
  while (line != std::string_view::npos) {
    const size_t start = line + 1;
    const size_t end = LineEnd(head, start);
    const std::string_view text = head.substr(start, end == std::string_view::npos ? end : end - start);
    if (FieldValue(text, name, &match->value)) {
      match->next = start + text.size();
      return true;
    }
    line = head.find('\n', start);
  }
  return false;
}

std::string_view HeadOf(std::string_view text) {
  const size_t end = text.find(kHeadEnd);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + kHeadEnd.size());
}

// For "1A;x" and a line end it gives the size 26 and the line length 4. Eight digits keep the size
// below 2^32; a ninth is refused, as is a line without any digit.
bool ParseChunkSizeLine(std::string_view text, unsigned long long* size, size_t* lineLength) {
  size_t i = 0;
  unsigned long long value = 0;
  while (i < text.size() && HexDigit(text[i]) >= 0) {
    if (i == 8) return false;
    value = value * 16 + static_cast<unsigned>(HexDigit(text[i]));
    ++i;
  }
  if (i == 0) return false;
  const size_t end = text.find(kLineEnd, i);
  // Here end is the position of the CR. Between the digits and it there is room for the ';' and
  // 1024 more bytes.
  if (end == std::string_view::npos || end > i + 1024 + 1) return false;
  if (end != i && text[i] != ';') return false;
  if (HasControlBytes(text.substr(i, end - i))) return false;
  *size = value;
  *lineLength = end;
  return true;
}

// Shared by SetHeader and the protocol's receiving loop, so both read a head alike.
bool ContentLengthOf(std::string_view head, bool* found, unsigned long long* length) {
  *found = false;
  // The value found under one spelling is kept for the other, so 5 under the first and 6 under the
  // second disagree as well.
  for (const char* name : {"Content-Length: ", "Content-length: "}) {
    FieldMatch match;
    for (size_t from = 0; FindField(head, name, from, &match); from = match.next) {
      unsigned long long value = 0;
      if (!ParseDecimalLength(match.value, &value)) return false;
      if (*found && value != *length) return false;  // two lengths that disagree
      *found = true;
      *length = value;
    }
  }
  return true;
}

bool IsChunkedHead(std::string_view head) {
  FieldMatch match;
  return FindField(head, "Transfer-Encoding: chunked", 0, &match) ||
         FindField(head, "transfer-encoding: chunked", 0, &match);
}

// For a chunked head followed by the size line "1A" the total is the head plus 2 + 2 + 26 = 30
// bytes: the line, its line end and the data. The line end after the data is not counted.
bool ExpectedMessageLength(std::string_view text, bool headAnswer, unsigned long long* total,
                           unsigned long long* body) {
  const std::string_view head = HeadOf(text);
  if (head.empty()) return false;
  *body = 0;
  *total = head.size();
  if (headAnswer) return true;
  if (IsChunkedHead(head)) {
    size_t line = 0;
    if (!ParseChunkSizeLine(text.substr(head.size()), body, &line)) return false;
    *total += line + 2 + *body;
    return true;
  }
  bool found = false;
  // By the time it fails, ContentLengthOf may have stored the first of two disagreeing values in
  // body, hence the reset.
  if (!ContentLengthOf(head, &found, body)) *body = 0;
  // An answer without length runs until the peer stops: its end is not known from the head.
  if (!found && head.substr(0, 4) == "HTTP") return false;
  *total += *body;
  return true;
}

// The default passed along is 64 << 20 = 67108864 bytes.
unsigned long long MaxBodyLength() {
  return vek::platform::EnvironmentCount(kMaxBodySetting, kDefaultMaxBody);
}

void WriteLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vek::platform::WriteStandardErrorFormatV(format, args);
  va_end(args);
}

void Trace(const char* format, ...) {
  if (VEKSysHTTPIsTraceActive() == 0) return;
  va_list args;
  va_start(args, format);
  vek::platform::WriteStandardErrorFormatV(format, args);
  va_end(args);
}

// A text of 9000 bytes goes out as pieces of 4000, 4000 and 1000. It is passed as an argument, not
// as the format, so percent signs in it print as they are, and the precision spares it a
// terminator.
void WriteText(const char* prefix, std::string_view text, const char* suffix) {
  WriteLine("%s", prefix);
  constexpr size_t kPiece = 4000;
  for (size_t at = 0; at < text.size(); at += kPiece) {
    const size_t n = text.size() - at < kPiece ? text.size() - at : kPiece;
    WriteLine("%.*s", static_cast<int>(n), text.data() + at);
  }
  WriteLine("%s", suffix);
}

void TraceText(const char* prefix, std::string_view text, const char* suffix) {
  if (VEKSysHTTPIsTraceActive() != 0) WriteText(prefix, text, suffix);
}

}  // namespace vek::http
