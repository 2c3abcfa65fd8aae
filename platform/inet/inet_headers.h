// Header texts of the Internet layer: the caller's request header lines with their add, replace
// and coalesce modifiers, the answer's header block, and the header names of the query numbers.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <veksys/export.h>
#include <veksys/internetnumbers.h>

namespace vek::platform::inet {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Where the header line starting text ends: its first CR or LF, or the end of text (two memchr:
// a byte loop costs more than applying the line).
inline size_t HeaderLineEnd(std::string_view text) {
  const void* cr = std::memchr(text.data(), '\r', text.size());
  const size_t limit = cr != nullptr ? static_cast<size_t>(static_cast<const char*>(cr) - text.data()) : text.size();
  const void* lf = std::memchr(text.data(), '\n', limit);
  return lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - text.data()) : limit;
}

// Applies "Name: value" lines separated by CR LF to the list with HTTP_ADDREQ_* modifiers: 0 on
// success, else the error number (the list is left as it was): ERROR_HTTP_INVALID_HEADER for a
// bare CR or LF, a line without ':' or a name outside the token characters,
// ERROR_HTTP_HEADER_ALREADY_EXISTS for ADD_IF_NEW on a present name, ERROR_HTTP_HEADER_NOT_FOUND
// for a REPLACE without ADD of an absent name.
VEK_API DWORD ApplyHeaderLines(HeaderList* list, std::string_view text, DWORD modifiers);

// The value of the index-th header of the name (case-insensitive), or null.
const std::string* FindHeader(const HeaderList& list, std::string_view name, size_t index = 0);
void RemoveHeader(HeaderList* list, std::string_view name);

// The header name of a query number (HTTP_QUERY_CONTENT_TYPE and the like), or null when the
// number names no single header.
const char* QueryHeaderName(DWORD query);

// One answer's header block as received, split: status line parts and header lines.
struct Answer {
  std::string raw;  // the block as received, each line ending in CR LF, the blank line included
  std::string version;
  unsigned status = 0;
  std::string reason;
  HeaderList headers;
};
// Parses a header block (the status line first); false when the status line is not HTTP.
VEK_API bool ParseAnswer(std::string_view block, Answer* answer);

// UTF-16 to UTF-8, with unpaired surrogates as U+FFFD.
std::string Utf8FromUtf16(const char16_t* text, size_t length);
std::u16string Utf16FromUtf8(std::string_view text);

}  // namespace vek::platform::inet
