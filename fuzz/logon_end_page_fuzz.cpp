// The credential dialog's end-page reader on any text (pairs of bytes as UTF-16 units): what it
// reads lies inside the page, and the identifier has exactly the length read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cloud/logon/logon_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string page(size / 2, u'\0');
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  const vek::logon::EndPage read = vek::logon::ReadEndPage(page);
  if (read.success && !read.found) std::abort();
  if (read.identifierLength < 0 || read.user.size() > page.size()) std::abort();
  if (read.hasIdentifier) {
    if (read.identifier.size() != static_cast<size_t>(read.identifierLength)) std::abort();
    if (page.find(read.identifier) == std::u16string::npos) std::abort();
  }
  if (!read.user.empty() && page.find(read.user) == std::u16string::npos) std::abort();
  return 0;
}
