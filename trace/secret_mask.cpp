// The secret-name test and the masking of assignments and learnt values in trace texts.
#include "trace/secret_mask.h"

#include <algorithm>
#include <array>
#include <new>

namespace vek::trace {

namespace {

// PASS covers PASSWORD, PASSWD and DB_PASS; PWD the short spellings.
constexpr std::array<std::string_view, 9> kSecretWords = {"PASS",   "PWD",  "SECRET", "TOKEN",     "TICKET",
                                                          "COOKIE", "AUTH", "KEY",    "CREDENTIAL"};

// Header lines whose whole value is a credential, whatever their name says; X-ZQRLogin-proxy carries
// the sign-in ticket of a login proxy.
constexpr std::array<std::string_view, 5> kSecretHeaders = {"AUTHORIZATION", "PROXY-AUTHORIZATION", "COOKIE",
                                                            "SET-COOKIE", "X-ZQRLOGIN-PROXY"};

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool ContainsWord(std::string_view name, std::string_view word) {
  if (word.size() > name.size()) return false;
  for (size_t i = 0; i + word.size() <= name.size(); ++i) {
    size_t k = 0;
    while (k < word.size() && Upper(name[i + k]) == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

// The end of the JSON string whose opening quote is at open (past its closing quote), or npos.
size_t JsonStringEnd(std::string_view text, size_t open) {
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of the JSON value starting at from: a string, a bracketed container (strings inside
// skipped) or a scalar up to the next ',', '}', ']' or blank.
size_t JsonValueEnd(std::string_view text, size_t from) {
  if (from >= text.size()) return from;
  if (text[from] == '"') {
    const size_t end = JsonStringEnd(text, from);
    return end == std::string_view::npos ? text.size() : end;
  }
  if (text[from] == '{' || text[from] == '[') {
    int depth = 0;
    for (size_t i = from; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        const size_t end = JsonStringEnd(text, i);
        if (end == std::string_view::npos) return text.size();
        i = end - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return text.size();
  }
  size_t i = from;
  while (i < text.size() && std::string_view(",}] \t\r\n").find(text[i]) == std::string_view::npos) ++i;
  return i;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool EqualsUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (Upper(text[i]) != upper[i]) return false;
  return true;
}

bool IsHeaderNameUnit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool IsNameUnit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// JSON members: "key" blanks ':' blanks value.
std::string MaskJsonMembers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    const size_t keyEnd = JsonStringEnd(text, i);
    if (keyEnd == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, keyEnd - i));
    size_t colon = keyEnd;
    while (colon < text.size() && IsBlank(text[colon])) ++colon;
    if (colon >= text.size() || text[colon] != ':' || !NameLooksSecret(text.substr(i + 1, keyEnd - i - 2))) {
      i = keyEnd;
      continue;
    }
    size_t value = colon + 1;
    while (value < text.size() && IsBlank(text[value])) ++value;
    out.append(text.substr(keyEnd, value - keyEnd));
    const size_t valueEnd = JsonValueEnd(text, value);
    if (valueEnd > value) out += text[value] == '"' ? std::string("\"***\"") : std::string(kMaskedValue);
    i = valueEnd;
  }
  return out;
}

// name=value runs anywhere in the text.
std::string MaskAssignments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t equals = text.find('='); equals != std::string_view::npos; equals = text.find('=', equals + 1)) {
    size_t name = equals;
    while (name > copied && IsNameUnit(text[name - 1])) --name;
    if (name == equals || !NameLooksSecret(text.substr(name, equals - name))) continue;
    size_t end = equals + 1;
    while (end < text.size() && !IsBlank(text[end]) && std::string_view("&;,\"").find(text[end]) == std::string_view::npos)
      ++end;
    if (end == equals + 1) continue;
    out.append(text.substr(copied, equals + 1 - copied));
    out += kMaskedValue;
    copied = end;
    equals = end - 1;
  }
  out.append(text.substr(copied));
  return out;
}

// scheme://user:password@host: the password between the first ':' of the user information and its
// last '@' (a password may hold '@'), the authority ending at '/', '?', '#', a blank or a quote.
std::string MaskUrlPasswords(std::string_view text) {
  std::string out;
  size_t copied = 0;
  for (size_t scheme = text.find("://"); scheme != std::string_view::npos; scheme = text.find("://", scheme + 3)) {
    const size_t authority = scheme + 3;
    if (authority < copied) continue;
    size_t end = authority;
    while (end < text.size() && std::string_view("/?#\"' \t\r\n").find(text[end]) == std::string_view::npos) ++end;
    const std::string_view hostPart = text.substr(authority, end - authority);
    const size_t at = hostPart.rfind('@');
    if (at == std::string_view::npos) continue;
    const size_t colon = hostPart.substr(0, at).find(':');
    if (colon == std::string_view::npos || colon + 1 == at) continue;
    out.append(text.substr(copied, authority + colon + 1 - copied));
    out += kMaskedValue;
    copied = authority + at;
    scheme = end - 3;  // the next search starts past this authority
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// "Name: value" header lines: the four credential headers wherever a name may start (after a blank,
// a quote or an opening bracket), any other secret-looking name at the start of a line. The value runs to the line's end or a quote.
std::string MaskHeaderValues(std::string_view text) {
  std::string out;
  size_t copied = 0;
  for (size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    size_t name = colon;
    while (name > copied && IsHeaderNameUnit(text[name - 1])) --name;
    if (name == colon) continue;
    const bool lineStart = name == 0 || text[name - 1] == '\n' || text[name - 1] == '\r';
    // Trace lines give details in parentheses or angle brackets: "Op (Authorization: x)".
    const bool boundary = lineStart || IsBlank(text[name - 1]) ||
                          std::string_view("\"'(<[").find(text[name - 1]) != std::string_view::npos;
    if (!boundary) continue;
    const std::string_view field = text.substr(name, colon - name);
    if (!HeaderLooksSecret(field) || (!lineStart && std::none_of(kSecretHeaders.begin(), kSecretHeaders.end(),
                                                                   [field](std::string_view h) {
                                                                     return EqualsUpper(field, h);
                                                                   })))
      continue;
    size_t value = colon + 1;
    while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
    size_t end = value;
    while (end < text.size() && std::string_view("\r\n\"").find(text[end]) == std::string_view::npos) ++end;
    if (end == value) continue;
    out.append(text.substr(copied, value - copied));
    out += kMaskedValue;
    copied = end;
    colon = end - 1;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string MaskMessage(std::string_view text) {
  return MaskHeaderValues(MaskUrlPasswords(MaskAssignments(MaskJsonMembers(text))));
}

bool HeaderLooksSecret(std::string_view name) {
  return NameLooksSecret(name) ||
         std::any_of(kSecretHeaders.begin(), kSecretHeaders.end(),
                     [name](std::string_view header) { return EqualsUpper(name, header); });
}

std::string ArgumentMask::Next(std::string_view argument) {
  const bool hide = m_hideNext;
  m_hideNext = OptionTakesSecretValue(argument);
  if (hide) return std::string(kMaskedValue);
  return MaskMessage(MaskAssignment(argument));
}

bool NameLooksSecret(std::string_view name) {
  return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                     [name](std::string_view word) { return ContainsWord(name, word); });
}

bool OptionTakesSecretValue(std::string_view argument) {
  if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) return false;
  if (argument.find('=') != std::string_view::npos) return false;  // MaskAssignment hides "-key=value"
  const size_t name = argument.find_first_not_of("-/");
  return name != std::string_view::npos && NameLooksSecret(argument.substr(name));
}

std::string MaskAssignment(std::string_view text) {
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos || !NameLooksSecret(text.substr(0, equals))) return std::string(text);
  std::string masked(text.substr(0, equals + 1));
  masked += kMaskedValue;
  return masked;
}

bool SecretMask::Remember(std::string_view name, std::string_view value) {
  if (value.empty() || !NameLooksSecret(name)) return false;
  if (std::find(m_values.begin(), m_values.end(), value) != m_values.end()) return true;
  const auto longer = [](const std::string& a, const std::string& b) { return a.size() > b.size(); };
  try {
    std::string copy(value);
    m_values.insert(std::upper_bound(m_values.begin(), m_values.end(), copy, longer), std::move(copy));
  } catch (const std::bad_alloc&) {
    m_forgotten = true;  // a secret it cannot name: Apply hides whole texts from now on
  }
  return true;
}

std::string_view SecretMask::Value(std::string_view name, std::string_view value) const {
  return NameLooksSecret(name) ? kMaskedValue : value;
}

std::string SecretMask::Apply(std::string_view text) const {
  if (m_forgotten) return std::string(kMaskedValue);
  std::string out = MaskAssignment(text);
  for (const std::string& value : m_values) {
    for (size_t at = out.find(value); at != std::string::npos; at = out.find(value, at + kMaskedValue.size()))
      out.replace(at, value.size(), kMaskedValue);
  }
  return out;
}

}  // namespace vek::trace
