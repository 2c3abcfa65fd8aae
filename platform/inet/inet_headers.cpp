// Request header lines with their modifiers, answer header blocks and the query numbers' names.
#include "platform/inet/inet_headers.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace vek::platform::inet {
namespace {

// The characters of a header name (an HTTP token), one lookup a character.
constexpr std::array<bool, 256> kTokenChars = [] {
  // Every entry starts false, so a character not set below is refused, among them the space, the
  // colon, the control characters and all bytes from 0x80 up.
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  // One pass sets both letter cases: for 'c', c - 'a' + 'A' gives 'C'.
  for (int c = 'a'; c <= 'z'; ++c) table[c] = table[c - 'a' + 'A'] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// The unsigned parameter keeps the index in 0 to 255; a signed char of 0x80 or more would index
// below the table.
bool IsTokenChar(unsigned char c) { return kTokenChars[c]; }

// The sizes are compared first because a view need not end in a null: equal sizes bound the
// comparison, and "Accept" cannot match the start of "Accept-Charset".
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// The index counts down only on a matching name, since && skips the decrement otherwise. With two
// Set-Cookie entries, index 1 passes the first and returns the second. The pointer leads into the
// list and holds only until the list is changed.
const std::string* FindHeader(const HeaderList& list, std::string_view name, size_t index) {
  for (const auto& [key, value] : list)
    if (SameName(key, name) && index-- == 0) return &value;
  return nullptr;
}

// Removes every entry of the name, where a REPLACE with an empty value in ApplyHeaderLines erases
// just the first.
void RemoveHeader(HeaderList* list, std::string_view name) {
  std::erase_if(*list, [&](const auto& entry) { return SameName(entry.first, name); });
}

// Works in two passes: the first splits and checks the text into views, the second applies them in
// order. The views point into text, so it must stay unchanged until the second pass has copied
// them.
DWORD ApplyHeaderLines(HeaderList* list, std::string_view text, DWORD modifiers) {
  // Split and check every line first, so a refused block changes nothing.
  std::vector<std::pair<std::string_view, std::string_view>> lines;
  lines.reserve(8);
  while (!text.empty()) {
    size_t end = HeaderLineEnd(text);
    // No line break was found, so this is the last line; it may go without its CR LF.
    if (end == text.size()) end = std::string_view::npos;
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else if (text.compare(end, 2, "\r\n") == 0) {
      text.remove_prefix(end + 2);
    } else {
      return ERROR_HTTP_INVALID_HEADER;  // a bare CR or LF
    }
    // Blank lines are skipped, so a block ending in CR LF CR LF is accepted, and an empty text
    // succeeds without a change.
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return ERROR_HTTP_INVALID_HEADER;
    std::string_view name = line.substr(0, colon);
    // The name is not trimmed: "Accept : a" is refused because the space before the colon is no
    // token character.
    for (unsigned char c : name)
      if (!IsTokenChar(c)) return ERROR_HTTP_INVALID_HEADER;
    std::string_view value = Trim(line.substr(colon + 1));
    // Runs after trimming, so a tab can only remain inside the value. The unsigned type lets bytes
    // from 0x80 up pass; as signed characters they would count as below 0x20.
    for (unsigned char c : value)
      if (c < 0x20 && c != '\t') return ERROR_HTTP_INVALID_HEADER;
    lines.emplace_back(name, value);
  }
  const bool replace = (modifiers & HTTP_ADDREQ_FLAG_REPLACE) != 0;
  const bool add = (modifiers & HTTP_ADDREQ_FLAG_ADD) != 0;
  const bool addIfNew = (modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) != 0;
  const bool comma = (modifiers & HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA) != 0;
  const bool semicolon = (modifiers & HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON) != 0;
  // Only REPLACE without ADD and ADD_IF_NEW can refuse a line after the check; a single line (the
  // usual call) is refused before it changes anything. Otherwise the list needs no copy to fall
  // back on.
  const bool mayRefuse = (replace && !add) || (!replace && addIfNew);
  // With two ADD_IF_NEW lines where the second name is present, the first line is already applied
  // when the second is refused; it went into the copy, which is then dropped.
  const bool copied = mayRefuse && lines.size() > 1;
  HeaderList copy;
  if (copied) copy = *list;
  HeaderList& result = copied ? copy : *list;
  result.reserve(result.size() + lines.size());
  for (const auto& line : lines) {
    const std::string_view name = line.first;
    const std::string_view value = line.second;
    // Searches the list as changed so far, so earlier lines of the same block count: two
    // ADD_IF_NEW lines of one new name are refused at the second.
    auto found = std::find_if(result.begin(), result.end(), [&](const auto& e) { return SameName(e.first, name); });
    // REPLACE is tested first and so overrides ADD_IF_NEW and both coalesce modifiers.
    if (replace) {
      if (found == result.end()) {
        if (!add) return ERROR_HTTP_HEADER_NOT_FOUND;
        // Replacing an absent header with an empty value succeeds and adds nothing.
        if (!value.empty()) result.emplace_back(std::string(name), std::string(value));
      } else if (value.empty()) {
        result.erase(found);
      } else {
        // Only the value changes; the entry keeps its place and the spelling of its name.
        found->second.assign(value);
      }
    } else if (addIfNew && found != result.end()) {
      return ERROR_HTTP_HEADER_ALREADY_EXISTS;
    } else if ((comma || semicolon) && found != result.end()) {
      // Comma wins when both modifiers are set: "a" followed by "b" gives "a, b". Only the first
      // entry of the name is extended.
      found->second += comma ? ", " : "; ";
      found->second += value;
    } else {
      // Also reached without any modifier, so a name already present gets a second entry, and an
      // empty value is stored as it is.
      result.emplace_back(std::string(name), std::string(value));
    }
  }
  if (copied) *list = std::move(copy);
  return 0;
}

const char* QueryHeaderName(DWORD query) {
  static const char* const kNames[] = {
      "Mime-Version", "Content-Type", "Content-Transfer-Encoding", "Content-ID", "Content-Description",
      "Content-Length", "Content-Language", "Allow", "Public", "Date", "Expires", "Last-Modified",
      "Message-ID", "URI", "Derived-From", "Cost", "Link", "Pragma", nullptr, nullptr, nullptr, nullptr,
      nullptr, "Connection", "Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language",
      "Authorization", "Content-Encoding", "Forwarded", "From", "If-Modified-Since", "Location",
      "Orig-URI", "Referer", "Retry-After", "Server", "Title", "User-Agent", "WWW-Authenticate",
      "Proxy-Authenticate", "Accept-Ranges", "Set-Cookie", "Cookie", nullptr, "Refresh",
      "Content-Disposition"};
  // The table covers 0 to 47 by position, with null holding the place of numbers that name no
  // header; removing an entry would shift all later ones. The switch goes on at 48.
  if (query < sizeof kNames / sizeof kNames[0]) return kNames[query];
  switch (query) {
    case 48: return "Age";
    case 49: return "Cache-Control";
    case 50: return "Content-Base";
    case 51: return "Content-Location";
    case 52: return "Content-MD5";
    case 53: return "Content-Range";
    case 54: return "ETag";
    case 55: return "Host";
    case 56: return "If-Match";
    case 57: return "If-None-Match";
    case 58: return "If-Range";
    case 59: return "If-Unmodified-Since";
    case 60: return "Max-Forwards";
    case 61: return "Proxy-Authorization";
    case 62: return "Range";
    case 63: return "Transfer-Encoding";
    case 64: return "Upgrade";
    case 65: return "Vary";
    case 66: return "Via";
    case 67: return "Warning";
    case 68: return "Expect";
    case 69: return "Proxy-Connection";
    case 70: return "Unless-Modified-Since";
    default: return nullptr;
  }
}

// The answer is reset first, so block must not view its old raw text. On false, raw is set, and
// version too if the line began with "HTTP/".
bool ParseAnswer(std::string_view block, Answer* answer) {
  *answer = Answer();
  answer->raw = std::string(block);
  size_t end = block.find("\r\n");
  std::string_view status = block.substr(0, end);
  if (status.substr(0, 5) != "HTTP/") return false;
  size_t blank = status.find(' ');
  answer->version = std::string(status.substr(0, blank));
  if (blank == std::string_view::npos) return false;
  std::string_view rest = status.substr(blank + 1);
  unsigned code = 0;
  size_t digits = 0;
  // Takes at most three digits: "HTTP/1.1 200 OK" gives 200 and leaves " OK", trimmed, as the
  // reason. "HTTP/1.1 20" is refused.
  while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9')
    code = code * 10 + (rest[digits++] - '0');
  if (digits != 3) return false;
  answer->status = code;
  answer->reason = std::string(Trim(rest.substr(3)));
  block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
  while (!block.empty()) {
    end = block.find("\r\n");
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    // The blank line ends the headers; what follows it stays in raw only.
    if (line.empty()) break;
    size_t colon = line.find(':');
    // A line without a colon is passed over and does not fail the answer. Repeated names keep
    // their order, which FindHeader's index relies on.
    if (colon == std::string_view::npos) continue;
    answer->headers.emplace_back(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
  }
  return true;
}

std::string Utf8FromUtf16(const char16_t* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written
      // below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC. The replacement U+FFFD takes
      // this branch too.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf16FromUtf8(std::string_view text) {
  // Answer headers are ASCII in practice; other bytes are taken one by one (Latin-1), as the
  // Windows layer's code-page conversion of an undecodable byte would give a unit per byte.
  std::u16string out;
  out.reserve(text.size());
  // The unsigned type matters: 0xE9 must become 0x00E9, where a signed char would be extended to
  // 0xFFE9.
  for (unsigned char c : text) out += static_cast<char16_t>(c);
  return out;
}

}  // namespace vek::platform::inet
