// The split of a proxy answer on any text: the host holds no ':', and the port is the value of
// the text after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/client/user_agent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  std::string host, portText;
  unsigned port = 0;
  vek::http::SplitProxyAnswer(answer, &host, &portText, &port);
  if (host.find(':') != std::string::npos) std::abort();
  if (portText.empty() && port != 0) std::abort();
  return 0;
}
