// URI and query lookups: any URI the message takes and any name give a value that fits the buffer
// and comes from the URI; every buffer size is honoured.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <veksys/httprequest.h>

#include "fuzz/http_fuzz_stream.h"

using vek::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t split = data[0] % size;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string uri = input.substr(0, split);
  const std::string name = input.substr(split < input.size() ? split : input.size());
  VEKSysSHRequest message;
  if (message.SetURI(uri.c_str()) != S_OK) return 0;
  int length = -1;
  for (const int room : {0, 1, 4, 64}) {
    const auto buffer = std::make_unique<char[]>(static_cast<size_t>(room) + 1);
    buffer[static_cast<size_t>(room)] = '\x7f';  // a guard the lookup must not touch
    const HRESULT got = message.GetParameter(name.c_str(), room > 0 ? buffer.get() : nullptr, room, &length);
    Check(buffer[static_cast<size_t>(room)] == '\x7f');
    if (got == S_OK && room > 0) {
      Check(std::strlen(buffer.get()) < static_cast<size_t>(room));
      Check(input.find(buffer.get()) != std::string::npos);
    }
  }
  message.SetParameter(name.c_str(), "v");
  for (const int flags : {0, 8, 16, 24, 36}) {
    Check(message.GetURI(nullptr, 0, &length, flags) == S_OK);
    const auto text = std::make_unique<char[]>(static_cast<size_t>(length) + 1);
    Check(message.GetURI(text.get(), length + 1, &length, flags) == S_OK);
    Check(std::strlen(text.get()) == static_cast<size_t>(length));
  }
  vek::fuzz::CheckFullMessage(message);
  return 0;
}
