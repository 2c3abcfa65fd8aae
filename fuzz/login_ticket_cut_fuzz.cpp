// The login ticket's cut on any answer: a ticket lies between the first "<ticket>" and the first
// "</ticket>" after it and holds no closing tag; without both tags the ticket is empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/tickets/ticket_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string ticket = "stale";
  const bool found = vek::tickets::CutTicket(body, &ticket);
  const size_t open = body.find("<ticket>");
  if (!found) {
    if (!ticket.empty()) std::abort();
    if (open != std::string_view::npos && body.find("</ticket>", open + 8) != std::string_view::npos) std::abort();
    return 0;
  }
  if (open == std::string_view::npos || body.substr(open + 8, ticket.size()) != ticket) std::abort();
  if (ticket.find("</ticket>") != std::string::npos) std::abort();
  if (body.substr(open + 8 + ticket.size(), 9) != "</ticket>") std::abort();
  return 0;
}
