// Text readers and writers of the CAS sign-in: no I/O, so each is fuzzed on its own.
#include "cloud/cas/cas_text.h"

#include <array>
#include <cctype>

#include "trace/secret_mask.h"

namespace vek::cas {

namespace {

// Explicit ranges rather than isalnum, so the locale has no say and a byte of 0x80 or above is
// never let through unencoded.
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// substr clamps to the length of text, so a text shorter than the prefix compares unequal instead
// of being read past its end.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string FormEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    // The index arithmetic below needs an unsigned byte: where char is signed, 0xE9 would be
    // negative and c >> 4 would index before kHex. As it is, 0xE9 becomes "%E9" and a space "%20",
    // not '+'.
    const auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string LoginFormBody(std::string_view user, std::string_view password, std::string_view ticket) {
  return "username=" + FormEncode(user) + "&" + "password=" + FormEncode(password) + "&lt=" + FormEncode(ticket) +
         "&_eventId=submit";
}

bool FindLoginTicket(std::string_view body, std::string* ticket) {
  size_t start = std::string_view::npos;
  bool escaped = false;
  // Each form is tried only when the one before is absent. The offsets added to a match are the
  // pattern lengths (9, 6 and 7 characters), so start lands on the ticket's first character.
  if (const size_t at = body.find("\\\"lt\\\":\\\""); at != std::string_view::npos) {
    start = at + 9;
    escaped = true;
  } else if (const size_t at2 = body.find("\"lt\":\""); at2 != std::string_view::npos) {
    start = at2 + 6;
  } else if (const size_t name = body.find("name=\"lt\""); name != std::string_view::npos) {
    const size_t value = body.find("value=\"", name + 9);
    if (value != std::string_view::npos) start = value + 7;
  }
  // Every false return comes before the assignment, so *ticket then keeps its old content. A
  // closed but empty value counts as found and gives an empty ticket.
  if (start == std::string_view::npos) return false;
  const size_t end = body.find('"', start);
  if (end == std::string_view::npos) return false;
  size_t stop = end;
  // In a script the member's closing quote is escaped too: the backslash is no part of the ticket.
  if (escaped && stop > start && body[stop - 1] == '\\') --stop;
  ticket->assign(body.substr(start, stop - start));
  return true;
}

bool NormaliseServiceAddress(const char* address, const char* suffix, std::string* out) {
  if (address == nullptr) return false;
  const std::string_view text(address);
  // Eight characters is the shortest scheme plus a one-letter host, and it makes reading text[4]
  // valid. The scheme must already be lower-case.
  if (text.size() < 8 || !StartsWith(text, "http")) return false;
  const bool secure = text[4] == 's';
  const std::string_view scheme = secure ? "https://" : "http://";
  if (!StartsWith(text, scheme)) return false;
  size_t at = scheme.size();
  std::string result(scheme);
  // A bracketed IPv6 literal is copied whole, because its own colons would otherwise be taken for
  // the start of a port.
  if (at < text.size() && text[at] == '[') {
    const size_t close = text.find(']', at);
    if (close == std::string_view::npos) return false;
    result.append(text.substr(at, close + 1 - at));
    at = close + 1;
  } else {
    const size_t hostStart = at;
    for (; at < text.size() && text[at] != ':' && text[at] != '/'; ++at)
      result.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[at]))));
    if (at == hostStart) return false;
  }
  if (at < text.size() && text[at] == ':') {
    const size_t slash = text.find('/', at);
    // With no slash the count is npos and the port runs to the end of the text. For "CAS:443/x" it
    // is slash - at - 1 = 3 characters, "443".
    const std::string_view port = text.substr(at + 1, slash == std::string_view::npos ? slash : slash - at - 1);
    // Only the scheme's own default is dropped: under https "443" goes, while "80" or "8443"
    // stays.
    if (!(secure ? port == "443" : port == "80")) {
      result.push_back(':');
      result.append(port);
    }
    at = slash == std::string_view::npos ? text.size() : slash;
  } else if (at < text.size() && text[at] != '/') {
    return false;  // text after an IPv6 literal that is neither port nor path
  }
  // The path keeps its case, unlike the host. The suffix follows with no separator added, so the
  // caller brings any slash it needs; *out is written only once all checks have passed.
  result.append(text.substr(at));
  if (suffix != nullptr) result.append(suffix);
  *out = std::move(result);
  return true;
}

