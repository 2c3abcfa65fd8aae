// The login ticket finder on any page: a found ticket lies inside the page and holds no quote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/cas/cas_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  std::string ticket;
  if (vek::cas::FindLoginTicket(page, &ticket)) {
    if (ticket.size() > page.size() || ticket.find('"') != std::string::npos) std::abort();
    if (page.find(ticket) == std::string_view::npos) std::abort();
    const std::string body = vek::cas::LoginFormBody(ticket, ticket, ticket);
    if (body.find("&_eventId=submit") + 16 != body.size() || body.find('"') != std::string::npos) std::abort();
  }
  return 0;
}
