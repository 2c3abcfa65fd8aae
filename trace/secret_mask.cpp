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

}  // namespace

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
