// Keeps secrets out of trace lines and dumps: names that look secret, "NAME=value" texts whose value
// must not show, and values learnt to be secret hidden wherever they appear. Every masked value
// reads "***".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <veksys/export.h>

namespace vek::trace {

// The text that stands for a hidden value.
inline constexpr std::string_view kMaskedValue = "***";

// True when name contains, in any case, PASSWORD, PASSWD, SECRET, TOKEN, TICKET, COOKIE, KEY,
// CREDENTIAL or AUTH. Thread-safe.
VEK_API bool NameLooksSecret(std::string_view name);

// "NAME=value" with a secret-looking NAME becomes "NAME=***"; any other text comes back unchanged.
VEK_API std::string MaskAssignment(std::string_view text);

// A message text with every secret-named value hidden: the value of a JSON member whose key looks
// secret ("password":"x" becomes "password":"***", a nested object or array as a whole) and of
// each secret-named "name=value" (the value runs to a blank, '&', ';', ',', '"' or the end).
VEK_API std::string MaskMessage(std::string_view text);

// True when argument is an option ("-name", "--name" or "/name", no "=") whose name looks secret: the
// argument after it is its value and must not show. Thread-safe.
VEK_API bool OptionTakesSecretValue(std::string_view argument);

// Values learnt to be secret during one piece of work (an expansion, a dump), hidden in every text
// it shows afterwards. Not thread-safe: one owner.
class VEK_API SecretMask {
 public:
  // Remembers value when name looks secret (an empty value is nothing to hide). True when remembered.
  bool Remember(std::string_view name, std::string_view value);
  // value itself, or "***" when name looks secret.
  std::string_view Value(std::string_view name, std::string_view value) const;
  // text with MaskAssignment applied, then every remembered value replaced by "***"; only "***" once a
  // value could not be remembered for want of memory. Throws std::bad_alloc when out of memory.
  std::string Apply(std::string_view text) const;

 private:
  std::vector<std::string> m_values;  // longest first, so that a value inside another cannot split it
  bool m_forgotten = false;
};

}  // namespace vek::trace
