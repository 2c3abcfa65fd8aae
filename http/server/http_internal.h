// Helpers shared by the message object, its cookies and the server-side protocol: text checks and
// copies, the header-field finder, the body limit and the standard-error trace lines.
#pragma once

#include <cstddef>
#include <string_view>

#include <veksys/export.h>

namespace vek::http {

inline constexpr char kLineEnd[] = "\r\n";
inline constexpr std::string_view kHeadEnd = "\r\n\r\n";
inline constexpr size_t kMaxURI = 2048;
inline constexpr char kDefaultUserAgent[] = "User-Agent: QXHttp/1.0";
inline constexpr char kKeepAliveLine[] = "Connection: Keep-Alive";

// Bits of a message's flags word.
inline constexpr unsigned int kOwnedBodyBit = 1u;
inline constexpr unsigned int kOneShotBit = 1u << 11;
inline constexpr unsigned int kDefaultAgentBit = 1u << 28;
inline constexpr unsigned int kKeepAliveBit = 1u << 29;
inline constexpr unsigned int kAnswerBit = 1u << 30;
inline constexpr unsigned int kHeadBit = 1u << 31;

// The value of a hexadecimal digit, -1 for any other character.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first CR or LF at or after from, or npos (a plain loop: find_first_of calls memchr per byte).
inline size_t LineEnd(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i)
    if (text[i] == '\r' || text[i] == '\n') return i;
  return std::string_view::npos;
}

// True when text holds a byte that could end or add a line (CR, LF), NUL, another byte below
// 0x20 but the tab, or DEL.
bool HasControlBytes(std::string_view text);
// A malloc'ed zero-terminated copy; null without memory.
char* CopyText(std::string_view text);

// One header field of a head: its value, blanks after the colon skipped, up to the line end.
struct FieldMatch {
  std::string_view value;
  size_t next = 0;  // where the search for a further field of that name goes on
};
// The value of line when it is the field name (matched as written, trailing blanks of name not
// needed), blanks after the colon skipped; false for another line.
bool FieldValue(std::string_view line, std::string_view name, std::string_view* value);
// A decimal length of digits only (blanks after it allowed).
bool ParseDecimalLength(std::string_view text, unsigned long long* value);
// The first field whose line starts with name (exact, case as given; trailing blanks of name are
// not needed in the text) at or after from, past the start line; false when none.
bool FindField(std::string_view head, std::string_view name, size_t from, FieldMatch* match);
// The head of text: up to and including the blank line, or empty when text has none.
std::string_view HeadOf(std::string_view text);
// The size line of a chunk at the start of text ("%x", at most 8 digits, an extension after ';'
// skipped): true with the size and the line's length without its line end; false when the line
// is not complete or not a size.
bool ParseChunkSizeLine(std::string_view text, unsigned long long* size, size_t* lineLength);
// The Content-Length of a head: true with *found and *length; false for a value that is not a
// decimal number or for two values that disagree.
bool ContentLengthOf(std::string_view head, bool* found, unsigned long long* length);
bool IsChunkedHead(std::string_view head);
// The bytes a message needs in all, head included, judged from its head: Content-Length, the
// first chunk for a chunked one (false while its size line is incomplete), 0 for the head only;
// false for an answer without length, whose body runs until the peer stops.
bool ExpectedMessageLength(std::string_view text, bool headAnswer, unsigned long long* total,
                           unsigned long long* body);

// Bytes a received body may have: the setting VEKSysHTTPMaxData, 64 MiB by default.
VEK_API unsigned long long MaxBodyLength();

// A line on the standard error stream; Trace only when VEKSysHTTPtrace is set.
void WriteLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// prefix, text in pieces (a line of the writer holds 4 KiB at most), suffix; TraceText only when
// traced.
void WriteText(const char* prefix, std::string_view text, const char* suffix);
void TraceText(const char* prefix, std::string_view text, const char* suffix);

}  // namespace vek::http
