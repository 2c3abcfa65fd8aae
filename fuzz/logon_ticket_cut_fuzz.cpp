// The ticket cut on any redirect address: the ticket follows "ticket=" in the address and holds no '&'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/logon/logon_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view address(reinterpret_cast<const char*>(data), size);
  std::string ticket;
  const bool found = vek::logon::CutTicket(address, &ticket);
  if (found != (address.find("ticket=") != std::string_view::npos)) std::abort();
  if (found && (ticket.find('&') != std::string::npos || address.find("ticket=" + ticket) == std::string_view::npos))
    std::abort();
  const std::string tenant(address.substr(0, size / 2));
  const std::string page = vek::logon::AddTenant(address.substr(size / 2), tenant);
  if (page.size() < size - size / 2) std::abort();
  return 0;
}
