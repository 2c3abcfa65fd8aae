// The Internet layer's header texts on any input: a refused block leaves the list as it was, an
// accepted one leaves only token names and values without line breaks; answer blocks parse
// without reading past them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/inet/inet_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  DWORD modifiers = 0;
  static const DWORD kFlags[] = {HTTP_ADDREQ_FLAG_ADD, HTTP_ADDREQ_FLAG_REPLACE, HTTP_ADDREQ_FLAG_ADD_IF_NEW,
                                 HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA, HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON};
  for (int bit = 0; bit < 5; ++bit)
    if (data[0] & (1 << bit)) modifiers |= kFlags[bit];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  vek::platform::inet::HeaderList list = {{"Host", "h"}, {"X-Old", "1"}};
  const auto before = list;
  const DWORD error = vek::platform::inet::ApplyHeaderLines(&list, text, modifiers);
  if (error != 0 && list != before) std::abort();
  for (const auto& [name, value] : list) {
    if (name.empty() || name.find_first_of(" \t\r\n:") != std::string::npos) std::abort();
    if (value.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  vek::platform::inet::Answer answer;
  if (vek::platform::inet::ParseAnswer(text, &answer) && (answer.status > 999 || answer.raw != text)) std::abort();
  return 0;
}
