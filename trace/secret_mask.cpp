// The secret-name test and the masking of assignments and learnt values in trace texts.
#include "trace/secret_mask.h"

#include <algorithm>
#include <array>
#include <new>

namespace vek::trace {

namespace {

constexpr std::array<std::string_view, 9> kSecretWords = {"PASSWORD", "PASSWD",     "SECRET", "TOKEN", "TICKET",
                                                          "COOKIE",   "CREDENTIAL", "AUTH",   "KEY"};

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

}  // namespace

std::string MaskMessage(std::string_view text) { return MaskAssignments(MaskJsonMembers(text)); }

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
