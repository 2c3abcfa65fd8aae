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

// True when name contains, in any case, PASS (PASSWORD, PASSWD, DB_PASS), PWD, SECRET, TOKEN, TICKET,
// COOKIE, AUTH, KEY or CREDENTIAL. Thread-safe.
VEK_API bool NameLooksSecret(std::string_view name);

// "NAME=value" with a secret-looking NAME becomes "NAME=***"; any other text comes back unchanged.
VEK_API std::string MaskAssignment(std::string_view text);

// The one masker of traced texts (messages, command lines, URLs, header blocks, bodies): hidden are
// the value of a JSON member whose key looks secret ("password":"x" becomes "password":"***", a
// nested object or array as a whole); of each secret-named "name=value", query values included (the
// value runs to a blank, '&', ';', ',', '"' or the end); a URL's password ("https://u:***@h/"); and
// the value of a header line (to the line's end or a quote) named Authorization,
// Proxy-Authorization, Cookie, Set-Cookie or X-ZQRLogin-proxy in any case (also inside a trace line's "(...)" or
// "<...>"), or any secret-looking name at a line's start. Names stay. Thread-safe.
VEK_API std::string MaskMessage(std::string_view text);

// True when a header field of this name carries a credential: Authorization, Proxy-Authorization,
// Cookie, Set-Cookie, X-ZQRLogin-proxy (any case) or a secret-looking name. Thread-safe.
VEK_API bool HeaderLooksSecret(std::string_view name);

// True when argument is an option ("-name", "--name" or "/name", no "=") whose name looks secret: the
// argument after it is its value and must not show. Thread-safe.
VEK_API bool OptionTakesSecretValue(std::string_view argument);

// The traced form of a command line's arguments, one after another: each argument through
// MaskAssignment and MaskMessage, and the whole argument after a secret-named option ("--pass x")
// as "***". One owner.
class VEK_API ArgumentMask {
 public:
  std::string Next(std::string_view argument);

 private:
  bool m_hideNext = false;
};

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