// A chain of searches, each starting behind the previous match, rather than a JSON parse:
// "errorMsgs":[{"code":"X1"}] gives X1. A missing link returns false with *reason untouched.
bool FindCasReason(std::string_view body, std::string* reason) {
  const size_t messages = body.find("\"errorMsgs\"");
  if (messages == std::string_view::npos) return false;
  const size_t brace = body.find('{', messages + 11);
  if (brace == std::string_view::npos) return false;
  const size_t code = body.find("\"code\"", brace + 1);
  if (code == std::string_view::npos) return false;
  const size_t open = body.find('"', code + 6);
  if (open == std::string_view::npos) return false;
  const size_t close = body.find('"', open + 1);
  if (close == std::string_view::npos) return false;
  reason->assign(body.substr(open + 1, std::min<size_t>(close - open - 1, 1023)));
  return true;
}

// Only the front character decides the form; the same number of characters is then cut from the
// end unexamined. "a=1" in plain quotes loses 1 + 1 of its 5 characters, in escaped quotes 2 + 2
// of 7. A text too short for both cuts gives an empty string.
std::string StripCookieQuotes(std::string_view cookie) {
  if (!cookie.empty() && cookie.front() == '"') return std::string(cookie.size() >= 2 ? cookie.substr(1, cookie.size() - 2) : "");
  if (!cookie.empty() && cookie.front() == '\\')
    return std::string(cookie.size() >= 4 ? cookie.substr(2, cookie.size() - 4) : "");
  return std::string(cookie);
}

// The codes are negated HTTP statuses. This set must match the fixed keys in StatusKey, or a
// status would count as tabled and still get the "ERR_" form.
bool IsTabledStatus(HRESULT result) { return result == -404 || result == -408 || result == -503; }

std::string StatusKey(HRESULT result, std::string_view step) {
  if (result == -404) return "CASLogon_SERVICE_NOT_FOUND";
  if (result == -408) return "CASLogon_SERVICE_TIMEOUT";
  if (result == -503) return "CASLogon_SERVICE_UNAVAILABLE";
  return "ERR_" + std::string(step) + "_FAILED";
}

std::string MaskCookieValues(std::string_view text) {
  static constexpr std::array<std::string_view, 8> kAttributes = {"path",   "domain",   "expires",  "max-age",
                                                                  "secure", "httponly", "samesite", "version"};
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t equal = text.find('=', at);
    if (equal == std::string_view::npos) break;
    // Walks back from '=' to the nearest separator, but never before at, so in "Set-Cookie:
    // SID=abc" the name is SID.
    size_t nameStart = equal;
    while (nameStart > at && text[nameStart - 1] != ';' && text[nameStart - 1] != ' ' &&
           text[nameStart - 1] != '\n' && text[nameStart - 1] != ':')
      --nameStart;
    std::string name(text.substr(nameStart, equal - nameStart));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A further '=' does not end the value, so "a=b=c" is masked whole as "a=***".
    size_t end = equal + 1;
    while (end < text.size() && text[end] != ';' && text[end] != '\r' && text[end] != '\n') ++end;
    out.append(text.substr(at, equal + 1 - at));
    bool attribute = false;
    for (const std::string_view a : kAttributes) attribute = attribute || name == a;
    // An empty value is copied as it is, so a cleared cookie remains recognisable in the trace.
    if (attribute || end == equal + 1)
      out.append(text.substr(equal + 1, end - equal - 1));
    else
      out.append(vek::trace::kMaskedValue);
    at = end;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

std::string MaskSecrets(std::string_view text, std::initializer_list<std::string_view> secrets) {
  std::string out = vek::trace::MaskMessage(text);
  for (const std::string_view secret : secrets) {
    // An empty secret matches at every position, and as each replacement lengthens the text, the
    // loop below would never end.
    if (secret.empty()) continue;
    // The search resumes behind the three characters of the mask; otherwise a secret such as "*"
    // would be found in its own replacement again and again.
    for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3))
      out.replace(at, secret.size(), vek::trace::kMaskedValue);
  }
  return out;
}

}  // namespace vek::cas
