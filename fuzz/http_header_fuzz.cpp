// Parsing a received head: any bytes give one of the parser's results, the message written back
// has exactly the size it announces, and the header getters stay inside their buffers.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <veksys/httprequest.h>

#include "fuzz/http_fuzz_stream.h"

using vek::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VEKSysHTTPRequest message;
  const HRESULT parsed = message.SetHeader(reinterpret_cast<const char*>(data), size);
  Check(parsed == S_OK || parsed == S_FALSE || parsed == E_FAIL);
  vek::fuzz::CheckFullMessage(message);
  for (int index = 0; index <= 8; ++index) {
    unsigned int length = 0;
    if (message.GetRqHeaderSize(static_cast<VEKSysSHRqHeader>(index), &length) != S_OK) continue;
    const auto buffer = std::make_unique<char[]>(length + 1);
    const HRESULT got = message.GetRqHeader(static_cast<VEKSysSHRqHeader>(index), buffer.get(), static_cast<int>(length + 1));
    Check(got == S_OK || got == S_FALSE || got == E_FAIL);
  }
  VEKSysHTTPRequest copy(message, 1);
  vek::fuzz::CheckFullMessage(copy);
  char** names = nullptr;
  if (message.GetCookieNamesList(&names) == S_OK) {
    for (char** n = names; *n != nullptr; ++n) std::free(*n);
    std::free(names);
  }
  return 0;
}
