// The Internet driver as its tests see it: its handles, the stored host and the flags of the last
// request opened, and a count of the error dialogs it asked for.
#pragma once

#include <cstdlib>
#include <string>

#include "http/drivers/async_internet_info.h"
#include "http/drivers/wininet_driver.h"

namespace vek::test {

class InspectedWDriver : public VEKHttpWDriver {
 public:
  explicit InspectedWDriver(const char* agent = nullptr) : VEKHttpWDriver(agent, 1, 1) {}

  HINTERNET Session() const { return m_session; }
  HINTERNET ConnectionHandle() const { return _InternetInfo != nullptr ? _InternetInfo->connectionHandle : nullptr; }
  HINTERNET RequestHandle() const { return _InternetInfo != nullptr ? _InternetInfo->requestHandle : nullptr; }
  std::string Host() const { return m_host != nullptr ? m_host : ""; }
  DWORD OpenFlags() const { return m_openFlags; }
  int Scheme() const { return m_scheme; }
  const char* RawHeaders() const { return m_rawHeaders; }
  long Wait(uint32_t timeoutMs) { return WaitForCompletion(_InternetInfo->requestCompleteEvent, timeoutMs); }

  int dialogs = 0;
  long DisplayDlg(unsigned long error) override {
    ++dialogs;
    return VEKHttpWDriver::DisplayDlg(error);
  }
};

// A GET through any driver: its result and the body it gave.
struct DriverAnswer {
  long result = 0;
  std::string body;
};
inline DriverAnswer GetThrough(VEKHttpDriver& driver, const std::string& url) {
  char* body = nullptr;
  int length = 0, keepAlive = 0;
  DriverAnswer answer;
  answer.result = driver.Get(url.c_str(), 0, &body, &length, &keepAlive);
  if (body != nullptr) answer.body.assign(body, static_cast<size_t>(length));
  std::free(body);
  return answer;
}

}  // namespace vek::test
